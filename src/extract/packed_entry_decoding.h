// Decoding one packed entry for extraction, by the rules every reader shares
// (container/packed_decoding.h). Small entries may be decoded whole into
// memory (in turn, or ahead on a worker thread, recording the blocks for the
// data step to report later); any entry can be decoded piece by piece into a
// sink. The decoding says how it ended; the packed data step turns that into
// log lines and results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "container/packed_decoding.h"
#include "platform/file_ahead.h"
#include "util/memory_budget.h"

namespace velazip::Vela {

struct DecodedEntry {
  using Ending = PackedEnding;
  Ending ending = Ending::EarlyFailure;
  std::vector<uint64_t> blocks;  // decoded bytes per stored block, when recorded
  std::unique_ptr<uint8_t[]> buffer;
  uint64_t size = 0;
  uint64_t capacity = 0;     // the most output the stored length allows, once read
  uint64_t inMemory = 0;     // the room the size text asks for in memory, once read
  uint64_t statedSize = 0;   // what the size text states, once read
  bool exactText = true;     // the size text is spelled as the packed writer spells it
  PackedNotes notes;         // once Decoded
  bool crcMismatch = false;  // set by callers that check the stored bytes' CRC-32
  BudgetShare share;         // the budget the buffer holds, when it has one
  // Its file, when a worker wrote it ahead; the buffer is then gone.
  platform::FileWrittenAhead written;
};

// Whole into memory, for an entry whose size text asks for at most
// mostInMemory bytes (and, when a budget is given, whose buffer it grants);
// otherwise Deferred with the bound set, having read no more than the extra
// field. A stream that decodes to more than its size text asked room for
// ends TooLargeForMemory: it is to be read again, piece by piece.
DecodedEntry DecodePackedEntry(PackedEntrySource& source, uint64_t storedSize, const BlockReport& onBlock,
                               MemoryBudget* budget, uint64_t mostInMemory);

}  // namespace velazip::Vela
