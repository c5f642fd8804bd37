// A host's skip or stop reaches the work running ahead at once: jobs still
// queued for the file never start, and those running stop at their next
// check, so that what is read after the answer stays within what the
// running jobs had begun. Measured in jobs started and bytes read, never in
// time.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "codec/block_deflater.h"
#include "codec/lzma2_segment.h"
#include "extract/entry_prefetch.h"
#include "platform/file.h"
#include "support/test_support.h"
#include "util/work_ahead_pool.h"
#include "writer/file_entry.h"
#include "writer/zip_handler.h"

namespace velazip::testing {
namespace {

// ------------------------------------------------------------------ the pool

// One worker held by a job until released, with jobs queued behind it; with
// releaseOnDiscardWait, released as dropping jobs begins to wait for it.
struct HeldWorker {
  explicit HeldWorker(bool releaseOnDiscardWait = false) : probes(ProbesFor(releaseOnDiscardWait, this)) {}
  static CallProbes ProbesFor(bool releaseOnDiscardWait, HeldWorker* held) {
    CallProbes probes;
    if (releaseOnDiscardWait) {
      probes.discardWait = [](void* context) { static_cast<HeldWorker*>(context)->release.set_value(); };
      probes.context = held;
    }
    return probes;
  }
  const CallProbes probes;
  WorkAheadPool<int> pool{1, probes};
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> startedAfter{0};
  WorkAheadPool<int>::Ticket blocker = pool.Submit([this] {
    started.set_value();
    WaitFor(released, "the release");
    return 1;
  });
};

TEST(RunAheadStopTest, DroppingManyTicketsStartsNoneOfTheQueuedOnes) {
  HeldWorker held(/*releaseOnDiscardWait=*/true);
  WaitFor(held.started.get_future(), "the held worker to start");
  std::vector<WorkAheadPool<int>::Ticket> tickets;
  tickets.push_back(std::move(held.blocker));
  for (int i = 0; i < 5; ++i) tickets.push_back(held.pool.Submit([&held] { return ++held.startedAfter; }));
  // The running job ends once the dropping waits for it: the worker must
  // then find nothing of the others in the queue.
  WorkAheadPool<int>::DiscardAll(tickets);
  for (const auto& ticket : tickets) EXPECT_FALSE(ticket);
  EXPECT_EQ(held.startedAfter.load(), 0);
}

TEST(RunAheadStopTest, DroppedQueueStartsNothingAndStillCollects) {
  HeldWorker held;
  WaitFor(held.started.get_future(), "the held worker to start");
  auto queued = held.pool.Submit([&held] { return ++held.startedAfter; });
  auto alsoQueued = held.pool.Submit([&held] { return ++held.startedAfter; });
  held.pool.DropQueued();
  held.release.set_value();
  EXPECT_EQ(held.blocker.Collect(), 1);
  alsoQueued.Discard();
  EXPECT_EQ(held.startedAfter.load(), 0) << "a worker took up a dropped job";
  // Collected, a dropped job still gives its result, on the collector.
  EXPECT_EQ(queued.Collect(), 1);
}

// Unpacking: batches of entries decode ahead; stopped while two run and more
// are queued, the running ones end after the entry they are at.
TEST(RunAheadStopTest, StoppedPrefetchEndsRunningBatchesAfterTheirEntry) {
  std::vector<PrefetchCandidate> candidates;
  for (uint64_t i = 0; i < 64; ++i) candidates.push_back({i * 100, 100, nullptr});
  std::mutex mutex;
  std::condition_variable changed;
  unsigned waiting = 0;
  bool released = false;
  std::atomic<unsigned> decoded{0};
  std::optional<EntryPrefetch<int>> prefetch;
  prefetch.emplace(candidates, uint64_t{1} << 30, 16, 2, [&](const PrefetchCandidate& candidate) {
    // The first batch is the one taken; the others hold their worker at
    // their first entry.
    if (candidate.centralOffset >= 1600) {
      std::unique_lock lock(mutex);
      ++waiting;
      changed.notify_all();
      EXPECT_TRUE(changed.wait_for(lock, kHangBound, [&] { return released; })) << "never released";
    }
    ++decoded;
    return std::optional<int>(static_cast<int>(candidate.centralOffset));
  });
  EXPECT_EQ(prefetch->Take(0), std::optional<int>(0));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kHangBound, [&] { return waiting == 2; })) << "two workers never held";
  }
  const unsigned before = decoded.load();
  prefetch->Stop();
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  // Taken now, an entry of a running batch waits for it; it was not reached.
  EXPECT_EQ(prefetch->Take(1700), std::nullopt);
  prefetch.reset();  // waits for the other running batch
  EXPECT_EQ(decoded.load(), before + 2) << "only the two entries the workers were at";
}

// ------------------------------------------------------- a host's answer

// Every source read goes through this gate, and waits there until the
// library, told the host's answer, begins to wait for the jobs still
// running: the jobs the workers took up are then all held at their first
// read, and every job queued behind them has had its chance to leave the
// queue. Reads from the answer on are counted.
struct ReadGate {
  std::mutex mutex;
  std::condition_variable changed;
  unsigned waiting = 0;
  bool answered = false;
  bool released = false;
  uint64_t bytesAfter = 0;
  unsigned startsAfter = 0;  // reads of the size only a job's first read has
  size_t startSize = 0;
};
ReadGate* g_gate = nullptr;

bool GateRead(platform::FileOperation operation, size_t size, int*) {
  if (operation != platform::FileOperation::Read) return false;
  std::unique_lock lock(g_gate->mutex);
  if (g_gate->answered) {
    g_gate->bytesAfter += size;
    if (size == g_gate->startSize) ++g_gate->startsAfter;
  } else {
    ++g_gate->waiting;
    g_gate->changed.notify_all();
  }
  EXPECT_TRUE(g_gate->changed.wait_for(lock, kHangBound, [] { return g_gate->released; })) << "never released";
  return false;
}

void ReleaseReads() {
  std::lock_guard lock(g_gate->mutex);
  g_gate->released = true;
  g_gate->changed.notify_all();
}

class ScopedReadGate {
 public:
  explicit ScopedReadGate(ReadGate& gate) { g_gate = &gate; }
  ~ScopedReadGate() { g_gate = nullptr; }
  ScopedReadGate(const ScopedReadGate&) = delete;
  ScopedReadGate& operator=(const ScopedReadGate&) = delete;

  // What a call whose reads pass the gate is handed.
  CallSeams seams() const {
    CallSeams seams{&faults_, {}};
    seams.probes.discardWait = [](void*) { ReleaseReads(); };
    return seams;
  }

 private:
  const HookedFaults faults_{&GateRead};
};

TEST(RunAheadStopTest, AnAnswerWhilePiecesAreQueuedAndRunningStartsNoMoreOfThem) {
  constexpr unsigned kWorkers = 2;
  const struct Row {
    const char* name;
    int32_t mode;
    uint64_t size;       // many more pieces than workers, all started ahead
    size_t startSize;    // a read that only begins a piece (none: 0)
    uint64_t mostAfter;  // what the running pieces may still read, at most
  } rows[] = {
      // A plain part begins with the dictionary before it; a running part
      // reads no further than its own end.
      {"plain", kPlain, 8 * ZipHandler::kPartSize, codec::kDeflateDictionarySize,
       kWorkers * (ZipHandler::kPartSize + codec::kDeflateDictionarySize)},
      // A packed segment reads its preset, then its own bytes.
      {"packed", kPacked, 4 * codec::kSegmentSize, 0,
       kWorkers * (codec::SegmentPresetSize(codec::kSegmentSize) + codec::kSegmentSize)},
  };
  for (const Row& row : rows) {
    for (const int32_t answer : {VELAZIP_ANSWER_SKIP, VELAZIP_ANSWER_STOP}) {
      SCOPED_TRACE(std::string(row.name) + (answer == VELAZIP_ANSWER_SKIP ? ", skip" : ", stop"));
      const ScratchFolder scratch;
      const fs::path source = scratch / "in" / "big.bin";
      WriteFile(source, "");
      fs::resize_file(source, row.size);
      const ScopedWorkerCount workers(kWorkers);
      ReadGate gate;
      gate.startSize = row.startSize;
      ProgressRecorder progress([&](const Report& report, size_t) -> int32_t {
        if (report.phase != VELAZIP_PHASE_START || !report.path.ends_with("big.bin")) return 0;
        std::unique_lock lock(gate.mutex);
        EXPECT_TRUE(gate.changed.wait_for(lock, kHangBound, [&] { return gate.waiting == kWorkers; }))
            << "the workers never all waited";
        gate.answered = true;
        gate.changed.notify_all();
        return answer;
      });
      {
        const ScopedReadGate scope(gate);
        CompressWith(scope.seams(), scratch / "in", scratch / "out.zip", row.mode, &progress);
      }
      EXPECT_TRUE(gate.answered);
      EXPECT_EQ(gate.startsAfter, 0u) << "a piece queued at the answer was started";
      EXPECT_LE(gate.bytesAfter, row.mostAfter + 2 * kBlockSize) << "running pieces read on past their check";
    }
  }
}

}  // namespace
}  // namespace velazip::testing
