#include "extract/unzip_handler.h"

#include <memory>

#include "platform/error.h"
#include "report/messages.h"

namespace velazip {
namespace {
constexpr unsigned kBlockSize = 65536;
}  // namespace

UnzipHandler::UnzipHandler() : driver_(LogRoute::Utils, messages::kUnzipHandler, dataStep_) {}

DataStepOutcome PlainEntryData::Run(ZipArchiveReader& archive, const ZipEntryInfo&, platform::File& output,
                                    ProgressReporter& progress) {
  const auto block = std::make_unique<unsigned char[]>(kBlockSize);
  for (;;) {
    size_t read = 0;
    if (archive.ReadCurrentEntry(block.get(), kBlockSize, read) != ZipStatus::Ok) {
      return DataStepOutcome::DataFailure();
    }
    if (read == 0) return DataStepOutcome::Success();
    if (!output.WriteAll(block.get(), read)) return DataStepOutcome::WriteFailure(platform::LastError());
    if (progress.ReportBlock(static_cast<uint32_t>(read)) != ProgressContinue) return DataStepOutcome::Abandoned();
  }
}

}  // namespace velazip
