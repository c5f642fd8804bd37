// The settings a library call runs with, chosen once when it begins and
// passed down to everything that runs work ahead: how many workers, and the
// memory budget their work may hold. What runs at once may depend on them;
// the bytes written never do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_faults.h"
#include "util/memory_budget.h"

namespace velazip {

// What a test may hand a call to watch or steer its work running ahead; all
// empty for the exports, which then cost a null test where each is read.
struct CallProbes {
  // Called as dropping jobs begins to wait for one that runs, once every
  // queued job among those dropped has left the queue; on the dropping
  // thread, with the pool's lock held.
  void (*discardWait)(void* context) = nullptr;
  // Called by every job that has read its piece of a source (a plain part, a
  // packed segment, or a packed file encoded whole as its one piece) and
  // looked at the file's version after it, on the job's thread, with the
  // source's path and the piece's index, before it hands its result back.
  void (*pieceRead)(void* context, const std::u16string& path, uint64_t index) = nullptr;
  void* context = nullptr;  // handed to both
  // Files larger than this are left to be read in their turn, after the
  // host's first answer, by both writers; 0 keeps the writers' own limits.
  uint64_t largestFileAhead = 0;
};

struct Settings {
  unsigned workers = 1;            // at least 1
  MemoryBudget* memory = nullptr;  // the call's budget: it ends with the call, after all it runs
  bool memoryGiven = false;        // the budget was set (VELAZIP_MEMORY_MIB), not the default
  // The faults every file the call opens asks (null: none). With faults the
  // call writes unpacked files only in their turn, under their names, where
  // the faults see each by its name.
  const platform::FileFaults* faults = nullptr;
  CallProbes probes{};
};

// The worker count a call uses: threadsText (VELAZIP_THREADS) when it is a
// whole number from 1, else usableProcessors.
unsigned WorkerCountSetting(const std::optional<std::string>& threadsText, unsigned usableProcessors);

// The memory a call's work running ahead may hold at once, in bytes:
// mebibytesText (VELAZIP_MEMORY_MIB) when it is a whole number from 1, else
// a quarter of usableMemory (1 GiB when that is 0, unknown).
uint64_t MemoryLimitSetting(const std::optional<std::string>& mebibytesText, uint64_t usableMemory);

}  // namespace velazip
