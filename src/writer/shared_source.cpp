#include "writer/shared_source.h"

#include <cerrno>
#include <utility>

#include "platform/error.h"

namespace velazip {

SharedSource::SharedSource(std::u16string path, uint64_t plannedJobs, const Settings& settings)
    : path_(std::move(path)), faults_(settings.faults), probes_(settings.probes), jobsLeft_(plannedJobs) {}

SharedSource::Reading::Reading(SharedSource& source) : source_(source) {
  MutexLock lock(source.mutex_);
  if (!source.openTried_) {
    source.openTried_ = true;
    platform::FileVersion version;
    source.file_ = platform::File::OpenRegularForReading(source.path_, &source.foundKind_, &version, source.faults_);
    if (source.file_.IsOpen()) source.opened_ = version;
    // A file whose version cannot be had cannot be compared later: it is
    // not read at all.
    if (!source.opened_) {
      source.openError_ = platform::LastError();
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

bool SharedSource::StillAsReadAhead() {
  MutexLock lock(mutex_);
  if (!opened_) return true;
  while (jobsLeft_ != 0) lock.Wait(allDone_);
  lookAfterReads_ = PathShowsOpenedVersion();
  return *lookAfterReads_;
}

bool SharedSource::UnchangedAfterReads() {
  MutexLock lock(mutex_);
  if (lookAfterReads_) return *lookAfterReads_;
  return !opened_ || PathShowsOpenedVersion();
}

}  // namespace velazip
