// What the plain writer (ZipHandler) and the packed writer
// (Vela::VelaZipHandler) share: the archive being written, the root folder
// entry names are taken from, the progress record, the count of files that
// did not get in whole, the start and the end of every file add, and the run
// that lists a folder and writes what it holds. Each writer holds a frame and
// gives it its two steps: how to start a file ahead, and how to write an
// item in its turn.
//
// Threads: the caller's thread lists the folder, then writes the plan item by
// item; it emits the walk's lines, asks the host, writes every entry and
// makes every report. The writer's start step may hand a file to worker
// threads, which read and compress it (deflate or LZMA2) and hand back codes,
// never log lines; the write step collects it in the file's turn. How far the
// workers run ahead is the writer's byte limit and RunAheadWindow's; the
// paragraph "Packing" at the top of util/work_ahead_pool.h tells the whole.
//
// The layers and threads: docs/design.md
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "container/zip_writer.h"
#include "report/progress.h"
#include "writer/file_entry.h"
#include "writer/folder_walk.h"

namespace velazip {

class WriterFrame {
 public:
  // Starts preparing a file item ahead of its turn; gives the source bytes
  // that the preparation holds until the item is written (0 for none).
  using StartAheadStep = std::function<uint64_t(size_t index, const PlannedItem& file)>;
  // Writes a file or folder item in its turn.
  using WriteStep = std::function<void(size_t index, const PlannedItem& item)>;

  explicit WriterFrame(WalkStyle style) : style_(style) {}
  WriterFrame(const WriterFrame&) = delete;
  WriterFrame& operator=(const WriterFrame&) = delete;

  void InstallCallback(ProgressCallback callback, void* context) { progress_.Install(callback, context); }

  // Creates (or replaces) the archive. Entry names are taken below
  // rootFolder, which gets a trailing separator unless empty; without one,
  // below the folder the archive is in. False when the path is empty, too
  // long or cannot be created.
  bool Open(const std::u16string& archivePath, const std::u16string* rootFolder = nullptr);

  // Lists the folder, writes what it holds and closes the archive: the walk's
  // lines are emitted in their turn, every other item goes to write, and
  // start runs ahead of it while the files started and not yet written hold
  // less than aheadBytes. True when the walk covered the folder, the archive
  // was finished and nothing the walk meant to add was lost. An archive that
  // could not take an entry or its end (a full disk, say) is of no use to
  // anyone: it is logged with the system's reason and removed.
  bool WriteFolder(const std::u16string& folder, uint64_t aheadBytes, const StartAheadStep& start,
                   const WriteStep& write);

  // The start of every file add: its plan and the phase 1 report. The file
  // the walk listed and WriteFolder is writing in its turn is described by
  // the walk's stat of it; any other is examined here.
  FileAddStart StartAdd(const std::u16string& filePath) {
    const bool listed = inTurn_ != nullptr && inTurn_->kind == PlannedItem::Kind::File && inTurn_->HasStatus() &&
                        inTurn_->path == filePath;
    return StartFileAdd(rootFolder_, filePath, progress_, style_.log, listed ? &inTurn_->status : nullptr);
  }
  // The add's result when it does not go on; a lost file fails the whole.
  bool Refused(const FileAddStart& start);
  // Logs a file that cannot go into the archive, with the system's reason;
  // the add fails, and the whole.
  bool Lost(const char16_t* format, const FileEntryPlan& plan, int error);
  // The end of an add whose entry was written: the phase 3 report and the
  // add's result. sourceWhole false (the source changed while it was read)
  // logs the file and fails the whole; its entry stays, holding what was read.
  bool Finish(const std::u16string& filePath, const FileEntryPlan& plan, const EntryWriteResult& written,
              bool sourceWhole = true);

  ZipArchiveWriter& archive() { return archive_; }
  ProgressReporter& progress() { return progress_; }
  const WriterLog& log() const { return style_.log; }
  const std::u16string& rootFolder() const { return rootFolder_; }

 private:
  const WalkStyle style_;
  ZipArchiveWriter archive_;
  std::u16string rootFolder_;
  std::u16string archivePath_;  // full
  ProgressReporter progress_;
  bool lostFiles_ = false;               // a file meant for the archive is not in it whole
  bool archiveFailed_ = false;           // the archive could not take an entry
  int archiveError_ = 0;                 // the system's reason for the first such failure
  const PlannedItem* inTurn_ = nullptr;  // the plan item WriteFolder is writing, while it does
};

}  // namespace velazip
