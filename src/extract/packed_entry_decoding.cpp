/*
 * Decodes a single packed entry into one heap buffer. The bound read from the extra field decides,
 * before anything is allocated, whether the entry is deferred; after that DecodePackedStream
 * pushes its output through a sink that copies it into the buffer. A result with an ending other
 * than Decoded leaves here with neither a buffer nor a held budget share.
 */
#include "extract/packed_entry_decoding.h"

#include <algorithm>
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
  decoded.inMemory = bound->inMemory;
  decoded.statedSize = bound->statedSize;
  decoded.exactText = bound->exactText;
  if (decoded.inMemory > mostInMemory) {
    decoded.ending = Ending::Deferred;
    return decoded;
  }
  if (budget != nullptr) {
    decoded.share = budget->TryTake(decoded.inMemory);
    if (!decoded.share) {
      decoded.ending = Ending::Deferred;
      return decoded;
    }
  }
  decoded.buffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(decoded.inMemory)]);
  // The result returned here is a new one, so the share already taken goes with the old one and
  // the bound fields are back at zero.
  if (!decoded.buffer) return Ended(Ending::BadSize);

  // Without a budget to answer to, the buffer grows for a stream that
  // decodes to more than its size text said, up to mostInMemory.
  uint64_t filled = 0;
  uint64_t room = decoded.inMemory;
  bool overflowed = false;
  const DecodedSink intoBuffer = [&](const uint8_t* data, size_t size) {
    if (size > room - filled) {
      // With room 100, filled 80 and a piece of 50, wanted is max(130, 200) = 200; a mostInMemory
      // of 150 then gives a buffer of 150, still enough for the 130 bytes. Under a budget the
      // buffer stays as it is, since the share covers inMemory bytes and no more.
      const uint64_t wanted = std::max(filled + size, 2 * room);
      if (budget != nullptr || filled + size > mostInMemory) {
        overflowed = true;
        return false;
      }
      const uint64_t grown = std::min(wanted, mostInMemory);
      std::unique_ptr<uint8_t[]> larger(new (std::nothrow) uint8_t[static_cast<size_t>(grown)]);
      if (!larger) {
        overflowed = true;
        return false;
      }
      std::memcpy(larger.get(), decoded.buffer.get(), static_cast<size_t>(filled));
      decoded.buffer = std::move(larger);
      room = grown;
    }
    std::memcpy(decoded.buffer.get() + filled, data, size);
    filled += size;
    return true;
  };
  const BlockReport record = [&decoded](uint64_t block) {
    decoded.blocks.push_back(block);
    return true;
  };
  decoded.ending = DecodePackedStream(source, decoded.capacity, decoded.statedSize, onBlock ? onBlock : record,
                                      intoBuffer, decoded.size, &decoded.notes);
  // A sink that returns false only stops the decoding; this flag tells a lack of room from a fault
  // in the data.
  if (overflowed) decoded.ending = Ending::TooLargeForMemory;
  if (decoded.ending != Ending::Decoded) {
    decoded.buffer.reset();
    decoded.share = BudgetShare();
  }
  return decoded;
}

}  // namespace velazip::Vela
