// Decoding one packed entry: the size text of its local extra field bounds
// its output, and its stored bytes (a dictionary property byte, then an
// LZMA2 stream) are decoded in blocks of 64 KiB, with a window that depends
// on the dictionary size and the bound, never on how much the entry holds.
// Small entries may be decoded whole into memory (in turn, or ahead on a
// worker thread, recording the blocks for the data step to report later);
// any entry can be decoded piece by piece into a sink. The decoding says how
// it ended; the packed data step turns that into log lines and results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "container/direct_entry_reader.h"
#include "container/zip_status.h"
#include "util/memory_budget.h"

namespace velazip::Vela {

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

struct DecodedEntry {
  enum class Ending {
    NoExtraField,     // the local extra field is missing
    BadSize,          // the stated size is unusable, or the decoder's memory cannot be had
    NoData,           // the stored data end before the property byte
    InvalidData,      // the property byte is above 40
    DamagedSizeText,  // the size text is not the size the stream decodes to
    EarlyFailure,     // the property byte could not be read
    Deferred,         // too large for memory (or the budget): decode it piece by piece instead
    Abandoned,        // the host answered a block report with non-zero
    DataFailure,      // the stream is broken or could not be read
    WriteFailure,     // the sink refused a piece
    Decoded,          // done; in memory, buffer holds size decoded bytes
  };
  Ending ending = Ending::EarlyFailure;
  std::vector<uint64_t> blocks;  // decoded bytes per stored block, when recorded
  std::unique_ptr<uint8_t[]> buffer;
  uint64_t size = 0;
  uint64_t capacity = 0;     // the most output the size text allows, once read
  uint64_t statedSize = 0;   // what the size text states, once read
  bool crcMismatch = false;  // set by callers that check the stored bytes' CRC-32
  BudgetShare share;         // the budget the buffer holds, when it has one
};

// Reports a stored block's decoded bytes and answers whether to go on. Left
// empty, DecodePackedEntry records the counts in blocks instead and
// DecodePackedStream makes no reports.
using BlockReport = std::function<bool(uint64_t decoded)>;
// Takes a piece of decoded output; false when it could not (a failed write).
using DecodedSink = std::function<bool(const uint8_t* data, size_t size)>;

// Whole into memory, for an entry whose capacity is at most mostInMemory
// bytes (and, when a budget is given, whose buffer it grants); otherwise
// Deferred with the capacity set, having read no more than the extra field.
DecodedEntry DecodePackedEntry(PackedEntrySource& source, uint64_t storedSize, const BlockReport& onBlock,
                               MemoryBudget* budget, uint64_t mostInMemory);

// Piece by piece into sink, for an entry whose capacity and stated size are
// known (the stored bytes start with the property byte). size is set on
// Decoded. A stream that decodes to more or fewer bytes than stated ends
// DamagedSizeText: its stored bytes are under the CRC-32, the size text is
// not.
DecodedEntry::Ending DecodePackedStream(PackedEntrySource& source, uint64_t capacity, uint64_t statedSize,
                                        const BlockReport& onBlock, const DecodedSink& sink, uint64_t& size);

// The most bytes an LZMA2 stream of the given length can decode to: every
// chunk of at least six bytes yields at most 2 MiB.
uint64_t MaxLzma2Output(uint64_t streamLength);

}  // namespace velazip::Vela
