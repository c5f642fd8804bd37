#include "writer/file_entry.h"

#include <memory>

#include "codec/crc32.h"
#include "platform/error.h"
#include "report/messages.h"
#include "writer/entry_naming.h"

namespace velazip {
namespace {

std::optional<FileEntryPlan> PlanFileEntry(const std::u16string& rootFolder, const std::u16string& filePath,
                                           const platform::FileStatus* known) {
  std::u16string name;
  if (!FileEntryName(rootFolder, filePath, name)) return std::nullopt;
  auto stored = StoredEntryName(name);
  if (!stored) return std::nullopt;
  FileEntryPlan plan;
  plan.fullPath = ResolvePath(rootFolder, filePath);
  plan.name = std::move(*stored);
  plan.info = known != nullptr ? EntryFileInfoFor(*known, plan.name) : EntryFileInfoFor(plan.fullPath, plan.name);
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

FileAddStart StartFileAdd(const std::u16string& rootFolder, const std::u16string& filePath, ProgressReporter& progress,
                          const WriterLog& log, const platform::FileStatus* known) {
  FileAddStart start;
  start.plan = PlanFileEntry(rootFolder, filePath, known);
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

CopyOutcome CopyIntoEntry(const platform::File& source, ZipArchiveWriter& writer, ProgressReporter& progress,
                          int& error, uint64_t& copied) {
  copied = 0;
  const auto block = std::make_unique<unsigned char[]>(kBlockSize);
  for (;;) {
    // Positioned reads: where the file's position stands is of no account.
    const int64_t read = source.ReadAt(copied, block.get(), kBlockSize);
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

// The one stream an entry gets from the parts of a file deflated ahead:
// the source bytes and CRC-32 it holds so far, and whether its final block
// is in.
struct JoinedStream {
  uint64_t size = 0;
  uint32_t crc = 0;
  bool ended = false;
};

// Copies one part's deflated blocks into the open raw entry, reporting each.
// Complete: the whole part is in, ending the stream when the part does.
CopyOutcome CopyDeflatedPart(const codec::DeflatedFile& part, ZipArchiveWriter& writer, ProgressReporter& progress,
                             JoinedStream& joined, int& error) {
  const auto write = [&](size_t from, size_t to) {
    if (from == to || writer.WriteData(part.data.data() + from, static_cast<unsigned>(to - from)) == ZipStatus::Ok) {
      return true;
    }
    error = platform::LastError();
    return false;
  };
  // The part's blocks carry the CRC-32 of the part's own bytes.
  const uint64_t sizeBefore = joined.size;
  const uint32_t crcBefore = joined.crc;
  size_t written = 0;
  for (const codec::DeflatedBlock& block : part.blocks) {
    const bool wrote = write(written, block.end);
    written = block.end;
    joined.size += block.sourceBytes;
    joined.crc = codec::CombineCrc32(crcBefore, block.crcAfter, joined.size - sizeBefore);
    if (progress.ReportBlock(block.sourceBytes) != ProgressContinue) {
      // Stopped at a flush boundary, or the block written was the final one.
      joined.ended = part.finished && written == part.data.size();
      return CopyOutcome::Abandoned;
    }
    if (!wrote) return CopyOutcome::WriteFailed;
  }
  if (part.readFailed) {
    error = part.error;
    return CopyOutcome::ReadFailed;
  }
  if (part.finished) {
    if (!write(written, part.data.size())) return CopyOutcome::WriteFailed;
    joined.ended = true;
  }
  return CopyOutcome::Complete;
}

// Copies the parts in turn while each continues the one before, then ends
// the stream wherever the copy stopped. sourceWhole is set false when a part
// shows that the file changed.
CopyOutcome CopyDeflatedParts(const DeflatedSource& first, const NextDeflatedPart& next, ZipArchiveWriter& writer,
                              ProgressReporter& progress, JoinedStream& joined, bool& sourceWhole, int& error) {
  CopyOutcome outcome = CopyOutcome::Complete;
  DeflatedSource following;
  for (const DeflatedSource* part = &first;;) {
    // A part read while the file changed may hold bytes of two versions: a
    // later one ends the entry before it; the first is kept, as a file read
    // in one pass would be, and ends the entry after it.
    if (part->changed && part != &first) {
      sourceWhole = false;
      break;
    }
    outcome = CopyDeflatedPart(part->file, writer, progress, joined, error);
    if (outcome != CopyOutcome::Complete) break;
    if (part->changed) {
      sourceWhole = false;
      break;
    }
    if (!part->file.reachedLimit) {  // the part ended the stream
      sourceWhole = part->whole;
      break;
    }
    DeflatedSource after = next();
    // A part whose read failed before its first block fails the add as a
    // read of the file would, wherever its dictionary stands.
    if (after.opened && after.file.readFailed && after.file.blocks.empty()) {
      error = after.file.error;
      outcome = CopyOutcome::ReadFailed;
      break;
    }
    // The file that the first part opened is no longer there to open, or no
    // longer holds the bytes the part before read.
    if (!after.opened || !ContinuesStream(*part, after)) {
      sourceWhole = false;
      break;
    }
    following = std::move(after);
    part = &following;
  }
  if (outcome == CopyOutcome::WriteFailed) return outcome;
  if (!joined.ended &&
      writer.WriteData(codec::kDeflateEndAfterFlush, sizeof codec::kDeflateEndAfterFlush) != ZipStatus::Ok) {
    error = platform::LastError();
    return CopyOutcome::WriteFailed;
  }
  return outcome;
}

}  // namespace

DeflatedEntryResult WriteDeflatedEntry(ZipArchiveWriter& writer, const FileEntryPlan& plan, const EntryFormat& format,
                                       uint64_t expectedSize, const DeflatedSource& first, const NextDeflatedPart& next,
                                       ProgressReporter& progress, const WriterLog& log) {
  EntryInfo info = plan.info;
  // minizip marks text entries when it deflates them itself; here it only
  // stores. zlib judges the stream by its first block, which the first part holds.
  if (first.file.isText) info.internalAttributes |= 1;
  const ZipStatus begun = writer.BeginEntry(plan.name, info, format.localExtraField, format.method, format.level,
                                            expectedSize, format.centralExtraField, /*raw=*/true);
  JoinedStream joined;
  DeflatedEntryResult result;
  int error = platform::LastError();
  CopyOutcome copied = begun == ZipStatus::Ok
                           ? CopyDeflatedParts(first, next, writer, progress, joined, result.sourceWhole, error)
                           : CopyOutcome::WriteFailed;
  const ZipStatus finished = writer.EndRawEntry(joined.size, joined.crc);
  result.written = EndOfEntry(begun, copied, finished, error);
  LogIncompleteEntry(log, plan, copied, error);
  result.written.sourceBytes = joined.size;
  return result;
}

}  // namespace velazip
