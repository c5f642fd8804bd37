/*
 * Writes one source file into the archive as one entry. WriteFileEntry begins the entry, lets
 * CopyIntoEntry move the bytes if that worked, ends the entry either way, and hands the outcomes
 * to EndOfEntry, which reduces them to flags and error codes. One error variable carries the code
 * of the beginning and, if the copy then fails, that of the copy.
 */
#include "writer/file_entry.h"

#include <memory>

namespace velazip {

EntryWriteResult EndOfEntry(const ZipStatus& begun, CopyOutcome copied, const ZipStatus& finished, int error) {
  const int finishError = finished.reason().code();
  // Taken before the next line can rewrite copied: archiveError must give the copy's code only
  // when the copy, or the beginning, failed by itself, and the code of the end otherwise.
  const bool copyWriteFailed = copied == CopyOutcome::WriteFailed;
  if (finished != ZipStatus::Ok && copied == CopyOutcome::Complete) copied = CopyOutcome::WriteFailed;
  EntryWriteResult result;
  result.complete = begun == ZipStatus::Ok && copied == CopyOutcome::Complete && finished == ZipStatus::Ok;
  result.lost = !result.complete && copied != CopyOutcome::Abandoned;
  result.readFailed = copied == CopyOutcome::ReadFailed;
  if (result.readFailed) result.readError = error;
  result.archiveFailed = copyWriteFailed || finished != ZipStatus::Ok;
  result.archiveError = copyWriteFailed ? error : finishError;
  return result;
}

CopyOutcome CopyIntoEntry(const platform::File& source, ZipArchiveWriter& writer, ProgressReporter& progress,
                          int& error, uint64_t& copied) {
  copied = 0;
  const auto block = std::make_unique<unsigned char[]>(kBlockSize);
  for (;;) {
    // Positioned reads: where the file's position stands is of no account.
    platform::Status readStatus;
    const int64_t read = source.ReadAt(copied, block.get(), kBlockSize, &readStatus);
    if (read < 0) {
      error = readStatus.code();
      return CopyOutcome::ReadFailed;  // not the end of the file
    }
    if (read == 0) return CopyOutcome::Complete;
    const auto size = static_cast<unsigned>(read);
    const ZipStatus written = writer.WriteData(block.get(), size);
    // The count is also the offset of the next read. With full blocks, 100000 bytes are read as
    // 65536 at 0, 34464 at 65536, and then 0 at 100000, which ends the loop.
    copied += size;
    if (progress.ReportBlock(size) != ProgressContinue) return CopyOutcome::Abandoned;
    if (written != ZipStatus::Ok) {
      error = written.reason().code();
      return CopyOutcome::WriteFailed;
    }
  }
}

EntryWriteResult WriteFileEntry(ZipArchiveWriter& writer, const FileEntryPlan& plan, const EntryFormat& format,
                                platform::File& source, ProgressReporter& progress) {
  const int64_t size = source.Size();
  // A negative size is announced as 0; the copy goes by what the reads return, not by this number.
  const ZipStatus begun = writer.BeginEntry(plan.name, plan.info, format.localExtraField, format.method, format.level,
                                            size < 0 ? 0 : static_cast<uint64_t>(size), format.centralExtraField);
  int error = begun.reason().code();
  uint64_t sourceBytes = 0;
  const CopyOutcome copied =
      begun == ZipStatus::Ok ? CopyIntoEntry(source, writer, progress, error, sourceBytes) : CopyOutcome::WriteFailed;
  const ZipStatus finished = writer.EndEntry();
  EntryWriteResult result = EndOfEntry(begun, copied, finished, error);
  result.sourceBytes = sourceBytes;
  return result;
}

}  // namespace velazip
