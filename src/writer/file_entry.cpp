#include "writer/file_entry.h"

#include <memory>

#include "util/string_utils.h"
#include "writer/entry_naming.h"

namespace velazip {

std::optional<FileEntryPlan> PlanFileEntry(const std::u16string& rootFolder, const std::u16string& filePath) {
  std::u16string name;
  if (!FileEntryName(rootFolder, filePath, name)) return std::nullopt;
  FileEntryPlan plan;
  plan.fullPath = ResolvePath(rootFolder, filePath);
  if (!WideToUtf8(name, plan.name)) return std::nullopt;
  plan.info = FillEntryFileInfo(plan.fullPath);
  return plan;
}

StartAnswer AskToStart(ProgressReporter& progress, const std::u16string& filePath, const std::u16string& fullPath) {
  const int32_t answer = progress.ReportItem(kPhaseStart, filePath, fullPath);
  if (!IsStopOrSkip(answer)) return StartAnswer::Proceed;
  return answer == ProgressStop ? StartAnswer::LeaveOutAsFailure : StartAnswer::LeaveOutAsSuccess;
}

int CopyIntoEntry(platform::File& source, ZipArchiveWriter& writer, ProgressReporter& progress) {
  const auto block = std::make_unique<unsigned char[]>(kBlockSize);
  for (;;) {
    const int64_t read = source.Read(block.get(), kBlockSize);
    if (read < 0) return -1;  // a failed read is not the end of the file
    if (read == 0) return 0;
    const auto size = static_cast<unsigned>(read);
    const int written = writer.WriteData(block.get(), size);
    if (progress.ReportBlock(size) != ProgressContinue) return -1;
    if (written != ZIP_OK) return written;
  }
}

}  // namespace velazip
