// The rules of decoding one packed entry, shared by every reader of packed
// archives: its stored bytes (a dictionary property byte, then an LZMA2
// stream) are decoded in blocks of 64 KiB, with a window that depends on the
// dictionary size, never on how much the entry holds. An entry is judged by
// what covers it: the CRC-32 of its stored bytes (checked by the entry's
// close) and the stream's own end mark. The size text of its local extra
// field, which nothing covers, is advice: it tells how much memory the
// decoded file will take, and a text that disagrees with what the stream
// decodes to (a text spelled otherwise, "0" for a small file, the low 32
// bits of a larger one, the size of a file that grew while it was packed) is
// only noted. A stream that ends without its end mark was stopped by its
// writer (the host abandoned the file while it was packed): it is decoded as
// far as it goes, and noted. The decoding says how it ended; each reader
// turns that into its own words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "container/entry_data_reader.h"
#include "container/zip_reader.h"
#include "container/zip_status.h"

namespace velazip {

// Where the stored bytes come from.
class PackedEntrySource {
 public:
  virtual ~PackedEntrySource() = default;
  // Nothing when the entry has no local extra field.
  virtual std::optional<std::string> LocalExtraField() = 0;
  // As the zip readers: Ok with delivered bytes, 0 of them at the end.
  virtual ZipStatus Read(void* buffer, unsigned size, size_t& delivered) = 0;
};

// The stored bytes of an entry opened with its own EntryDataReader.
class DirectPackedSource final : public PackedEntrySource {
 public:
  explicit DirectPackedSource(EntryDataReader& reader) : reader_(reader) {}
  std::optional<std::string> LocalExtraField() override;
  ZipStatus Read(void* buffer, unsigned size, size_t& delivered) override {
    return reader_.Read(buffer, size, delivered);
  }

 private:
  EntryDataReader& reader_;
};

// The stored bytes of the entry a ZipArchiveReader has open.
class OpenEntryPackedSource final : public PackedEntrySource {
 public:
  explicit OpenEntryPackedSource(ZipArchiveReader& archive) : archive_(archive) {}
  std::optional<std::string> LocalExtraField() override;
  ZipStatus Read(void* buffer, unsigned size, size_t& delivered) override {
    return archive_.ReadCurrentEntry(buffer, size, delivered);
  }

 private:
  ZipArchiveReader& archive_;
};

enum class PackedEnding {
  NoExtraField,       // the local extra field is missing
  BadSize,            // the stated size is unusable, or the decoder's memory cannot be had
  NoData,             // the stored data end before the property byte
  InvalidData,        // the property byte is above 40
  DamagedSizeText,    // no longer given: the size text is advice
  EarlyFailure,       // the property byte could not be read
  Deferred,           // the reader chose to decode it piece by piece instead of whole
  Abandoned,          // the block report answered to stop
  DataFailure,        // the stream is broken or could not be read
  WriteFailure,       // the sink refused a piece
  TooLargeForMemory,  // decoding into memory, the stream decoded to more than its bound there
  Decoded,            // done (see PackedNotes)
};

// What a Decoded stream leaves to be said at level 40.
struct PackedNotes {
  bool cut = false;   // the stream ended without its end mark
  uint64_t size = 0;  // the bytes it decoded to
};

// What the entry allows: the most output its stored length can decode to
// (capacity, and 64 KiB of slack), the size its size text states and the
// room that size asks for in memory (no more than the capacity), and
// whether the text is spelled as the packed writer spells it.
struct PackedBound {
  uint64_t capacity = 0;
  uint64_t statedSize = 0;
  uint64_t inMemory = 0;
  bool exactText = true;
};

// Reads the local extra field; on failure, nothing and failure set.
std::optional<PackedBound> ReadPackedBound(PackedEntrySource& source, uint64_t storedSize, PackedEnding& failure);

// Reports a stored block's decoded bytes and answers whether to go on.
using BlockReport = std::function<bool(uint64_t decoded)>;
// Takes a piece of decoded output; false when it could not (a failed write).
using DecodedSink = std::function<bool(const uint8_t* data, size_t size)>;

// Piece by piece into sink, once the bound is read (the stored bytes start
// with the property byte), giving no more than capacity bytes. size is set
// on Decoded, and notes when given. An empty onBlock makes no reports.
PackedEnding DecodePackedStream(PackedEntrySource& source, uint64_t capacity, uint64_t statedSize,
                                const BlockReport& onBlock, const DecodedSink& sink, uint64_t& size,
                                PackedNotes* notes = nullptr);

// The most bytes an LZMA2 stream of the given length can decode to: every
// chunk of at least six bytes yields at most 2 MiB.
uint64_t MaxLzma2Output(uint64_t streamLength);

}  // namespace velazip
