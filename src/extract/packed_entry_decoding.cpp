#include "extract/packed_entry_decoding.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codec/lzma2_decoder.h"
#include "codec/lzma2_dictionary.h"
#include "container/packed_entry.h"

namespace velazip::Vela {
namespace {

using Ending = DecodedEntry::Ending;

constexpr unsigned kBlockSize = 65536;
constexpr size_t kPieceSize = 256u << 10;
constexpr uint64_t kSlack = 65536;
constexpr uint64_t kSmallestChunk = 6;
constexpr uint64_t kLargestChunkOutput = 2u << 20;

DecodedEntry Ended(Ending ending) {
  DecodedEntry decoded;
  decoded.ending = ending;
  return decoded;
}

// The most output the entry may have: the stated size and 64 KiB of slack,
// so that a stream that goes on beyond the stated size is told as such. A
// stream cannot decode to more than its length allows, so a stated size
// beyond that bounds nothing.
std::optional<uint64_t> Capacity(PackedEntrySource& source, uint64_t storedSize, uint64_t& stated, Ending& failure) {
  const auto field = source.LocalExtraField();
  if (!field) {
    failure = Ending::NoExtraField;
    return std::nullopt;
  }
  const auto statedSize = ParseSizeExtraField(*field);
  if (!statedSize) {
    failure = Ending::BadSize;
    return std::nullopt;
  }
  if (!IsSizeTextOf(*field, *statedSize)) {
    failure = Ending::DamagedSizeText;
    return std::nullopt;
  }
  stated = *statedSize;
  return std::min(*statedSize, MaxLzma2Output(storedSize)) + kSlack;
}

}  // namespace

std::optional<std::string> DirectPackedSource::LocalExtraField() {
  if (reader_.LocalExtraField().empty()) return std::nullopt;
  return reader_.LocalExtraField();
}

uint64_t MaxLzma2Output(uint64_t streamLength) { return (streamLength / kSmallestChunk + 1) * kLargestChunkOutput; }

DecodedEntry::Ending DecodePackedStream(PackedEntrySource& source, uint64_t capacity, uint64_t statedSize,
                                        const BlockReport& onBlock, const DecodedSink& sink, uint64_t& size) {
  uint8_t propertyByte = 0;
  size_t read = 0;
  if (source.Read(&propertyByte, 1, read) != ZipStatus::Ok) return Ending::EarlyFailure;
  if (read != 1) return Ending::NoData;
  if (propertyByte > codec::kLargestDictionaryProperty) return Ending::InvalidData;
  codec::Lzma2BufferDecoder decoder;
  if (!decoder.InitStream(&propertyByte, capacity)) return Ending::BadSize;

  // Both buffers are written before they are read: zeroing them would cost
  // more than decoding a small entry.
  const auto input = std::make_unique_for_overwrite<uint8_t[]>(kBlockSize);
  const auto piece = std::make_unique_for_overwrite<uint8_t[]>(kPieceSize);
  uint64_t reported = 0;
  for (;;) {
    if (source.Read(input.get(), kBlockSize, read) != ZipStatus::Ok) return Ending::DataFailure;
    if (read == 0) {
      // Every decoded byte must belong to the written file: a stream that
      // reset its dictionary again is refused rather than cut short.
      if (decoder.processedPos() != decoder.dicPos()) return Ending::DataFailure;
      if (decoder.dicPos() != statedSize) return Ending::DamagedSizeText;
      size = decoder.dicPos();
      return Ending::Decoded;
    }

    // One stored block may decode to far more than a piece: the pieces go to
    // the sink as they fill, and the block is reported once all of it is in.
    const uint64_t before = decoder.dicPos();
    size_t consumed = 0;
    codec::Lzma2Status status = codec::Lzma2Status::NotSpecified;
    do {
      size_t taken = read - consumed;
      size_t produced = kPieceSize;
      const codec::Lzma2Result result =
          decoder.DecodeInto(input.get() + consumed, &taken, piece.get(), &produced, &status);
      consumed += taken;
      // A stream that runs on beyond the stated size (and the slack) is
      // stopped by the capacity: what disagrees is the size text.
      if (result != codec::Lzma2Result::Ok) {
        return decoder.ranPastLimit() ? Ending::DamagedSizeText : Ending::DataFailure;
      }
      if (produced > 0 && !sink(piece.get(), produced)) return Ending::WriteFailure;
    } while (status == codec::Lzma2Status::OutputFull);
    if ((status == codec::Lzma2Status::FinishedWithMark && decoder.processedPos() != decoder.dicPos()) ||
        (consumed == 0 && decoder.dicPos() == before)) {
      return Ending::DataFailure;
    }

    const uint64_t block = decoder.dicPos() - reported;
    reported = decoder.dicPos();
    if (onBlock && !onBlock(block)) return Ending::Abandoned;
  }
}

DecodedEntry DecodePackedEntry(PackedEntrySource& source, uint64_t storedSize, const BlockReport& onBlock,
                               MemoryBudget* budget, uint64_t mostInMemory) {
  Ending failure = Ending::BadSize;
  uint64_t statedSize = 0;
  const auto capacity = Capacity(source, storedSize, statedSize, failure);
  if (!capacity) return Ended(failure);
  DecodedEntry decoded;
  decoded.capacity = *capacity;
  decoded.statedSize = statedSize;
  if (*capacity > mostInMemory) {
    decoded.ending = Ending::Deferred;
    return decoded;
  }
  if (budget != nullptr) {
    decoded.share = budget->TryTake(*capacity);
    if (!decoded.share) {
      decoded.ending = Ending::Deferred;
      return decoded;
    }
  }
  decoded.buffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(*capacity)]);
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
  decoded.ending =
      DecodePackedStream(source, *capacity, statedSize, onBlock ? onBlock : record, intoBuffer, decoded.size);
  if (decoded.ending != Ending::Decoded) {
    decoded.buffer.reset();
    decoded.share = BudgetShare();
  }
  return decoded;
}

}  // namespace velazip::Vela
