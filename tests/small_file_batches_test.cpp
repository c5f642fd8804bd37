// Many small files go to the workers in batches. The archive must still be
// the same bytes at any worker count, a file that fails inside a batch must
// be reported in its turn, and work a batch holds that no worker has begun
// must never start once it is dropped. Counted in files opened, never timed.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file.h"
#include "support/test_support.h"
#include "util/work_ahead_pool.h"

namespace velazip::testing {
namespace {

std::string Numbered(size_t index) {
  std::string name = std::to_string(index);
  return "f" + std::string(3 - std::min<size_t>(3, name.size()), '0') + name + ".txt";
}

// count files of varied small sizes, a few of them empty, in three folders;
// every fourth holds random bytes, the others text.
void MakeSmallFiles(const fs::path& root, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const size_t size = i % 17 == 0 ? 0 : (i * 389) % 3000;
    const std::string body =
        i % 4 == 0 ? RandomBytes(size, static_cast<uint32_t>(i)) : std::string(size, static_cast<char>('a' + i % 26));
    WriteFile(root / ("d" + std::to_string(i % 3)) / Numbered(i), body);
  }
}

TEST(SmallFileBatches, ArchiveIsTheSameBytesAtAnyWorkerCountAndUnpacksToTheTree) {
  const ScratchFolder scratch;
  const fs::path docs = scratch / "docs";
  MakeSmallFiles(docs, 300);
  // A file of several parts or segments between the batches.
  WriteFile(docs / "d1" / "m-large.bin", RandomBytes(3 << 20, 5));
  for (const int32_t mode : {kPlain, kPacked}) {
    SCOPED_TRACE(mode == kPlain ? "plain" : "packed");
    const fs::path archive = scratch / (mode == kPlain ? "docs.zip" : "docs.vz");
    std::string first;
    std::string firstReports;
    for (const unsigned workers : {1u, 2u, 0u}) {  // 0: the machine's count
      SCOPED_TRACE("workers " + std::to_string(workers));
      const ScopedWorkerCount count(workers);
      ProgressRecorder progress;
      ASSERT_EQ(Compress(docs, archive, mode, &progress), 0);
      if (first.empty()) {
        first = ReadFile(archive);
        firstReports = progress.Sequence();
        const ScratchFolder out;
        ASSERT_EQ(Decompress(archive, out.path(), mode), 0);
        EXPECT_TRUE(SnapshotTree(mode == kPlain ? out / "docs" : out.path()) == SnapshotTree(docs));
      } else {
        EXPECT_TRUE(ReadFile(archive) == first) << "the archive differs from the one of 1 worker";
        EXPECT_EQ(progress.Sequence(), firstReports);
      }
    }
  }
}

// The file that cannot be opened is one of a batch's middle: it gets its
// phase 1, its line comes before the next file's phase 1, it gets no phase
// 3, and every other file is in the archive.
TEST(SmallFileBatches, AFileThatFailsInsideABatchIsReportedInItsTurn) {
  const ScratchFolder scratch;
  const fs::path docs = scratch / "docs";
  MakeSmallFiles(docs, 100);
  const std::string failing = Numbered(50);
  for (const int32_t mode : {kPlain, kPacked}) {
    for (const unsigned workers : {1u, 2u, 0u}) {
      SCOPED_TRACE(std::string(mode == kPlain ? "plain" : "packed") + ", workers " + std::to_string(workers));
      const ScopedWorkerCount count(workers);
      const LogRecorder log;
      // For each report, the file it names and how many lines were logged before it.
      std::vector<std::pair<std::string, size_t>> seen;
      ProgressRecorder progress([&](const Report& report, size_t) {
        if (report.phase != 2) {
          seen.emplace_back(std::to_string(report.phase) + " " + fs::path(report.path).filename().string(),
                            log.AtLevel(50).size());
        }
        return 0;
      });
      int32_t result;
      {
        const ScopedUnreadableFile refused(failing);
        result = Compress(docs, scratch / (mode == kPlain ? "docs.zip" : "docs.vz"), mode, &progress);
      }
      EXPECT_EQ(result, 1);
      ASSERT_EQ(log.AtLevel(50).size(), 1u);
      EXPECT_NE(log.AtLevel(50)[0].text.find(failing), std::string::npos) << log.AtLevel(50)[0].text;
      size_t linesAtFailingStart = 99;
      for (size_t i = 0; i < seen.size(); ++i) {
        const auto& [report, lines] = seen[i];
        if (report == "1 " + failing) {
          linesAtFailingStart = lines;
          ASSERT_LT(i + 1, seen.size());
          EXPECT_TRUE(seen[i + 1].first.starts_with("1 ")) << "the failing file got " << seen[i + 1].first;
          EXPECT_EQ(seen[i + 1].second, 1u) << "its line comes before the next file";
        }
      }
      EXPECT_EQ(linesAtFailingStart, 0u);
      EXPECT_EQ(seen.size(), 2 * 100 - 1);
    }
  }
}

// A single worker is held as it opens a file of a batch, far ahead of the
// writer; the archive then fails, which ends the walk. Once the worker is
// let go, neither the files of its batch after the held one nor those
// queued are ever opened.
struct HeldOpen {
  std::mutex mutex;
  std::condition_variable changed;
  unsigned opens = 0;  // of the tree's files
  bool holding = false;
  bool released = false;
  unsigned opensAfterRelease = 0;
  std::atomic<bool> failWrites{false};
};
HeldOpen* g_held = nullptr;
constexpr unsigned kHeldAtOpen = 70;

bool HoldAtOpen(const std::u16string& path, platform::FileAccess access, int*) {
  if (access != platform::FileAccess::Read || !fs::path(path).filename().string().starts_with("f")) return false;
  std::unique_lock lock(g_held->mutex);
  if (g_held->released) ++g_held->opensAfterRelease;
  if (++g_held->opens != kHeldAtOpen) return false;
  g_held->holding = true;
  g_held->changed.notify_all();
  EXPECT_TRUE(g_held->changed.wait_for(lock, kHangBound, [] { return g_held->released; })) << "never released";
  return false;
}

// Called as dropping begins to wait for the held job.
void ReleaseHeldOpen() {
  std::lock_guard lock(g_held->mutex);
  g_held->released = true;
  g_held->changed.notify_all();
}

bool FailArchiveWrites(platform::FileOperation operation, size_t, int* errorCode) {
  if (operation != platform::FileOperation::Write || !g_held->failWrites) return false;
  *errorCode = ENOSPC;
  return true;
}

TEST(SmallFileBatches, WorkABatchHoldsThatNoWorkerBeganNeverStartsOnceDropped) {
  const ScratchFolder scratch;
  const fs::path docs = scratch / "docs";
  // Random bytes, so that the archive's buffer fills after a few entries
  // and the failing write comes soon after it is armed.
  for (size_t i = 0; i < 160; ++i) WriteFile(docs / Numbered(i), RandomBytes(3000, static_cast<uint32_t>(i)));
  const ScopedWorkerCount workers(1);
  HeldOpen held;
  g_held = &held;
  size_t starts = 0;
  ProgressRecorder progress([&](const Report& report, size_t) {
    // The writer waits at the tenth file, the worker at its seventieth.
    if (report.phase == 1 && ++starts == 10) {
      std::unique_lock lock(held.mutex);
      EXPECT_TRUE(held.changed.wait_for(lock, kHangBound, [&] { return held.holding; })) << "the worker never held";
      held.failWrites = true;
    }
    return 0;
  });
  const LogRecorder log;
  int32_t result;
  {
    const FaultHookGuard opens(&HoldAtOpen);
    const FaultHookGuard writes(&FailArchiveWrites);
    CallProbes probes;
    probes.discardWait = [](void*) { ReleaseHeldOpen(); };
    const ScopedProbes releasing(probes);
    result = Compress(docs, scratch / "docs.zip", kPlain, &progress);
  }
  g_held = nullptr;
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(held.released);
  EXPECT_TRUE(log.Contains("Failed to write the archive")) << "the walk went on to its end";
  EXPECT_EQ(held.opensAfterRelease, 0u) << "a file behind the held one was started after the drop";
}

}  // namespace
}  // namespace velazip::testing
