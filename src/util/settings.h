// The settings a library call runs with, chosen once when it begins and
// passed down to everything that runs work ahead: how many workers, and the
// memory budget their work may hold. What runs at once may depend on them;
// the bytes written never do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/memory_budget.h"

namespace velazip {

struct Settings {
  unsigned workers = 1;            // at least 1
  MemoryBudget* memory = nullptr;  // the call's budget: it ends with the call, after all it runs
  bool memoryGiven = false;        // the budget was set (VELAZIP_MEMORY_MIB), not the default
};

// The worker count a call uses: threadsText (VELAZIP_THREADS) when it is a
// whole number from 1, else usableProcessors.
unsigned WorkerCountSetting(const std::optional<std::string>& threadsText, unsigned usableProcessors);

// The memory a call's work running ahead may hold at once, in bytes:
// mebibytesText (VELAZIP_MEMORY_MIB) when it is a whole number from 1, else
// a quarter of usableMemory (1 GiB when that is 0, unknown).
uint64_t MemoryLimitSetting(const std::optional<std::string>& mebibytesText, uint64_t usableMemory);

}  // namespace velazip
