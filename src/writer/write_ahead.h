// Writers that prepare file data on worker threads first list what the walk
// finds, then write it in that order while the preparation runs ahead:
// WriteAhead is that loop, on the caller's thread. It decides only how far
// ahead files are started (the bytes their data step reports and a count,
// kMostFilesAhead, through a RunAheadWindow); what starting and writing a
// file mean is the data step's. The plan may still be being listed while it
// is written (WalkAhead): the loop starts only the files listed so far, and
// waits for the walk only for the item it writes next.
//
// Who runs what on which thread, how far each writer runs ahead and what
// guards what: docs/design.md, "Threads".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "writer/folder_walk.h"

namespace velazip {

// The plan as its writer reads it, item by item in archive order.
class PlanReader {
 public:
  virtual ~PlanReader() = default;
  // The item at index, which stays where it is until the reader goes. One
  // not listed yet: with wait, waited for; without, null. Null past the
  // plan's end, with pastEnd set.
  virtual const PlannedItem* At(size_t index, bool wait, bool& pastEnd) = 0;
};

// Calls write for every item of the plan in order, and before that start for
// each file item, running ahead of write while the bytes that the started but
// unwritten files hold (what start returned for them) stay below aheadBytes.
// The file that write takes next has always been started. A write that
// answers false ends the run: nothing after it is started or written.
// startedListed, when given, is called whenever every file listed so far is
// started and write goes on without waiting for more (a plan still being
// listed is behind the writer), and once every file of the plan is started.
void WriteAhead(PlanReader& plan, uint64_t aheadBytes,
                const std::function<uint64_t(size_t index, const PlannedItem& item)>& start,
                const std::function<bool(size_t index, const PlannedItem& item)>& write,
                const std::function<void()>& startedListed = {});

// The same over a plan listed whole.
void WriteAhead(const std::vector<PlannedItem>& plan, uint64_t aheadBytes,
                const std::function<uint64_t(size_t index)>& start, const std::function<bool(size_t index)>& write,
                const std::function<void()>& startedListed = {});

}  // namespace velazip
