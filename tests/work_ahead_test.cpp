// The machinery that lets writers and readers prepare data on worker threads:
// the job pool, the plan runner that keeps preparation within a byte budget,
// and the memory budget. Each is checked without depending on timing.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "util/memory_budget.h"
#include "util/work_ahead_pool.h"
#include "writer/write_ahead.h"

namespace velazip {
namespace {

TEST(WorkAheadPoolTest, EachTicketGivesItsOwnJobsResult) {
  for (const unsigned workers : {0u, 1u, 4u}) {
    SCOPED_TRACE(workers);
    WorkAheadPool<int> pool(workers);
    std::vector<WorkAheadPool<int>::Ticket> tickets;
    // Jobs of their own and small ones, which go to the workers in batches.
    for (int i = 0; i < 50; ++i) {
      auto job = [i] { return i * i; };
      tickets.push_back(i % 3 == 0 ? pool.Submit(job) : pool.SubmitSmall(job, static_cast<uint64_t>(i) << 16));
    }
    // Collected out of submission order, as an entry skipped by the host would be.
    for (int i = 49; i >= 0; --i) EXPECT_EQ(tickets[static_cast<size_t>(i)].Collect(), i * i);
    EXPECT_FALSE(tickets[0]) << "collecting consumes the ticket";
    EXPECT_EQ(tickets[0].Collect(), 0);
  }
}

TEST(WorkAheadPoolTest, JobNotStartedRunsOnTheCollector) {
  WorkAheadPool<std::thread::id> pool(0);
  auto ticket = pool.Submit([] { return std::this_thread::get_id(); });
  EXPECT_EQ(ticket.Collect(), std::this_thread::get_id());
}

// Every way a ticket can be let go of without collecting it.
struct LettingGo {
  const char* label;
  std::function<void(WorkAheadPool<int>::Ticket&)> letGo;
};
const LettingGo kLettingGo[] = {
    {"discarded", [](WorkAheadPool<int>::Ticket& ticket) { ticket.Discard(); }},
    {"destroyed", [](WorkAheadPool<int>::Ticket& ticket) { const auto gone = std::move(ticket); }},
    {"assigned over", [](WorkAheadPool<int>::Ticket& ticket) { ticket = {}; }},
};

TEST(WorkAheadPoolTest, JobLetGoBeforeItStartsNeverRuns) {
  for (const auto& way : kLettingGo) {
    SCOPED_TRACE(way.label);
    std::atomic<int> runs{0};
    {
      WorkAheadPool<int> pool(1);
      std::promise<void> started;
      std::promise<void> release;
      auto blocker = pool.Submit([&] {
        started.set_value();
        testing::WaitFor(release.get_future(), "the release");
        return 1;
      });
      testing::WaitFor(started.get_future(), "the blocker to start");
      auto queued = pool.Submit([&runs] { return ++runs; });
      way.letGo(queued);
      EXPECT_FALSE(queued);
      release.set_value();
      // The worker takes its next job as it finishes this one, before the
      // pool is torn down: a job still queued would run.
      EXPECT_EQ(blocker.Collect(), 1);
    }
    EXPECT_EQ(runs.load(), 0);
  }
}

TEST(WorkAheadPoolTest, JobLetGoWhileItRunsIsWaitedFor) {
  for (const auto& way : kLettingGo) {
    SCOPED_TRACE(way.label);
    WorkAheadPool<int> pool(1);
    std::promise<void> started;
    std::promise<void> release;
    std::atomic<bool> finished{false};
    auto ticket = pool.Submit([&] {
      started.set_value();
      testing::WaitFor(release.get_future(), "the release");
      finished = true;
      return 1;
    });
    testing::WaitFor(started.get_future(), "the blocker to start");
    std::thread releaser([&] { release.set_value(); });
    way.letGo(ticket);
    // Whatever the job wrote may be cleaned up now: it has ended.
    EXPECT_TRUE(finished.load());
    releaser.join();
  }
}

// A worker takes a whole batch of small jobs up at once; those it has not
// begun are still not started: a dropped one never runs, a collected one
// runs on the collector, and after DropQueued the worker passes the rest by.
TEST(WorkAheadPoolTest, SmallJobsInAWorkersBatchThatItHasNotBegunAreNotStarted) {
  using Pool = WorkAheadPool<std::thread::id>;
  std::atomic<int> runs{0};
  {
    Pool pool(1);
    std::promise<void> started;
    std::promise<void> release;
    std::vector<Pool::Ticket> tickets;
    tickets.push_back(pool.SubmitSmall(
        [&] {
          started.set_value();
          testing::WaitFor(release.get_future(), "the release");
          return std::this_thread::get_id();
        },
        1));
    // A full batch: the worker is woken for it and takes it up whole.
    for (size_t i = 1; i < Pool::kMostInBatch; ++i) {
      tickets.push_back(pool.SubmitSmall(
          [&runs] {
            ++runs;
            return std::this_thread::get_id();
          },
          1));
    }
    testing::WaitFor(started.get_future(), "the blocker to start");
    tickets[1].Discard();
    EXPECT_EQ(tickets[2].Collect(), std::this_thread::get_id());
    pool.DropQueued();
    release.set_value();
    EXPECT_NE(tickets[0].Collect(), std::this_thread::get_id());
    EXPECT_EQ(tickets[3].Collect(), std::this_thread::get_id()) << "withheld, it still runs when collected";
  }
  EXPECT_EQ(runs.load(), 2) << "only the collected jobs ran";
}

TEST(WriteAheadTest, FilesStartBeforeTheyAreWrittenAndWithinTheBudget) {
  std::vector<PlannedItem> plan;
  // Every fourth item is a folder, and a log line comes after every sixth.
  for (int i = 0; i < 12; ++i) {
    plan.push_back(i % 4 == 3 ? PlannedItem::FolderItem(u"/item", u"item") : PlannedItem::FileItem(u"/item", u"item"));
  }
  plan.insert(plan.begin() + 6, PlannedItem::LineItem([] {}));
  const std::vector<uint64_t> sizes = {10, 10, 10, 0, 50, 5, 0, 5, 0, 100, 1, 1, 0};
  constexpr uint64_t kBudget = 25;

  std::vector<bool> started(plan.size(), false);
  uint64_t held = 0;  // bytes of started, unwritten files
  std::vector<std::string> problems;
  std::vector<size_t> writes;
  WriteAhead(
      plan, kBudget,
      [&](size_t index) {
        if (plan[index].kind != PlannedItem::Kind::File) problems.push_back("not a file: " + std::to_string(index));
        if (started[index]) problems.push_back("started twice: " + std::to_string(index));
        // Only the one file the writer needs next may go beyond the budget.
        if (held >= kBudget) problems.push_back("started beyond the budget: " + std::to_string(index));
        started[index] = true;
        held += sizes[index];
        return sizes[index];
      },
      [&](size_t index) {
        if (plan[index].kind == PlannedItem::Kind::File) {
          if (!started[index]) problems.push_back("written before started: " + std::to_string(index));
          held -= sizes[index];
        }
        writes.push_back(index);
        return true;
      });

  EXPECT_EQ(problems, std::vector<std::string>{});
  std::vector<size_t> inOrder(plan.size());
  for (size_t i = 0; i < inOrder.size(); ++i) inOrder[i] = i;
  EXPECT_EQ(writes, inOrder);
  EXPECT_EQ(held, 0u);
}

TEST(MemoryBudgetTest, SharesFitTheLimitAndComeBackWhenReleased) {
  MemoryBudget budget(100);
  BudgetShare first = budget.TryTake(60);
  ASSERT_TRUE(first);
  EXPECT_FALSE(budget.TryTake(41));
  EXPECT_FALSE(budget.TryTake(~uint64_t{0})) << "a huge request must not wrap around";
  BudgetShare second = budget.TryTake(40);
  ASSERT_TRUE(second);
  {
    BudgetShare moved = std::move(first);  // the share travels with its buffer
    EXPECT_FALSE(first);
    EXPECT_FALSE(budget.TryTake(1));
  }
  EXPECT_TRUE(budget.TryTake(60));
}

}  // namespace
}  // namespace velazip
