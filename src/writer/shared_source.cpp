/*
 * Opens a source file once for several jobs and tells whether it has changed since. The first
 * Reading opens it and records its version; the planned Reading that ends last closes it and wakes
 * LookAfterReads. The writer asks StillAsReadAhead, directly or through SourceFolder, and later
 * UnchangedAfterReads, which reuses an answer already kept.
 */
#include "writer/shared_source.h"

#include <cerrno>
#include <string_view>
#include <utility>

namespace velazip {

SharedSource::SharedSource(std::u16string path, uint64_t plannedJobs, const Settings& settings)
    : path_(std::move(path)), faults_(settings.faults), probes_(settings.probes), jobsLeft_(plannedJobs) {}

SharedSource::Reading::Reading(SharedSource& source) : source_(source) {
  MutexLock lock(source.mutex_);
  if (!source.openTried_) {
    // Set before the attempt, so a failed open is not repeated and later holds get the same error.
    source.openTried_ = true;
    platform::FileVersion version;
    platform::Status opened;
    source.file_ =
        platform::File::OpenRegularForReading(source.path_, &source.foundKind_, &version, source.faults_, &opened);
    if (source.file_.IsOpen()) source.opened_ = version;
    // A file whose version cannot be had cannot be compared later: it is
    // not read at all.
    if (!source.opened_) {
      source.openError_ = opened.code();
      source.file_.Close();
    }
  }
  if (source.file_.IsOpen()) {
    file_ = &source.file_;
    openedSize_ = source.opened_->size;
    opened_ = source.opened_;
  } else {
    // More jobs than were planned find the descriptor closed.
    error_ = source.openError_ != 0 ? source.openError_ : EBADF;
  }
}

SharedSource::Reading::~Reading() {
  MutexLock lock(source_.mutex_);
  // The test for 0 keeps the unsigned count from wrapping when more holds end than were planned.
  if (source_.jobsLeft_ > 0 && --source_.jobsLeft_ == 0) {
    source_.file_.Close();
    source_.allDone_.notify_all();
  }
}

platform::FileKind SharedSource::FoundKind() const {
  MutexLock lock(mutex_);
  return foundKind_;
}

bool SharedSource::Reading::Unchanged() const {
  // The descriptor stays open while this hold lasts.
  return file_ != nullptr && platform::VersionOf(*file_) == opened_;
}

bool SharedSource::PathShowsOpenedVersion() const { return platform::VersionAt(path_) == opened_; }

template <typename Look>
bool SharedSource::LookAfterReads(const Look& look) {
  MutexLock lock(mutex_);
  // Without a version no byte has been read, so there is nothing to wait for, and no answer is
  // kept. Otherwise the caller must not have a planned Reading of its own open, or the count could
  // not reach 0.
  if (!opened_) return true;
  while (jobsLeft_ != 0) lock.Wait(allDone_);
  lookAfterReads_ = look() == opened_;
  return *lookAfterReads_;
}

bool SharedSource::StillAsReadAhead() {
  return LookAfterReads([this] { return platform::VersionAt(path_); });
}

bool SharedSource::StillAsReadAhead(const platform::Folder& folder, const std::u16string& name) {
  return LookAfterReads([&] { return folder.VersionAt(name); });
}

bool SharedSource::UnchangedAfterReads() {
  MutexLock lock(mutex_);
  if (lookAfterReads_) return *lookAfterReads_;
  return !opened_ || PathShowsOpenedVersion();
}

bool SourceFolder::StillAsReadAhead(SharedSource& source) {
  const std::u16string& path = source.path();
  const size_t slash = path.rfind(platform::kSeparator);
  // A path with no separator, or only a leading one, gives no folder name to open.
  if (slash == std::u16string::npos || slash == 0) return source.StillAsReadAhead();
  const std::u16string_view folder(path.data(), slash);
  if (folder != path_) {
    // Remembered even if the open fails, so the next file in the same folder does not try again.
    path_.assign(folder);
    folder_ = platform::Folder::Open(path_);
  }
  if (!folder_.IsOpen()) return source.StillAsReadAhead();
  return source.StillAsReadAhead(folder_, path.substr(slash + 1));
}

}  // namespace velazip
