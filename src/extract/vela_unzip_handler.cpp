#include "extract/vela_unzip_handler.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <string_view>

#include "codec/lzma2_decoder.h"
#include "container/packed_entry.h"
#include "interface/messages.h"
#include "platform/error.h"

namespace velazip::Vela {
namespace {

constexpr unsigned kBlockSize = 65536;
constexpr uint64_t kSlack = 65536;
constexpr int kResultBadStream = -103;  // minizip's UNZ_BADZIPFILE, as the packed reader reports it
constexpr uint64_t kSmallestChunk = 6;
constexpr uint64_t kLargestChunkOutput = 2u << 20;

DataStepOutcome Failed(DataStepOutcome::Failure failure, int code) { return {false, failure, code, 0}; }

void ReportDecoded(ProgressReporter& progress, uint64_t decoded, bool& abandoned) {
  // A phase 2 count is 32 bits; a block that decodes to more is reported in parts.
  do {
    const auto part = static_cast<uint32_t>(std::min<uint64_t>(decoded, std::numeric_limits<uint32_t>::max()));
    if (progress.ReportBlock(part) != ProgressContinue) abandoned = true;
    decoded -= part;
  } while (decoded > 0 && !abandoned);
}

}  // namespace

uint64_t MaxLzma2Output(uint64_t streamLength) { return (streamLength / kSmallestChunk + 1) * kLargestChunkOutput; }

VelaUnzipHandler::VelaUnzipHandler() : driver_(LogRoute::Handler, messages::kVelaUnzipHandler, dataStep_, progress_) {}

VelaUnzipHandler::~VelaUnzipHandler() { driver_.CloseArchive(); }

DataStepOutcome PackedEntryData::Run(ZipArchiveReader& archive, const ZipEntryInfo& entry, platform::File& output,
                                     ProgressReporter& progress, const std::u16string& outputPath) {
  const auto earlyFailure = [&output]() {
    output.Close();
    return DataStepOutcome::EarlyFailure();
  };

  const int fieldSize = archive.LocalExtraFieldSize();
  if (fieldSize <= 0) {
    LogMessage(LogRoute::Handler, kLevelError, messages::kVelaUnzipHandler, messages::kNoExtraField, outputPath);
    return earlyFailure();
  }
  std::string field(static_cast<size_t>(fieldSize), '\0');
  archive.ReadLocalExtraField(field.data(), static_cast<unsigned>(fieldSize));
  const auto statedSize = ParseSizeExtraField(field);

  // The buffer holds the whole file. A stream cannot decode to more than its
  // length allows, so a stated size beyond that is not allocated.
  const uint64_t reachable = MaxLzma2Output(entry.uncompressedSize);
  const uint64_t capacity = statedSize ? std::min(*statedSize, reachable) + kSlack : 0;
  std::unique_ptr<uint8_t[]> buffer;
  if (capacity != 0 && capacity <= std::numeric_limits<size_t>::max()) {
    buffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(capacity)]);
  }
  if (!buffer) {
    LogMessage(LogRoute::Handler, kLevelError, messages::kVelaUnzipHandler, messages::kEntryBadSize, outputPath);
    return earlyFailure();
  }

  uint8_t propertyByte = 0;
  if (archive.ReadCurrentEntry(&propertyByte, 1) != 1) return earlyFailure();
  codec::Lzma2BufferDecoder decoder;
  if (!decoder.Init(&propertyByte, buffer.get(), static_cast<size_t>(capacity))) return earlyFailure();

  const auto input = std::make_unique<uint8_t[]>(kBlockSize);
  uint64_t reported = 0;
  for (;;) {
    const int read = archive.ReadCurrentEntry(input.get(), kBlockSize);
    if (read < 0) return Failed(DataStepOutcome::Failure::Data, read);
    if (read == 0) {
      // Every decoded byte must belong to the written file: a stream that
      // reset its dictionary again is refused rather than cut short.
      if (decoder.processedPos() != decoder.dicPos()) return Failed(DataStepOutcome::Failure::Data, kResultBadStream);
      if (!output.WriteAll(buffer.get(), decoder.dicPos())) {
        return {false, DataStepOutcome::Failure::Write, -1, platform::LastError()};
      }
      return DataStepOutcome::Success();
    }

    const size_t before = decoder.dicPos();
    size_t consumed = static_cast<size_t>(read);
    codec::Lzma2Status status = codec::Lzma2Status::NotSpecified;
    const codec::Lzma2Result result = decoder.Decode(input.get(), &consumed, &status);
    if (result != codec::Lzma2Result::Ok ||
        (status == codec::Lzma2Status::FinishedWithMark && decoder.processedPos() != decoder.dicPos()) ||
        (consumed == 0 && decoder.dicPos() == before)) {
      return Failed(DataStepOutcome::Failure::Data, kResultBadStream);
    }

    bool abandoned = false;
    ReportDecoded(progress, decoder.dicPos() - reported, abandoned);
    reported = decoder.dicPos();
    if (abandoned) return Failed(DataStepOutcome::Failure::Host, -1);
  }
}

}  // namespace velazip::Vela
