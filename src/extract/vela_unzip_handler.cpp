#include "extract/vela_unzip_handler.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "platform/error.h"
#include "report/messages.h"

namespace velazip::Vela {
namespace {

DataStepOutcome Failed(DataStepOutcome::Failure failure, int code) { return {false, failure, code, 0}; }

// Reports one stored block's decoded bytes; false when the host answered non-zero.
bool ReportDecoded(ProgressReporter& progress, uint64_t decoded) {
  // A phase 2 count is 32 bits; a block that decodes to more is reported in parts.
  do {
    const auto part = static_cast<uint32_t>(std::min<uint64_t>(decoded, std::numeric_limits<uint32_t>::max()));
    if (progress.ReportBlock(part) != ProgressContinue) return false;
    decoded -= part;
  } while (decoded > 0);
  return true;
}

class ArchiveSource final : public PackedEntrySource {
 public:
  explicit ArchiveSource(ZipArchiveReader& archive) : archive_(archive) {}
  std::optional<std::string> LocalExtraField() override {
    const int size = archive_.LocalExtraFieldSize();
    if (size <= 0) return std::nullopt;
    std::string field(static_cast<size_t>(size), '\0');
    archive_.ReadLocalExtraField(field.data(), static_cast<unsigned>(size));
    return field;
  }
  int Read(void* buffer, unsigned size) override { return archive_.ReadCurrentEntry(buffer, size); }

 private:
  ZipArchiveReader& archive_;
};

}  // namespace

VelaUnzipHandler::VelaUnzipHandler() : driver_(LogRoute::Handler, messages::kVelaUnzipHandler, dataStep_, progress_) {}

VelaUnzipHandler::~VelaUnzipHandler() { driver_.CloseArchive(); }

bool VelaUnzipHandler::DecompressFile(const std::u16string& archivePath, const std::u16string* destinationFolder) {
  if (!decodeAhead_) return driver_.DecompressFile(archivePath, destinationFolder);
  PackedPrefetch prefetch(archivePath);
  dataStep_.UsePrefetch(&prefetch);
  const bool decompressed = driver_.DecompressFile(archivePath, destinationFolder);
  dataStep_.UsePrefetch(nullptr);
  return decompressed;
}

DataStepOutcome PackedEntryData::Run(ZipArchiveReader& archive, const ZipEntryInfo& entry, platform::File& output,
                                     ProgressReporter& progress, const std::u16string& outputPath) {
  using Ending = DecodedEntry::Ending;
  std::optional<DecodedEntry> decoded;
  if (prefetch_ != nullptr) decoded = prefetch_->Take(archive.CurrentEntryOffset());
  if (decoded) {
    // Decoded ahead: its block reports are made now, as they would have been.
    for (const uint64_t block : decoded->blocks) {
      if (!ReportDecoded(progress, block)) {
        decoded->ending = Ending::Abandoned;
        break;
      }
    }
  } else {
    ArchiveSource source(archive);
    decoded = DecodePackedEntry(source, entry.uncompressedSize,
                                [&progress](uint64_t block) { return ReportDecoded(progress, block); });
  }

  const auto logFailure = [&outputPath](const char16_t* format) {
    LogMessage(LogRoute::Handler, kLevelError, messages::kVelaUnzipHandler, format, outputPath);
  };
  switch (decoded->ending) {
    case Ending::NoExtraField:
      logFailure(messages::kNoExtraField);
      output.Close();
      return DataStepOutcome::EarlyFailure();
    case Ending::BadSize:
      logFailure(messages::kEntryBadSize);
      output.Close();
      return DataStepOutcome::EarlyFailure();
    case Ending::EarlyFailure:
    case Ending::Deferred:  // only ever seen by the prefetch
      output.Close();
      return DataStepOutcome::EarlyFailure();
    case Ending::Abandoned:
      return Failed(DataStepOutcome::Failure::Host, -1);
    case Ending::DataFailure:
      return Failed(DataStepOutcome::Failure::Data, decoded->code);
    case Ending::Decoded:
      break;
  }
  if (!output.WriteAll(decoded->buffer.get(), decoded->size)) {
    return {false, DataStepOutcome::Failure::Write, -1, platform::LastError()};
  }
  DataStepOutcome outcome = DataStepOutcome::Success();
  outcome.crcMismatch = decoded->crcMismatch;
  return outcome;
}

}  // namespace velazip::Vela
