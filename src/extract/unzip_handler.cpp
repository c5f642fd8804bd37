#include "extract/unzip_handler.h"

#include <memory>

#include "platform/error.h"
#include "report/messages.h"

namespace velazip {
namespace {
constexpr unsigned kBlockSize = 65536;
}  // namespace

UnzipHandler::UnzipHandler() : driver_(LogRoute::Utils, messages::kUnzipHandler, dataStep_, progress_) {}

UnzipHandler::~UnzipHandler() { driver_.CloseArchive(); }

DataStepOutcome PlainEntryData::Run(ZipArchiveReader& archive, const ZipEntryInfo&, platform::File& output,
                                    ProgressReporter& progress, const std::u16string&) {
  const auto block = std::make_unique<unsigned char[]>(kBlockSize);
  for (;;) {
    const int read = archive.ReadCurrentEntry(block.get(), kBlockSize);
    if (read < 0) return {false, DataStepOutcome::Failure::Data, read, 0};
    if (read == 0) return DataStepOutcome::Success();
    if (!output.WriteAll(block.get(), static_cast<size_t>(read))) {
      return {false, DataStepOutcome::Failure::Write, -1, platform::LastError()};
    }
    if (progress.ReportBlock(static_cast<uint32_t>(read)) != ProgressContinue) {
      return {false, DataStepOutcome::Failure::Host, -1, 0};
    }
  }
}

}  // namespace velazip
