/*
 * Holds the process's one memory counter, built thread-safely on first use.
 */
#include "util/memory_budget.h"

namespace velazip {

MemoryInUse& ProcessMemoryInUse() {
  static MemoryInUse inUse;
  return inUse;
}

}  // namespace velazip
