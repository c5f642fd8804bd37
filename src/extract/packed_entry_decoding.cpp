/*
 * Decodes one stored entry whole into a buffer as large as its stated bound allows. The bound is
 * read first, then compared with the in-memory limit, then charged to the budget, and only then is
 * memory allocated, so a deferred entry has cost no buffer. How it went is told by the ending
 * alone.
 */
#include "extract/packed_entry_decoding.h"

#include <cstring>
#include <new>

namespace velazip::Vela {
namespace {

using Ending = DecodedEntry::Ending;

DecodedEntry Ended(Ending ending) {
  DecodedEntry decoded;
  decoded.ending = ending;
  return decoded;
}

}  // namespace

DecodedEntry DecodePackedEntry(PackedEntrySource& source, uint64_t storedSize, const BlockReport& onBlock,
                               MemoryBudget* budget, uint64_t mostInMemory) {
  Ending failure = Ending::BadSize;
  const auto bound = ReadPackedBound(source, storedSize, failure);
  if (!bound) return Ended(failure);
  DecodedEntry decoded;
  decoded.capacity = bound->capacity;
  decoded.statedSize = bound->statedSize;
  // A caller that passes 0 as mostInMemory gets the bound of an entry with any capacity, and
  // nothing is decoded.
  if (decoded.capacity > mostInMemory) {
    decoded.ending = Ending::Deferred;
    return decoded;
  }
  if (budget != nullptr) {
    decoded.share = budget->TryTake(decoded.capacity);
    if (!decoded.share) {
      decoded.ending = Ending::Deferred;
      return decoded;
    }
  }
  // A failed allocation becomes an ending here instead of an exception.
  decoded.buffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(decoded.capacity)]);
  if (!decoded.buffer) return Ended(Ending::BadSize);

  // The decoder never gives more than the capacity in all.
  uint64_t filled = 0;
  const DecodedSink intoBuffer = [&decoded, &filled](const uint8_t* data, size_t size) {
    std::memcpy(decoded.buffer.get() + filled, data, size);
    filled += size;
    return true;
  };
  const BlockReport record = [&decoded](uint64_t block) {
    decoded.blocks.push_back(block);
    return true;
  };
  // The blocks go to one place only: with onBlock given, decoded.blocks stays empty.
  decoded.ending = DecodePackedStream(source, decoded.capacity, decoded.statedSize, onBlock ? onBlock : record,
                                      intoBuffer, decoded.size);
  if (decoded.ending != Ending::Decoded) {
    // The buffer goes before its share, so the budget is not offered again while the memory is
    // still held.
    decoded.buffer.reset();
    decoded.share = BudgetShare();
  }
  return decoded;
}

}  // namespace velazip::Vela
