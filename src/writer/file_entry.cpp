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

CopyOutcome CopyIntoEntry(platform::File& source, ZipArchiveWriter& writer, ProgressReporter& progress) {
  const auto block = std::make_unique<unsigned char[]>(kBlockSize);
  for (;;) {
    const int64_t read = source.Read(block.get(), kBlockSize);
    if (read < 0) return CopyOutcome::ReadFailed;  // not the end of the file
    if (read == 0) return CopyOutcome::Complete;
    const auto size = static_cast<unsigned>(read);
    const int written = writer.WriteData(block.get(), size);
    if (progress.ReportBlock(size) != ProgressContinue) return CopyOutcome::Abandoned;
    if (written != ZIP_OK) return CopyOutcome::WriteFailed;
  }
}


EntryWriteResult WriteFileEntry(ZipArchiveWriter& writer, const FileEntryPlan& plan, const EntryFormat& format,
                                platform::File& source, ProgressReporter& progress) {
  const int64_t size = source.Size();
  const int begun = writer.BeginEntry(plan.name, plan.info, format.localExtraField, format.method, format.level,
                                      size < 0 ? 0 : static_cast<uint64_t>(size), format.centralExtraField);
  const CopyOutcome copied = begun == ZIP_OK ? CopyIntoEntry(source, writer, progress) : CopyOutcome::WriteFailed;
  const int finished = writer.EndEntry();
  EntryWriteResult result;
  result.complete = begun == ZIP_OK && copied == CopyOutcome::Complete && finished == ZIP_OK;
  result.damaged = begun == ZIP_OK && (LeavesDamagedEntry(copied) || finished != ZIP_OK);
  return result;
}

}  // namespace velazip
