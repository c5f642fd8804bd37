#include "extract/vela_unzip_handler.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "platform/error.h"
#include "report/messages.h"

namespace velazip::Vela {
namespace {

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
    // The field only sizes the buffer, and a buffer too small fails the
    // decoding: a field whose bytes could not be read is passed on as it
    // came, and only a missing one ends the entry here.
    std::string field;
    archive_.ReadLocalExtraField(field);
    if (field.empty()) return std::nullopt;
    return field;
  }
  ZipStatus Read(void* buffer, unsigned size, size_t& delivered) override {
    return archive_.ReadCurrentEntry(buffer, size, delivered);
  }

 private:
  ZipArchiveReader& archive_;
};

}  // namespace

VelaUnzipHandler::VelaUnzipHandler() : driver_(LogRoute::Handler, messages::kVelaUnzipHandler, dataStep_) {}

void PackedEntryData::BeginArchive(const std::u16string& archivePath) {
  prefetch_.reset();
  if (decodeAhead_) prefetch_.emplace(archivePath);
}

DataStepOutcome PackedEntryData::Run(ZipArchiveReader& archive, const ZipEntryInfo& entry, platform::File& output,
                                     ProgressReporter& progress) {
  using Ending = DecodedEntry::Ending;
  std::optional<DecodedEntry> decoded;
  if (prefetch_) decoded = prefetch_->Take(archive.CurrentEntryOffset());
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

  switch (decoded->ending) {
    case Ending::NoExtraField: return DataStepOutcome::EarlyFailure(messages::kNoExtraField);
    case Ending::BadSize: return DataStepOutcome::EarlyFailure(messages::kEntryBadSize);
    case Ending::EarlyFailure:
    case Ending::Deferred:  // only ever seen by the prefetch
      return DataStepOutcome::EarlyFailure();
    case Ending::Abandoned: return DataStepOutcome::Abandoned();
    case Ending::DataFailure: return DataStepOutcome::DataFailure();
    case Ending::Decoded: break;
  }
  if (!output.WriteAll(decoded->buffer.get(), decoded->size)) {
    return DataStepOutcome::WriteFailure(platform::LastError());
  }
  return decoded->crcMismatch ? DataStepOutcome::CrcMismatch() : DataStepOutcome::Success();
}

}  // namespace velazip::Vela
