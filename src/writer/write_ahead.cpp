#include "writer/write_ahead.h"

#include <deque>
#include <utility>

#include "util/run_ahead_window.h"

namespace velazip {

void WriteAhead(const std::vector<PlannedItem>& plan, uint64_t aheadBytes,
                const std::function<uint64_t(size_t index)>& start, const std::function<bool(size_t index)>& write,
                const std::function<void()>& startedAll) {
  // Each started file costs a job record; many tiny files should not pile up.
  constexpr size_t kMostFilesAhead = 4096;
  RunAheadWindow window(aheadBytes, kMostFilesAhead);
  std::deque<std::pair<size_t, uint64_t>> started;  // index and bytes, in order
  size_t next = 0;
  for (size_t index = 0; index < plan.size(); ++index) {
    while (next < plan.size() && window.MayStart()) {
      if (plan[next].kind == PlannedItem::Kind::File) {
        const uint64_t bytes = start(next);
        started.emplace_back(next, bytes);
        window.Started(bytes);
      }
      ++next;
      if (next == plan.size() && startedAll) startedAll();
    }
    if (!write(index)) return;
    if (!started.empty() && started.front().first == index) {
      window.Finished(started.front().second);
      started.pop_front();
    }
  }
}

}  // namespace velazip
