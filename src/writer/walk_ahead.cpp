#include "writer/walk_ahead.h"

#include <iterator>
#include <system_error>
#include <utility>

namespace velazip {

WalkAhead::WalkAhead(std::u16string rootFolder, std::u16string folder, WalkStyle style,
                     std::vector<platform::FileIdentity> archiveFiles)
    : rootFolder_(std::move(rootFolder)),
      folder_(std::move(folder)),
      style_(style),
      archiveFiles_(std::move(archiveFiles)) {
  try {
    thread_ = std::thread([this] {
      Walk();
      // The thread stays until its writer is done with it: it ends only
      // when it is joined, whenever the process may end.
      MutexLock lock(mutex_);
      while (!endAsked_) lock.Wait(listed_);
    });
  } catch (const std::system_error&) {
    // No thread to be had (a process short of memory or of threads): the
    // walk runs here, whole, before the writer begins.
    Walk();
  }
}

void WalkAhead::Walk() {
  FolderListing listing = ListFolder(rootFolder_, folder_, style_, archiveFiles_,
                                     [this](std::vector<PlannedItem>& items) { return Take(items); });
  listing_ = std::move(listing);
  {
    MutexLock lock(mutex_);
    ended_ = true;
  }
  listed_.notify_all();
}

WalkAhead::~WalkAhead() {
  End();
  if (thread_.joinable()) thread_.join();
}

bool WalkAhead::Take(std::vector<PlannedItem>& items) {
  {
    MutexLock lock(mutex_);
    if (endAsked_) return false;
    items_.insert(items_.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  }
  listed_.notify_all();
  return true;
}

const PlannedItem* WalkAhead::At(size_t index, bool wait, bool& pastEnd) {
  MutexLock lock(mutex_);
  while (wait && index >= items_.size() && !ended_) lock.Wait(listed_);
  pastEnd = index >= items_.size() && ended_;
  return index < items_.size() ? &items_[index] : nullptr;
}

void WalkAhead::End() {
  {
    MutexLock lock(mutex_);
    endAsked_ = true;
  }
  listed_.notify_all();
}

const FolderListing& WalkAhead::Finished() {
  MutexLock lock(mutex_);
  while (!ended_) lock.Wait(listed_);
  return listing_;
}

}  // namespace velazip
