#include "container/packed_decoding.h"

#include <algorithm>
#include <memory>

#include "codec/lzma2_decoder.h"
#include "codec/lzma2_dictionary.h"
#include "container/packed_entry.h"
#include "container/zip_format.h"

namespace velazip {
namespace {

constexpr size_t kPieceSize = 256u << 10;
constexpr uint64_t kSlack = 65536;
constexpr uint64_t kSmallestChunk = 6;
constexpr uint64_t kLargestChunkOutput = 2u << 20;

}  // namespace

std::optional<std::string> DirectPackedSource::LocalExtraField() {
  if (reader_.LocalExtraField().empty()) return std::nullopt;
  return reader_.LocalExtraField();
}

std::optional<std::string> OpenEntryPackedSource::LocalExtraField() {
  // The field only bounds the output, and output beyond the bound fails the
  // decoding: a field whose bytes could not be read is passed on as it came,
  // and only a missing one ends the entry here.
  std::string field;
  archive_.ReadLocalExtraField(field);
  if (field.empty()) return std::nullopt;
  return field;
}

uint64_t MaxLzma2Output(uint64_t streamLength) { return (streamLength / kSmallestChunk + 1) * kLargestChunkOutput; }

// A stream cannot decode to more than its length allows, so a stated size
// beyond that bounds nothing.
std::optional<PackedBound> ReadPackedBound(PackedEntrySource& source, uint64_t storedSize, PackedEnding& failure) {
  const auto field = source.LocalExtraField();
  if (!field) {
    failure = PackedEnding::NoExtraField;
    return std::nullopt;
  }
  const auto statedSize = ParseSizeExtraField(*field);
  if (!statedSize) {
    failure = PackedEnding::BadSize;
    return std::nullopt;
  }
  const uint64_t most = MaxLzma2Output(storedSize);
  return PackedBound{most + kSlack, *statedSize, std::min(*statedSize, most) + kSlack,
                     IsSizeTextOf(*field, *statedSize)};
}

PackedEnding DecodePackedStream(PackedEntrySource& source, uint64_t capacity, uint64_t /*statedSize*/,
                                const BlockReport& onBlock, const DecodedSink& sink, uint64_t& size,
                                PackedNotes* notes) {
  uint8_t propertyByte = 0;
  size_t read = 0;
  if (source.Read(&propertyByte, 1, read) != ZipStatus::Ok) return PackedEnding::EarlyFailure;
  if (read != 1) return PackedEnding::NoData;
  if (propertyByte > codec::kLargestDictionaryProperty) return PackedEnding::InvalidData;
  codec::Lzma2BufferDecoder decoder;
  if (!decoder.InitStream(&propertyByte, capacity)) return PackedEnding::BadSize;

  // Both buffers are written before they are read: zeroing them would cost
  // more than decoding a small entry.
  const auto input = std::make_unique_for_overwrite<uint8_t[]>(kBlockSize);
  const auto piece = std::make_unique_for_overwrite<uint8_t[]>(kPieceSize);
  uint64_t reported = 0;  // the bytes decoded before this block
  bool endMark = false;
  for (;;) {
    if (source.Read(input.get(), kBlockSize, read) != ZipStatus::Ok) return PackedEnding::DataFailure;
    if (read == 0) {
      // Every decoded byte must belong to the written file: a stream that
      // reset its dictionary again is refused rather than cut short.
      if (decoder.processedPos() != decoder.dicPos()) return PackedEnding::DataFailure;
      size = decoder.dicPos();
      if (notes != nullptr) *notes = PackedNotes{!endMark, size};
      return PackedEnding::Decoded;
    }

    // One stored block may decode to far more than a piece: the pieces go to
    // the sink as they fill, and the block is reported once all of it is in.
    size_t consumed = 0;
    codec::Lzma2Status status = codec::Lzma2Status::NotSpecified;
    do {
      size_t taken = read - consumed;
      size_t produced = kPieceSize;
      const codec::Lzma2Result result =
          decoder.DecodeInto(input.get() + consumed, &taken, piece.get(), &produced, &status);
      consumed += taken;
      if (result != codec::Lzma2Result::Ok) return PackedEnding::DataFailure;
      if (produced > 0 && !sink(piece.get(), produced)) return PackedEnding::WriteFailure;
    } while (status == codec::Lzma2Status::OutputFull);
    endMark = endMark || status == codec::Lzma2Status::FinishedWithMark;
    if ((status == codec::Lzma2Status::FinishedWithMark && decoder.processedPos() != decoder.dicPos()) ||
        (consumed == 0 && decoder.dicPos() == reported)) {
      return PackedEnding::DataFailure;
    }

    const uint64_t block = decoder.dicPos() - reported;
    reported = decoder.dicPos();
    if (onBlock && !onBlock(block)) return PackedEnding::Abandoned;
  }
}

}  // namespace velazip
