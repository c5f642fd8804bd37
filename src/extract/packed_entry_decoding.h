// Decoding one packed entry: the size text of its local extra field sizes a
// buffer, and its stored bytes (a dictionary property byte, then an LZMA2
// stream) are decoded into it in blocks of 64 KiB. The decoding says how it
// ended; the packed data step turns that into log lines and results. It runs
// either in turn, reporting each block as it goes, or ahead on a worker
// thread, recording the blocks for the data step to report later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

struct DecodedEntry {
  enum class Ending {
    NoExtraField,  // the local extra field is missing
    BadSize,       // the stated size is unusable, or its buffer cannot be had
    EarlyFailure,  // the property byte is missing or refused
    Deferred,      // the buffer did not fit the budget: decode it in turn instead
    Abandoned,     // the host answered a block report with non-zero
    DataFailure,   // the stream is broken or could not be read
    Decoded,       // buffer holds size decoded bytes
  };
  Ending ending = Ending::EarlyFailure;
  std::vector<uint64_t> blocks;  // decoded bytes per stored block, when recorded
  std::unique_ptr<uint8_t[]> buffer;
  size_t size = 0;
  bool crcMismatch = false;  // set by callers that check the stored bytes' CRC-32
  BudgetShare share;         // the budget the buffer holds, when it has one
};

// onBlock gets the bytes each stored block decoded to and answers whether to
// go on; without it the counts are recorded in blocks. budget, when given,
// must grant the buffer, otherwise the decoding is deferred.
DecodedEntry DecodePackedEntry(PackedEntrySource& source, uint64_t storedSize,
                               const std::function<bool(uint64_t decoded)>& onBlock, MemoryBudget* budget = nullptr);

// The most bytes an LZMA2 stream of the given length can decode to: every
// chunk of at least six bytes yields at most 2 MiB.
uint64_t MaxLzma2Output(uint64_t streamLength);

}  // namespace velazip::Vela
