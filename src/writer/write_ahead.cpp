#include "writer/write_ahead.h"

#include <deque>
#include <utility>

#include "util/run_ahead_window.h"

namespace velazip {
namespace {

class ListedPlan final : public PlanReader {
 public:
  explicit ListedPlan(const std::vector<PlannedItem>& plan) : plan_(plan) {}
  const PlannedItem* At(size_t index, bool, bool& pastEnd) override {
    pastEnd = index >= plan_.size();
    return pastEnd ? nullptr : &plan_[index];
  }

 private:
  const std::vector<PlannedItem>& plan_;
};

}  // namespace

void WriteAhead(PlanReader& plan, uint64_t aheadBytes,
                const std::function<uint64_t(size_t index, const PlannedItem& item)>& start,
                const std::function<bool(size_t index, const PlannedItem& item)>& write,
                const std::function<void()>& startedListed) {
  // Each started file costs a job record; many tiny files should not pile up.
  constexpr size_t kMostFilesAhead = 4096;
  RunAheadWindow window(aheadBytes, kMostFilesAhead);
  std::deque<std::pair<size_t, uint64_t>> started;  // index and bytes, in order
  size_t next = 0;
  bool listedAll = false;
  for (size_t index = 0;; ++index) {
    // Once every item before it is written, nothing started is unfinished
    // and the window lets the writer's own next item start: it is waited for.
    while (!listedAll) {
      bool pastEnd = false;
      const PlannedItem* item = plan.At(next, next == index, pastEnd);
      if (item == nullptr) {
        // Nothing listed is left to start: what is held back for batches
        // goes now, so that the file written next is not held for a batch
        // that fills only once the listing catches up.
        listedAll = pastEnd;
        if (startedListed) startedListed();
        break;
      }
      if (!window.MayStart()) break;
      if (item->kind == PlannedItem::Kind::File) {
        const uint64_t bytes = start(next, *item);
        started.emplace_back(next, bytes);
        window.Started(bytes);
      }
      ++next;
    }
    if (index >= next) return;  // past the plan's end
    bool pastEnd = false;
    if (!write(index, *plan.At(index, false, pastEnd))) return;
    if (!started.empty() && started.front().first == index) {
      window.Finished(started.front().second);
      started.pop_front();
    }
  }
}

void WriteAhead(const std::vector<PlannedItem>& plan, uint64_t aheadBytes,
                const std::function<uint64_t(size_t index)>& start, const std::function<bool(size_t index)>& write,
                const std::function<void()>& startedListed) {
  ListedPlan listed(plan);
  WriteAhead(
      listed, aheadBytes, [&](size_t index, const PlannedItem&) { return start(index); },
      [&](size_t index, const PlannedItem&) { return write(index); }, startedListed);
}

}  // namespace velazip
