#include "writer/write_ahead.h"

#include <deque>
#include <utility>

namespace velazip {

void WriteAhead(const std::vector<PlannedItem>& plan, uint64_t aheadBytes,
                const std::function<uint64_t(size_t index)>& start, const std::function<void(size_t index)>& write) {
  // Each started file costs a job record; many tiny files should not pile up.
  constexpr size_t kMostFilesAhead = 4096;
  std::deque<std::pair<size_t, uint64_t>> started;  // index and bytes, in order
  uint64_t startedBytes = 0;
  size_t next = 0;
  for (size_t index = 0; index < plan.size(); ++index) {
    while (next < plan.size() &&
           (started.empty() || (startedBytes < aheadBytes && started.size() < kMostFilesAhead))) {
      if (plan[next].kind == PlannedItem::Kind::File) {
        const uint64_t bytes = start(next);
        started.emplace_back(next, bytes);
        startedBytes += bytes;
      }
      ++next;
    }
    write(index);
    if (!started.empty() && started.front().first == index) {
      startedBytes -= started.front().second;
      started.pop_front();
    }
  }
}

}  // namespace velazip
