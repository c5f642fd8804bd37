#include "writer/writer_frame.h"

#include "platform/error.h"
#include "platform/filesystem.h"
#include "report/messages.h"
#include "writer/write_ahead.h"

namespace velazip {

bool WriterFrame::Open(const std::u16string& archivePath, const std::u16string* rootFolder) {
  rootFolder_.clear();
  std::u16string fullPath;
  if (!OpenArchiveForWriting(archive_, archivePath, fullPath)) return false;
  archivePath_ = fullPath;
  if (rootFolder == nullptr) {
    rootFolder_ = fullPath.substr(0, fullPath.rfind(platform::kSeparator) + 1);
  } else if (!rootFolder->empty()) {
    rootFolder_ = *rootFolder;
    if (rootFolder_.back() != platform::kSeparator) rootFolder_.push_back(platform::kSeparator);
  }
  return true;
}

bool WriterFrame::WriteFolder(const std::u16string& folder, uint64_t aheadBytes, const StartAheadStep& start,
                              const WriteStep& write) {
  lostFiles_ = false;
  archiveFailed_ = false;
  archiveError_ = 0;
  const FolderListing listing = ListFolder(rootFolder_, folder, style_, archive_.OwnFiles());
  const std::vector<PlannedItem>& plan = listing.items;
  WriteAhead(
      plan, aheadBytes, [&](size_t index) { return start(index, plan[index]); },
      [&](size_t index) {
        const PlannedItem& item = plan[index];
        if (item.kind == PlannedItem::Kind::Line) return item.emit();
        inTurn_ = &item;
        write(index, item);
        inTurn_ = nullptr;
      });
  rootFolder_.clear();
  // The archive takes its path only now that it is whole; until then the
  // file there (an archive of an earlier pack, say) stays as it was.
  const bool closed = archive_.Close();
  const int closeError = platform::LastError();
  const bool placed = closed && !archiveFailed_ && archive_.PutInPlace();
  if (!placed) {
    const int error = archiveFailed_ ? archiveError_ : !closed ? closeError : platform::LastError();
    style_.log.Error(messages::kArchiveNotWritten, archivePath_, ErrorText{error});
    archive_.Abandon();
  }
  return listing.walked && placed && !lostFiles_ && !listing.lost;
}

bool WriterFrame::Refused(const FileAddStart& start) {
  if (start.Lost()) lostFiles_ = true;
  return start.Result();
}

bool WriterFrame::Lost(const char16_t* format, const FileEntryPlan& plan, int error) {
  style_.log.Error(format, plan.fullPath, ErrorText{error});
  lostFiles_ = true;
  return false;
}

bool WriterFrame::Finish(const std::u16string& filePath, const FileEntryPlan& plan, const EntryWriteResult& written,
                         bool sourceWhole) {
  if (written.lost) lostFiles_ = true;
  if (written.archiveFailed && !archiveFailed_) {
    archiveFailed_ = true;
    archiveError_ = written.archiveError;
  }
  // Only an entry that was written to its end can have missed a change.
  const bool changed = written.complete && !sourceWhole;
  if (changed) {
    style_.log.Error(messages::kSourceChanged, plan.fullPath);
    lostFiles_ = true;
  }
  progress_.ReportItem(kPhaseFinish, filePath, plan.fullPath);
  return written.complete && !changed;
}

}  // namespace velazip
