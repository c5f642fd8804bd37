// Reads one entry's data straight from the archive file, beside minizip: it
// locates the central record, the Zip64 values and the local header itself
// and inflates the data (codec::StreamInflater), copies it, or decodes it
// with the method's decoder (codec::MakeMethodDecoder), checking size and
// CRC-32 alike for every method.
//
// The zip reader uses it for entries with Zip64 values: minizip 1.1 as
// shipped compares the central directory's 32-bit fields with
// (unsigned long)-1, which on 64-bit Linux is never equal to 0xFFFFFFFF, so
// it never takes the Zip64 extra field and would stop such an entry at
// 4 GiB - 1 bytes, or look for its header at the wrong offset. Being
// independent of minizip's handle, it also lets entries be read on other
// threads. The zip reader uses it as well for every method minizip does not
// decode itself.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/method_decoder.h"
#include "codec/stream_inflater.h"
#include "container/central_directory.h"
#include "container/zip_status.h"
#include "platform/file.h"

namespace velazip {

inline constexpr uint32_t kZip64Marker = 0xFFFFFFFF;

// The values the central record states, with the Zip64 extra field applied.
struct Zip64Values {
  uint64_t uncompressedSize = 0;
  uint64_t compressedSize = 0;
  uint64_t localHeaderOffset = 0;
};

// Fills every saturated (0xFFFFFFFF) value from the Zip64 extra field (tag 1),
// whose 8-byte values come in this order for the saturated fields only.
// Nothing when a saturated value has no place in the field.
std::optional<Zip64Values> ApplyZip64ExtraField(Zip64Values stated, std::string_view centralExtraField);

// True when the extra field holds a Zip64 block.
bool HasZip64ExtraField(std::string_view extraField);

class DirectEntryReader {
 public:
  DirectEntryReader() = default;
  ~DirectEntryReader() { Release(); }
  DirectEntryReader(const DirectEntryReader&) = delete;
  DirectEntryReader& operator=(const DirectEntryReader&) = delete;

  // Opens the entry whose central record begins at centralRecordOffset (as
  // minizip counts offsets: place.bytesBefore is added); the archive is
  // opened again, shared with other readers. Ok; Overlapping when the entry
  // reaches beyond place.limit; BadArchive when the archive, its records or
  // the entry's method cannot be read; Failed when the decoder cannot be set
  // up.
  ZipStatus Open(const std::u16string& archivePath, uint64_t centralRecordOffset, const EntryPlace& place);
  bool IsOpen() const { return open_; }
  const std::string& LocalExtraField() const { return localExtra_; }
  // What the central record states of the open entry.
  uint32_t method() const { return method_; }
  uint32_t statedCrc() const { return expectedCrc_; }
  uint64_t statedStoredSize() const { return storedSize_; }
  uint64_t statedSize() const { return statedSize_; }
  // Reads the entry's stored bytes as they are in the archive (compressed
  // or not), exactly statedStoredSize() of them, for a caller that decodes
  // them itself; false when they cannot be read whole or some were read
  // already. Read and Close are not meant for the entry afterwards.
  bool ReadStoredBytes(uint8_t* buffer, size_t size);
  // Reads up to size bytes of the data: Ok with delivered bytes, 0 of them at
  // the end of the data; BadArchive when the data cannot be read or
  // decoded, or decodes to more than the stated size; Failed when no entry
  // is open or the decoder runs out of memory.
  ZipStatus Read(void* buffer, unsigned size, size_t& delivered);
  // CrcMismatch when the data was read to its end (or is empty) and did not
  // end at the stated size with the stated CRC-32, as minizip checks only an
  // entry read whole; Failed when no entry is open; Ok otherwise. The entry
  // is closed either way.
  ZipStatus Close();

 private:
  bool Fill();
  void Release();
  // Into out[done, wanted): the stored bytes as they are, or inflated.
  ZipStatus Unpack(unsigned char* out, unsigned wanted, unsigned& done);
  ZipStatus Decode(unsigned char* out, unsigned wanted, unsigned& done);
  ZipStatus CheckDecoderEnded();

  platform::File archive_;
  bool open_ = false;
  z_stream stream_{};                                // its input fields only: where the input read stands
  std::unique_ptr<codec::StreamInflater> inflater_;  // deflate
  std::unique_ptr<codec::MethodDecoder> decoder_;    // methods other than stored and deflate
  std::vector<unsigned char> input_;
  std::string localExtra_;
  uint32_t method_ = 0;
  uint32_t expectedCrc_ = 0;
  uint32_t crc_ = 0;
  uint64_t compressedLeft_ = 0;
  uint64_t storedSize_ = 0;
  uint64_t statedSize_ = 0;
  uint64_t uncompressedLeft_ = 0;
  bool streamEnded_ = false;
  bool readToEnd_ = false;  // a read found no more data
};

}  // namespace velazip
