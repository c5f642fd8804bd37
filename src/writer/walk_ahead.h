// The walk over a source folder (ListFolder) run on a thread of its own,
// while the writer writes what it has listed so far: the caller's thread
// then neither lists nor examines anything the walk finds, and the workers
// get their first files as soon as the walk's first run of items is in.
// The walk lists only; it never reports or logs (its lines are items the
// writer emits in their turn), so the plan, and with it the archive, is the
// one the walk gives when it runs alone.
//
// Threads: docs/design.md, "Threads".
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "util/thread_annotations.h"
#include "writer/folder_walk.h"
#include "writer/write_ahead.h"

namespace velazip {

class WalkAhead final : public PlanReader {
 public:
  // Starts walking folder as ListFolder would.
  WalkAhead(std::u16string rootFolder, std::u16string folder, WalkStyle style,
            std::vector<platform::FileIdentity> archiveFiles);
  // Ends the walk at its next run of items and joins its thread.
  ~WalkAhead() override;
  WalkAhead(const WalkAhead&) = delete;
  WalkAhead& operator=(const WalkAhead&) = delete;

  const PlannedItem* At(size_t index, bool wait, bool& pastEnd) override EXCLUDES(mutex_);
  // Tells the walk to list nothing more: its writer wants no more items.
  void End() EXCLUDES(mutex_);
  // Waits for the walk to end and gives what it found, without its items
  // (they are At's).
  const FolderListing& Finished() EXCLUDES(mutex_);

 private:
  // Walks the folder, handing its items to Take, then marks the end.
  void Walk() EXCLUDES(mutex_);
  bool Take(std::vector<PlannedItem>& items) EXCLUDES(mutex_);

  const std::u16string rootFolder_;
  const std::u16string folder_;
  const WalkStyle style_;
  const std::vector<platform::FileIdentity> archiveFiles_;
  Mutex mutex_;
  std::condition_variable listed_;  // more items, the end of the walk, or End
  // A deque: a reference to an item stays good while more are added.
  std::deque<PlannedItem> items_ GUARDED_BY(mutex_);
  bool ended_ GUARDED_BY(mutex_) = false;     // the walk is over
  bool endAsked_ GUARDED_BY(mutex_) = false;  // End was called
  FolderListing listing_;                     // the walk's thread's until ended_ is set, then the reader's
  std::thread thread_;                        // last: it uses everything above
};

}  // namespace velazip
