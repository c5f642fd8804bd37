// The rules of decoding one packed entry, shared by every reader of packed
// archives: the size text of its local extra field bounds the output, and its
// stored bytes (a dictionary property byte, then an LZMA2 stream) are decoded
// in blocks of 64 KiB, with a window that depends on the dictionary size and
// the bound, never on how much the entry holds. The decoding says how it
// ended; each reader turns that into its own words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "container/direct_entry_reader.h"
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

// The stored bytes of an entry opened with its own DirectEntryReader.
class DirectPackedSource final : public PackedEntrySource {
 public:
  explicit DirectPackedSource(DirectEntryReader& reader) : reader_(reader) {}
  std::optional<std::string> LocalExtraField() override;
  ZipStatus Read(void* buffer, unsigned size, size_t& delivered) override {
    return reader_.Read(buffer, size, delivered);
  }

 private:
  DirectEntryReader& reader_;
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
  NoExtraField,     // the local extra field is missing
  BadSize,          // the stated size is unusable, or the decoder's memory cannot be had
  NoData,           // the stored data end before the property byte
  InvalidData,      // the property byte is above 40
  DamagedSizeText,  // the size text is not the size the stream decodes to
  EarlyFailure,     // the property byte could not be read
  Deferred,         // the reader chose to decode it piece by piece instead of whole
  Abandoned,        // the block report answered to stop
  DataFailure,      // the stream is broken or could not be read
  WriteFailure,     // the sink refused a piece
  Decoded,          // done
};

// What the size text allows: the stated size, and the most output the
// decoder may give (the stated size and 64 KiB of slack, so that a stream
// that goes on beyond the stated size is told as such, but no more than
// the stored length can decode to).
struct PackedBound {
  uint64_t capacity = 0;
  uint64_t statedSize = 0;
};

// Reads the local extra field; on failure, nothing and failure set.
std::optional<PackedBound> ReadPackedBound(PackedEntrySource& source, uint64_t storedSize, PackedEnding& failure);

// Reports a stored block's decoded bytes and answers whether to go on.
using BlockReport = std::function<bool(uint64_t decoded)>;
// Takes a piece of decoded output; false when it could not (a failed write).
using DecodedSink = std::function<bool(const uint8_t* data, size_t size)>;

// Piece by piece into sink, once the bound is read (the stored bytes start
// with the property byte). size is set on Decoded. A stream that decodes to
// more or fewer bytes than stated ends DamagedSizeText: its stored bytes are
// under the CRC-32, the size text is not. An empty onBlock makes no reports.
PackedEnding DecodePackedStream(PackedEntrySource& source, uint64_t capacity, uint64_t statedSize,
                                const BlockReport& onBlock, const DecodedSink& sink, uint64_t& size);

// The most bytes an LZMA2 stream of the given length can decode to: every
// chunk of at least six bytes yields at most 2 MiB.
uint64_t MaxLzma2Output(uint64_t streamLength);

}  // namespace velazip
