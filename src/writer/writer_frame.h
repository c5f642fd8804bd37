// What the plain writer (ZipHandler) and the packed writer
// (Vela::VelaZipHandler) share: the archive being written, the root folder
// entry names are taken below, the progress record, and every item's add in
// its turn. The frame lists the folder, then for each file plans its entry,
// asks the host at phase 1, has the writer's data step write the entry (the
// one thing the two modes do differently), says what went wrong, and
// reports phase 3; folders it writes itself. A writer gives the frame its
// data step, which may also start files ahead of their turn.
//
// Threads: the caller's thread lists the folder, then writes the plan item by
// item; it emits the walk's lines, asks the host, writes every entry and
// makes every report. The data step may hand a file to worker threads when
// it is started ahead, which read and compress it (deflate or LZMA2) and
// hand back codes, never log lines; the step collects it in the file's turn.
// How far the workers run ahead is the writer's byte limit and
// RunAheadWindow's (WriteAhead in writer/write_ahead.h).
//
// The layers and threads: docs/design.md
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "container/zip_writer.h"
#include "platform/file.h"
#include "report/messages.h"
#include "report/progress.h"
#include "writer/file_entry.h"
#include "writer/folder_walk.h"

namespace velazip {

// The open archive as a data step writes into it: the entry's bytes go to
// writer, the phase 2 report of each block to progress.
struct OpenArchive {
  ZipArchiveWriter& writer;
  ProgressReporter& progress;
};

// What a data step did with a file in its turn: the entry it wrote, or why
// it began none, or why the whole pack cannot go on.
struct FileData {
  const char16_t* notBegun = nullptr;  // null when an entry was written; else a format of the path and reason
  int error = 0;                       // the system's reason why no entry was begun
  EntryWriteResult written;
  bool sourceWhole = true;  // false: the file changed while it was read; the entry holds what was read
  // The path was not a regular file when it was opened: the reason is what it was.
  std::optional<platform::FileKind> foundKind;
  // The writer's own means failed (its temporary files, its memory): no
  // file after this one would fare better. notBegun is then a format of
  // stopSubject, the archive's path and the reason.
  bool stopsPack = false;
  std::u16string stopSubject;

  static FileData NotBegun(const char16_t* format, int error) { return {format, error, {}, true, {}, false, {}}; }
  static FileData NotRegular(platform::FileKind kind) {
    return {messages::kNoLongerRegular, EINVAL, {}, true, kind, false, {}};
  }
  static FileData Stops(const char16_t* format, std::u16string subject, int error) {
    return {format, error, {}, true, {}, true, std::move(subject)};
  }
  static FileData Written(const EntryWriteResult& written, bool sourceWhole) {
    return {nullptr, 0, written, sourceWhole, {}, false, {}};
  }
};

// A writing mode's share of each file's add.
class FileDataStep {
 public:
  virtual ~FileDataStep() = default;
  // Starts preparing the file ahead of its turn; gives the source bytes that
  // the preparation holds until the file is written (0 for none).
  virtual uint64_t StartAhead(size_t index, const PlannedItem& file) = 0;
  // Writes the file's entry into the archive, once the host has said it
  // wants the file, or says why it cannot begin one. Work started ahead for
  // the file is the step's to collect or drop.
  virtual FileData WriteEntry(size_t index, const PlannedItem& file, const FileEntryPlan& plan,
                              OpenArchive archive) = 0;
  // Drops whatever was started ahead for a file that is not written.
  virtual void Drop(size_t index) = 0;
  // Every file listed so far has been started: work held back to go to the
  // workers in batches goes now.
  virtual void StartedListed() {}
};

class WriterFrame {
 public:
  // faults: the call's, which the archive's writes ask.
  WriterFrame(WalkStyle style, const platform::FileFaults* faults) : style_(style), archive_(faults) {}
  WriterFrame(const WriterFrame&) = delete;
  WriterFrame& operator=(const WriterFrame&) = delete;

  void InstallCallback(ProgressCallback callback, void* context) { progress_.Install(callback, context); }

  // Creates (or replaces) the archive. Entry names are taken below
  // rootFolder, which gets a trailing separator unless empty; without one,
  // below the folder the archive is in. False when the path is empty, too
  // long or cannot be created.
  bool Open(const std::u16string& archivePath, const std::u16string* rootFolder = nullptr);
  // For a mode whose local extra field holds something of its own: entries
  // then carry their UTC time in the central header only.
  void LeaveLocalExtraFieldsAsGiven() { archive_.LeaveLocalExtraFieldsAsGiven(); }

  // Lists the folder, writes what it holds and closes the archive: the walk's
  // lines are emitted in their turn, every file goes through step, which
  // starts files ahead while those started and not yet written hold less
  // than aheadBytes. True when the walk covered the folder, the archive was
  // finished and nothing the walk meant to add was lost. An archive that
  // could not take an entry or its end (a full disk, say) is of no use to
  // anyone: the walk ends there, and the archive is logged, once, with the
  // system's reason and removed. So does a step that cannot go on (its
  // temporary files cannot be written), which the step's line tells, and a
  // folder that is not there, or not a folder, for which nothing is made.
  bool WriteFolder(const std::u16string& folder, uint64_t aheadBytes, FileDataStep& step);

 private:
  // Adds an item in its turn; false once the archive can take no more.
  bool AddItem(size_t index, const PlannedItem& item, FileDataStep& step);
  bool AddFile(size_t index, const PlannedItem& file, FileDataStep& step);
  bool AddFolder(const PlannedItem& folder);
  // What the data step's entry came to: logged when it is not whole, and
  // reported at phase 3.
  bool Finish(const PlannedItem& file, const FileData& data);
  void ArchiveFailed(int error);

  const WalkStyle style_;
  ZipArchiveWriter archive_;
  std::u16string rootFolder_;
  std::u16string archivePath_;  // full
  ProgressReporter progress_;
  bool lostFiles_ = false;      // a file meant for the archive is not in it whole
  bool archiveFailed_ = false;  // the archive could not take an entry
  bool packStopped_ = false;    // the writer's own means failed; said when it happened
  int archiveError_ = 0;        // the system's reason for that failure
};

}  // namespace velazip
