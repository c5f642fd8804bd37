// A source file as every job that reads a piece of it sees it: one
// descriptor, opened by the first job that needs it and read by all of them
// with positioned reads, so that no job looks the path up again, and the
// file's version (platform::FileVersion) at that open, with which every
// later look at the file is compared. The jobs, on worker threads, and the
// writer, on the caller's thread, share it through a std::shared_ptr, so it
// lives as long as the last of them. The descriptor itself is closed as soon
// as every job planned for the file is done with it: a tree of thousands of
// small files started ahead must not hold thousands of descriptors open.
//
// The packing threads and what guards what: docs/design.md, "Threads".
#pragma once

#include <condition_variable>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/file.h"
#include "platform/folder.h"
#include "util/settings.h"
#include "util/thread_annotations.h"

namespace velazip {

class SharedSource {
 public:
  // plannedJobs: how many jobs will read the file; the descriptor closes
  // when that many are done with it (or when the source goes). The file,
  // and every temporary file its encoding needs, is opened with the call's
  // faults; its jobs report to the call's probes.
  SharedSource(std::u16string path, uint64_t plannedJobs, const Settings& settings);
  SharedSource(const SharedSource&) = delete;
  SharedSource& operator=(const SharedSource&) = delete;

  const std::u16string& path() const { return path_; }
  const platform::FileFaults* faults() const { return faults_; }
  const CallProbes& probes() const { return probes_; }
  // What the path named when the first job opened it, when that was not a
  // regular file (which is then not read at all); Regular otherwise.
  platform::FileKind FoundKind() const EXCLUDES(mutex_);

  // One job's hold on the open file, from before its first read to after its
  // last. The first hold opens the file, which must be a regular one (a FIFO
  // or a device put at the path since the walk is never read); one that could not be opened
  // gives every hold no file and the system's reason.
  class Reading {
   public:
    explicit Reading(SharedSource& source) EXCLUDES(source.mutex_);
    ~Reading();
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

    const platform::File* file() const { return file_; }
    int error() const { return error_; }
    uint64_t openedSize() const { return openedSize_; }
    // Whether the open file is still the version that was opened (fstat):
    // false after any change to it, even one that the bytes read do not show.
    bool Unchanged() const;

   private:
    SharedSource& source_;
    const platform::File* file_ = nullptr;
    int error_ = 0;
    uint64_t openedSize_ = 0;
    std::optional<platform::FileVersion> opened_;  // the source's, copied when the hold began
  };

  // For the writer, once the host has answered the file's first report:
  // whether the path still names the version that the jobs read ahead of
  // the answer. If a job has opened the file, this waits until every planned
  // job is done with it, so that the look comes after the last read. True
  // when no job has opened it yet: they will read the file as it is now.
  bool StillAsReadAhead() EXCLUDES(mutex_);
  // The same, with the path looked at as name in folder, the folder the
  // path leads to, held open by the writer across the files it holds: one
  // name is looked up instead of every folder of the path.
  bool StillAsReadAhead(const platform::Folder& folder, const std::u16string& name) EXCLUDES(mutex_);
  // Once every byte the entry holds has been read: whether the path still
  // names the version that was opened (stat). A look that StillAsReadAhead
  // took after the reads stands; true when the file was never opened.
  bool UnchangedAfterReads() EXCLUDES(mutex_);

 private:
  bool PathShowsOpenedVersion() const REQUIRES(mutex_);
  // Waits for the last planned read, then compares look()'s version with the
  // opened one and keeps what it found.
  template <typename Look>
  bool LookAfterReads(const Look& look) EXCLUDES(mutex_);

  const std::u16string path_;
  const platform::FileFaults* const faults_;
  const CallProbes probes_;
  mutable Mutex mutex_;
  std::condition_variable allDone_;  // the last planned job is done with the file
  bool openTried_ GUARDED_BY(mutex_) = false;
  // Opened and closed under the lock. Holds read through it without the
  // lock: it closes only once the last planned hold has ended.
  platform::File file_ GUARDED_BY(mutex_);
  int openError_ GUARDED_BY(mutex_) = 0;
  platform::FileKind foundKind_ GUARDED_BY(mutex_) = platform::FileKind::Regular;
  std::optional<platform::FileVersion> opened_ GUARDED_BY(mutex_);  // set once, by the first hold
  uint64_t jobsLeft_ GUARDED_BY(mutex_);
  std::optional<bool> lookAfterReads_ GUARDED_BY(mutex_);  // what a look taken after the last read found
};

// The folder of the sources the writer is taking in turn, held open while
// their turns follow one another, so that the look after a source's reads
// (SharedSource::StillAsReadAhead) looks up one name, not every folder of
// its path. Its path is looked up when the writer comes to a file in
// another folder; a folder that cannot be opened leaves the look to the
// full path.
class SourceFolder {
 public:
  bool StillAsReadAhead(SharedSource& source);

 private:
  std::u16string path_;  // of the folder held, or tried
  platform::Folder folder_;
};

}  // namespace velazip
