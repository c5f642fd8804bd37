#include "writer/writer_frame.h"

#include <optional>

#include "platform/filesystem.h"
#include "report/messages.h"
#include "writer/entry_naming.h"
#include "writer/walk_ahead.h"
#include "writer/write_ahead.h"

namespace velazip {
bool WriterFrame::Open(const std::u16string& archivePath, const std::u16string* rootFolder) {
  rootFolder_.clear();
  std::u16string fullPath;
  if (const platform::Status opened = OpenArchiveForWriting(archive_, archivePath, fullPath); !opened.ok()) {
    // A folder it cannot be made in, a file there that refuses to be
    // replaced (read-only, a folder, held by another writer): said with the
    // system's reason, in both modes.
    const std::u16string shown = archivePath.empty() ? archivePath : platform::FullPath(archivePath);
    style_.log.Error(messages::kArchiveNotCreated, shown.empty() ? archivePath : shown, ErrorText{opened.code()});
    return false;
  }
  archivePath_ = fullPath;
  if (rootFolder == nullptr) {
    rootFolder_ = fullPath.substr(0, fullPath.rfind(platform::kSeparator) + 1);
  } else if (!rootFolder->empty()) {
    rootFolder_ = *rootFolder;
    if (rootFolder_.back() != platform::kSeparator) rootFolder_.push_back(platform::kSeparator);
  }
  return true;
}

bool WriterFrame::WriteFolder(const std::u16string& folder, uint64_t aheadBytes, FileDataStep& step) {
  lostFiles_ = false;
  archiveFailed_ = false;
  archiveError_ = 0;
  packStopped_ = false;
  // The walk lists on its own thread while the plan is written here.
  WalkAhead walk(rootFolder_, folder, style_, archive_.OwnFiles());
  WriteAhead(
      walk, aheadBytes, [&](size_t index, const PlannedItem& item) { return step.StartAhead(index, item); },
      [&](size_t index, const PlannedItem& item) { return AddItem(index, item, step); }, [&] { step.StartedListed(); });
  walk.End();
  const FolderListing& listing = walk.Finished();
  // A folder that is not there has only lines in its plan, all emitted now.
  if (listing.folderMissing) {
    rootFolder_.clear();
    archive_.Abandon();
    return false;
  }
  rootFolder_.clear();
  // The archive takes its path only now that it is whole; until then the
  // file there (an archive of an earlier pack, say) stays as it was.
  platform::Status finished = archive_.Close();
  if (finished.ok() && !archiveFailed_ && !packStopped_) finished = archive_.PutInPlace();
  const bool placed = finished.ok() && !archiveFailed_ && !packStopped_;
  if (!placed && !packStopped_) {
    const int error = archiveFailed_ ? archiveError_ : finished.code();
    style_.log.Error(messages::kArchiveNotWritten, archivePath_, ErrorText{error});
  }
  if (!placed) archive_.Abandon();
  return listing.walked && placed && !lostFiles_ && !listing.lost;
}

bool WriterFrame::AddItem(size_t index, const PlannedItem& item, FileDataStep& step) {
  switch (item.kind) {
    case PlannedItem::Kind::Line: item.emit(); return true;
    case PlannedItem::Kind::Folder: return AddFolder(item);
    case PlannedItem::Kind::File: break;
  }
  const bool goesOn = AddFile(index, item, step);
  step.Drop(index);
  return goesOn;
}

bool WriterFrame::AddFile(size_t index, const PlannedItem& file, FileDataStep& step) {
  const std::optional<FileEntryPlan> plan = PlanEntry(file.relativePath, false, file.status, file.path);
  if (!plan) {
    style_.log.Error(messages::kPathNotAdded, file.path);
    lostFiles_ = true;
    return true;
  }
  // A file the host skips or stops is not written; what was started ahead for it goes.
  if (IsStopOrSkip(progress_.ReportItem(kPhaseStart, file.path, file.path))) return true;
  const FileData data = step.WriteEntry(index, file, *plan, OpenArchive{archive_, progress_});
  if (data.stopsPack) {
    style_.log.Error(data.notBegun, data.stopSubject, archivePath_, ErrorText{data.error});
    packStopped_ = true;
    lostFiles_ = true;
    return false;
  }
  if (data.foundKind) {
    style_.log.Error(data.notBegun, file.path, KindName(*data.foundKind));
    lostFiles_ = true;
    return true;
  }
  if (data.notBegun != nullptr) {
    style_.log.Error(data.notBegun, file.path, ErrorText{data.error});
    lostFiles_ = true;
    return true;
  }
  return Finish(file, data);
}

bool WriterFrame::AddFolder(const PlannedItem& folder) {
  const std::optional<FileEntryPlan> plan = PlanEntry(folder.relativePath, true, folder.status, folder.path);
  if (!plan) return true;
  // Without data the entry is complete at once, unless the archive cannot take it.
  const ZipStatus begun = archive_.BeginEntry(plan->name, plan->info, {}, kMethodStored, 0, 0);
  const ZipStatus finished = archive_.EndEntry();
  if (begun != ZipStatus::Ok || finished != ZipStatus::Ok) {
    ArchiveFailed(begun != ZipStatus::Ok ? begun.reason().code() : finished.reason().code());
    return false;
  }
  return true;
}

bool WriterFrame::Finish(const PlannedItem& file, const FileData& data) {
  const EntryWriteResult& written = data.written;
  if (written.lost) lostFiles_ = true;
  if (written.readFailed) style_.log.Error(messages::kFileReadFailed, file.path, ErrorText{written.readError});
  // An archive that cannot take an entry is lost as a whole: it is said
  // once, for the archive, when the walk it ends is over.
  if (written.archiveFailed) ArchiveFailed(written.archiveError);
  // Only an entry that was written to its end can have missed a change.
  if (written.complete && !data.sourceWhole) {
    style_.log.Error(messages::kSourceChanged, file.path);
    lostFiles_ = true;
  }
  progress_.ReportItem(kPhaseFinish, file.path, file.path);
  return !archiveFailed_;
}

void WriterFrame::ArchiveFailed(int error) {
  if (archiveFailed_) return;
  archiveFailed_ = true;
  archiveError_ = error;
}

}  // namespace velazip
