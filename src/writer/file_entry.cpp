#include "writer/file_entry.h"

#include <memory>

#include "platform/error.h"
#include "report/messages.h"
#include "writer/entry_naming.h"

namespace velazip {
namespace {

std::optional<FileEntryPlan> PlanFileEntry(const std::u16string& rootFolder, const std::u16string& filePath) {
  std::u16string name;
  if (!FileEntryName(rootFolder, filePath, name)) return std::nullopt;
  auto stored = StoredEntryName(name);
  if (!stored) return std::nullopt;
  FileEntryPlan plan;
  plan.fullPath = ResolvePath(rootFolder, filePath);
  plan.name = std::move(*stored);
  plan.info = EntryFileInfoFor(plan.fullPath, plan.name);
  return plan;
}

// Logs why an entry did not end whole, unless the host asked for that.
void LogIncompleteEntry(const WriterLog& log, const FileEntryPlan& plan, CopyOutcome outcome, int error) {
  if (outcome == CopyOutcome::ReadFailed) {
    log.Error(messages::kFileReadFailed, plan.fullPath, ErrorText{error});
  } else if (outcome == CopyOutcome::WriteFailed) {
    log.Error(messages::kArchiveWriteFailed, plan.fullPath, ErrorText{error});
  }
}

// What an entry's three steps came to. A failed end turns a complete copy
// into a failed write; error then receives the system's reason.
EntryWriteResult EndOfEntry(ZipStatus begun, CopyOutcome& copied, ZipStatus finished, int& error) {
  const int finishError = platform::LastError();
  const bool copyWriteFailed = copied == CopyOutcome::WriteFailed;
  if (finished != ZipStatus::Ok && copied == CopyOutcome::Complete) {
    error = finishError;
    copied = CopyOutcome::WriteFailed;
  }
  EntryWriteResult result;
  result.complete = begun == ZipStatus::Ok && copied == CopyOutcome::Complete && finished == ZipStatus::Ok;
  result.damaged = begun == ZipStatus::Ok && (LeavesDamagedEntry(copied) || finished != ZipStatus::Ok);
  result.lost = !result.complete && copied != CopyOutcome::Abandoned;
  result.archiveFailed = copyWriteFailed || finished != ZipStatus::Ok;
  result.archiveError = copyWriteFailed ? error : finishError;
  return result;
}

}  // namespace

FileAddStart StartFileAdd(const std::u16string& rootFolder, const std::u16string& filePath,
                          ProgressReporter& progress, const WriterLog& log) {
  FileAddStart start;
  start.plan = PlanFileEntry(rootFolder, filePath);
  if (!start.plan) {
    log.Error(messages::kPathNotAdded, filePath);
    return start;
  }
  const int32_t answer = progress.ReportItem(kPhaseStart, filePath, start.plan->fullPath);
  if (IsStopOrSkip(answer)) {
    start.plan.reset();
    start.outcome = answer == ProgressStop ? AddStart::Stopped : AddStart::Skipped;
  } else {
    start.outcome = AddStart::Go;
  }
  return start;
}

CopyOutcome CopyIntoEntry(platform::File& source, ZipArchiveWriter& writer, ProgressReporter& progress, int& error,
                          uint64_t& copied) {
  copied = 0;
  const auto block = std::make_unique<unsigned char[]>(kBlockSize);
  for (;;) {
    const int64_t read = source.Read(block.get(), kBlockSize);
    if (read < 0) {
      error = platform::LastError();
      return CopyOutcome::ReadFailed;  // not the end of the file
    }
    if (read == 0) return CopyOutcome::Complete;
    const auto size = static_cast<unsigned>(read);
    const ZipStatus written = writer.WriteData(block.get(), size);
    const int writeError = platform::LastError();
    copied += size;
    if (progress.ReportBlock(size) != ProgressContinue) return CopyOutcome::Abandoned;
    if (written != ZipStatus::Ok) {
      error = writeError;
      return CopyOutcome::WriteFailed;
    }
  }
}

EntryWriteResult WriteFileEntry(ZipArchiveWriter& writer, const FileEntryPlan& plan, const EntryFormat& format,
                                platform::File& source, ProgressReporter& progress, const WriterLog& log) {
  const int64_t size = source.Size();
  const ZipStatus begun = writer.BeginEntry(plan.name, plan.info, format.localExtraField, format.method, format.level,
                                            size < 0 ? 0 : static_cast<uint64_t>(size), format.centralExtraField);
  int error = platform::LastError();
  uint64_t sourceBytes = 0;
  CopyOutcome copied =
      begun == ZipStatus::Ok ? CopyIntoEntry(source, writer, progress, error, sourceBytes) : CopyOutcome::WriteFailed;
  const ZipStatus finished = writer.EndEntry();
  EntryWriteResult result = EndOfEntry(begun, copied, finished, error);
  LogIncompleteEntry(log, plan, copied, error);
  result.sourceBytes = sourceBytes;
  return result;
}

namespace {

// Copies the deflated blocks into the open raw entry, reporting each; the
// size and CRC-32 of the source bytes the entry holds come back through the
// references, and the stream is ended wherever the copy stops.
CopyOutcome CopyDeflatedBlocks(const codec::DeflatedFile& file, ZipArchiveWriter& writer, ProgressReporter& progress,
                               uint64_t& size, uint32_t& crc, int& error) {
  const auto write = [&](size_t from, size_t to) {
    if (from == to || writer.WriteData(file.data.data() + from, static_cast<unsigned>(to - from)) == ZipStatus::Ok) {
      return true;
    }
    error = platform::LastError();
    return false;
  };
  size_t written = 0;
  CopyOutcome outcome = file.readFailed ? CopyOutcome::ReadFailed : CopyOutcome::Complete;
  for (const codec::DeflatedBlock& block : file.blocks) {
    const bool wrote = write(written, block.end);
    written = block.end;
    size += block.sourceBytes;
    crc = block.crcAfter;
    if (progress.ReportBlock(block.sourceBytes) != ProgressContinue) {
      outcome = CopyOutcome::Abandoned;
      break;
    }
    if (!wrote) return CopyOutcome::WriteFailed;
  }
  if (outcome == CopyOutcome::Complete && file.finished) {
    return write(written, file.data.size()) ? outcome : CopyOutcome::WriteFailed;
  }
  // Stopped at a flush boundary, or the last block written was the final one.
  const bool streamEnded = file.finished && written == file.data.size();
  if (!streamEnded &&
      writer.WriteData(codec::kDeflateEndAfterFlush, sizeof codec::kDeflateEndAfterFlush) != ZipStatus::Ok) {
    error = platform::LastError();
    return CopyOutcome::WriteFailed;
  }
  if (outcome == CopyOutcome::ReadFailed) error = file.error;
  return outcome;
}

}  // namespace

EntryWriteResult WriteDeflatedEntry(ZipArchiveWriter& writer, const FileEntryPlan& plan, const EntryFormat& format,
                                    const codec::DeflatedFile& file, ProgressReporter& progress,
                                    const WriterLog& log) {
  EntryInfo info = plan.info;
  // minizip marks text entries when it deflates them itself; here it only stores.
  if (file.isText) info.internalAttributes |= 1;
  const ZipStatus begun = writer.BeginEntry(plan.name, info, format.localExtraField, format.method, format.level, 0,
                                            format.centralExtraField, /*raw=*/true);
  uint64_t size = 0;
  uint32_t crc = 0;
  int error = platform::LastError();
  CopyOutcome copied =
      begun == ZipStatus::Ok ? CopyDeflatedBlocks(file, writer, progress, size, crc, error) : CopyOutcome::WriteFailed;
  const ZipStatus finished = writer.EndRawEntry(size, crc);
  EntryWriteResult result = EndOfEntry(begun, copied, finished, error);
  LogIncompleteEntry(log, plan, copied, error);
  result.sourceBytes = size;
  return result;
}

}  // namespace velazip
