#include "extract/packed_entry_decoding.h"

#include <algorithm>
#include <limits>
#include <new>

#include "codec/lzma2_decoder.h"
#include "container/packed_entry.h"

namespace velazip::Vela {
namespace {

constexpr unsigned kBlockSize = 65536;
constexpr uint64_t kSlack = 65536;
constexpr uint64_t kSmallestChunk = 6;
constexpr uint64_t kLargestChunkOutput = 2u << 20;

DecodedEntry Ended(DecodedEntry::Ending ending) {
  DecodedEntry decoded;
  decoded.ending = ending;
  return decoded;
}

}  // namespace

uint64_t MaxLzma2Output(uint64_t streamLength) { return (streamLength / kSmallestChunk + 1) * kLargestChunkOutput; }

DecodedEntry DecodePackedEntry(PackedEntrySource& source, uint64_t storedSize,
                               const std::function<bool(uint64_t decoded)>& onBlock, MemoryBudget* budget) {
  using Ending = DecodedEntry::Ending;
  const auto field = source.LocalExtraField();
  if (!field) return Ended(Ending::NoExtraField);
  const auto statedSize = ParseSizeExtraField(*field);

  // The buffer holds the whole file. A stream cannot decode to more than its
  // length allows, so a stated size beyond that is not allocated.
  const uint64_t reachable = MaxLzma2Output(storedSize);
  const uint64_t capacity = statedSize ? std::min(*statedSize, reachable) + kSlack : 0;
  if (capacity == 0 || capacity > std::numeric_limits<size_t>::max()) return Ended(Ending::BadSize);
  DecodedEntry decoded;
  if (budget != nullptr) {
    decoded.share = budget->TryTake(capacity);
    if (!decoded.share) return Ended(Ending::Deferred);
  }
  decoded.buffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(capacity)]);
  if (!decoded.buffer) return Ended(Ending::BadSize);

  uint8_t propertyByte = 0;
  size_t read = 0;
  if (source.Read(&propertyByte, 1, read) != ZipStatus::Ok || read != 1) return Ended(Ending::EarlyFailure);
  codec::Lzma2BufferDecoder decoder;
  if (!decoder.Init(&propertyByte, decoded.buffer.get(), static_cast<size_t>(capacity))) {
    return Ended(Ending::EarlyFailure);
  }

  const auto input = std::make_unique<uint8_t[]>(kBlockSize);
  uint64_t reported = 0;
  const auto fail = [&decoded](Ending ending) {
    decoded.ending = ending;
    decoded.buffer.reset();
    decoded.share = BudgetShare();
    return std::move(decoded);
  };
  for (;;) {
    if (source.Read(input.get(), kBlockSize, read) != ZipStatus::Ok) return fail(Ending::DataFailure);
    if (read == 0) {
      // Every decoded byte must belong to the written file: a stream that
      // reset its dictionary again is refused rather than cut short.
      if (decoder.processedPos() != decoder.dicPos()) return fail(Ending::DataFailure);
      decoded.ending = Ending::Decoded;
      decoded.size = decoder.dicPos();
      return decoded;
    }

    const size_t before = decoder.dicPos();
    size_t consumed = read;
    codec::Lzma2Status status = codec::Lzma2Status::NotSpecified;
    const codec::Lzma2Result result = decoder.Decode(input.get(), &consumed, &status);
    if (result != codec::Lzma2Result::Ok ||
        (status == codec::Lzma2Status::FinishedWithMark && decoder.processedPos() != decoder.dicPos()) ||
        (consumed == 0 && decoder.dicPos() == before)) {
      return fail(Ending::DataFailure);
    }

    const uint64_t block = decoder.dicPos() - reported;
    reported = decoder.dicPos();
    if (!onBlock) {
      decoded.blocks.push_back(block);
    } else if (!onBlock(block)) {
      return fail(Ending::Abandoned);
    }
  }
}

}  // namespace velazip::Vela
