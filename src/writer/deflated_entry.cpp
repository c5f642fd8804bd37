#include "writer/deflated_entry.h"

#include "codec/crc32.h"

namespace velazip {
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
    if (from == to) return true;
    const ZipStatus written = writer.WriteData(part.data.data() + from, static_cast<unsigned>(to - from));
    if (written == ZipStatus::Ok) return true;
    error = written.reason().code();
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
    // The first part's CRC-32 is the stream's own: nothing before it to combine with.
    joined.crc =
        sizeBefore == 0 ? block.crcAfter : codec::CombineCrc32(crcBefore, block.crcAfter, joined.size - sizeBefore);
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
      sourceWhole = part->sourceWhole;
      break;
    }
    DeflatedSource after = next();
    // A part whose read failed before its first block fails the add as a
    // read of the file would, wherever its dictionary stands.
    if (after.sourceOpened && after.file.readFailed && after.file.blocks.empty()) {
      error = after.file.error;
      outcome = CopyOutcome::ReadFailed;
      break;
    }
    // The file that the first part opened is no longer there to open, or no
    // longer holds the bytes the part before read.
    if (!after.sourceOpened || !ContinuesStream(*part, after)) {
      sourceWhole = false;
      break;
    }
    following = std::move(after);
    part = &following;
  }
  if (outcome == CopyOutcome::WriteFailed) return outcome;
  if (joined.ended) return outcome;
  const ZipStatus ended = writer.WriteData(codec::kDeflateEndAfterFlush, sizeof codec::kDeflateEndAfterFlush);
  if (ended != ZipStatus::Ok) {
    error = ended.reason().code();
    return CopyOutcome::WriteFailed;
  }
  return outcome;
}

}  // namespace

DeflatedEntryResult WriteDeflatedEntry(ZipArchiveWriter& writer, const FileEntryPlan& plan, const EntryFormat& format,
                                       uint64_t expectedSize, const DeflatedSource& first, const NextDeflatedPart& next,
                                       ProgressReporter& progress) {
  EntryInfo info = plan.info;
  // minizip marks text entries when it deflates them itself; here it only
  // stores. zlib judges the stream by its first block, which the first part holds.
  if (first.file.isText) info.internalAttributes |= 1;
  const ZipStatus begun = writer.BeginEntry(plan.name, info, format.localExtraField, format.method, format.level,
                                            expectedSize, format.centralExtraField, /*raw=*/true);
  JoinedStream joined;
  DeflatedEntryResult result;
  int error = begun.reason().code();
  const CopyOutcome copied = begun == ZipStatus::Ok
                                 ? CopyDeflatedParts(first, next, writer, progress, joined, result.sourceWhole, error)
                                 : CopyOutcome::WriteFailed;
  const ZipStatus finished = writer.EndRawEntry(joined.size, joined.crc);
  result.written = EndOfEntry(begun, copied, finished, error);
  result.written.sourceBytes = joined.size;
  return result;
}

}  // namespace velazip
