// Reads one entry's data by its row of the archive's table (zip_directory.h),
// by position from the one descriptor the table holds, so that any number of
// readers on any threads read one archive at once without opening it again.
// It reads the local header itself, refuses an entry whose room meets the
// next one's, and copies the data (stored), inflates it
// (codec::StreamInflater) or decodes it with the method's decoder
// (codec::MakeMethodDecoder). For every method the data must end exactly at
// the stated size: data that decodes to more is refused at its first byte
// beyond, and the bytes delivered are checked against the stated size and
// CRC-32 when the entry is closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/method_decoder.h"
#include "codec/method_decoders.h"
#include "codec/stream_inflater.h"
#include "container/zip_directory.h"
#include "container/zip_status.h"

namespace velazip {

class EntryDataReader {
 public:
  EntryDataReader() = default;
  ~EntryDataReader() { Release(); }
  EntryDataReader(const EntryDataReader&) = delete;
  EntryDataReader& operator=(const EntryDataReader&) = delete;

  // Opens the entry of the directory's row. Ok; Overlapping when its room
  // reaches beyond the next entry's or into the directory; BadArchive when
  // its local header cannot be read or disagrees with the row, or its
  // method cannot be read; Failed when the decoder cannot be set up.
  // firstBytes: how many stored bytes to read with the header at most (a
  // caller that only looks at the header and the first byte wants few).
  ZipStatus Open(std::shared_ptr<const ZipDirectory> directory, const ZipEntryInfo& entry,
                 size_t firstBytes = SIZE_MAX);
  bool IsOpen() const { return open_; }
  // The most window a decoder of the entries opened from now on may hold.
  void SetWindowLimit(uint64_t limit) { windowLimit_ = limit; }
  uint64_t windowLimit() const { return windowLimit_; }
  // After a read gave BadArchive: the window the entry's stream asked for
  // above the limit, when that was why; 0 otherwise.
  uint64_t windowRefused() const { return windowRefused_; }
  const std::string& LocalExtraField() const { return localExtra_; }
  // Where the open entry's room ends, its local extra field counted.
  uint64_t roomEnd() const { return roomEnd_; }
  // The entry's first stored byte, read without taking it; -1 when it has none.
  int FirstStoredByte() const;
  // What the central record states of the open entry.
  uint32_t method() const { return method_; }
  uint32_t statedCrc() const { return expectedCrc_; }
  uint64_t statedStoredSize() const { return storedSize_; }
  uint64_t statedSize() const { return statedSize_; }
  // Reads the entry's stored bytes as they are in the archive (compressed
  // or not), exactly statedStoredSize() of them, for a caller that decodes
  // them itself; false when they cannot be read whole or some were read
  // already.
  bool ReadStoredBytes(uint8_t* buffer, size_t size);
  // Reads up to size bytes of the data: Ok with delivered bytes, 0 of them at
  // the end of the data; BadArchive when the data cannot be read or
  // decoded, or decodes to more than the stated size; Failed when no entry
  // is open or the decoder runs out of memory.
  ZipStatus Read(void* buffer, unsigned size, size_t& delivered);
  // What Read delivered so far, and its CRC-32.
  uint64_t bytesRead() const { return bytesRead_; }
  uint32_t crcRead() const { return crc_; }
  // CrcMismatch when the data was read to its end (or is empty) and did not
  // end at the stated size with the stated CRC-32; Failed when no entry is
  // open; Ok otherwise (an entry left part way is not judged). The entry is
  // closed either way.
  ZipStatus Close();

 private:
  bool Fill();
  void Release();
  ZipStatus Unpack(unsigned char* out, unsigned wanted, unsigned& done);
  ZipStatus Decode(unsigned char* out, unsigned wanted, unsigned& done);
  // At the stated size the stream must end: output beyond it is refused.
  ZipStatus CheckStreamEnded();

  std::shared_ptr<const ZipDirectory> directory_;
  bool open_ = false;
  uint64_t position_ = 0;  // the next stored byte's place in the file
  const unsigned char* next_ = nullptr;
  size_t available_ = 0;                             // input read and not yet taken
  std::unique_ptr<codec::StreamInflater> inflater_;  // deflate
  std::unique_ptr<codec::MethodDecoder> decoder_;    // methods other than stored and deflate
  std::vector<unsigned char> input_;
  std::string localExtra_;
  uint64_t dataStart_ = 0;
  uint64_t roomEnd_ = 0;
  uint32_t method_ = 0;
  uint32_t expectedCrc_ = 0;
  uint32_t crc_ = 0;
  uint64_t bytesRead_ = 0;
  uint64_t compressedLeft_ = 0;
  uint64_t storedSize_ = 0;
  uint64_t statedSize_ = 0;
  uint64_t uncompressedLeft_ = 0;
  bool streamEnded_ = false;
  bool readToEnd_ = false;  // a read found no more data
  uint64_t windowLimit_ = codec::kMostDecoderWindow;
  uint64_t windowRefused_ = 0;
};

}  // namespace velazip
