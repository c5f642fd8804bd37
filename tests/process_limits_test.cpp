// The limits a call's defaults come from: the memory and processors the
// process may use, read from a fake control-group tree (v1 and v2, nested,
// "max", mounted in a container), and the one memory budget that every call
// running in the process draws on.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "codec/lzma2_segment.h"
#include "platform/machine.h"
#include "support/test_support.h"
#include "util/memory_budget.h"
#include "util/settings.h"
#include "writer/vela_zip_handler.h"

namespace velazip::testing {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kNone = UINT64_MAX;

const char* const kUnifiedMount = "30 25 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
const char* const kMemoryMount =
    "41 30 0:35 / /sys/fs/cgroup/memory rw,nosuid shared:9 - cgroup cgroup rw,memory\n"
    "42 30 0:36 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:10 - cgroup cgroup rw,cpu,cpuacct\n";

struct TreeRow {
  const char* name;
  const char* groups;                                      // proc/self/cgroup
  const char* mountinfo;                                   // proc/self/mountinfo; none: the file is missing
  std::vector<std::pair<const char*, const char*>> files;  // under the root
  uint64_t memory;                                         // the limit the tree sets (kNone: none)
  uint64_t processors;                                     // the same
};

TEST(ProcessLimitsTest, TheSmallestLimitAlongTheProcessesGroupPathHolds) {
  const std::string v1Unlimited = "9223372036854771712";
  const std::string bothMounts = std::string(kUnifiedMount) + kMemoryMount;
  const TreeRow rows[] = {
      {"v2, the parent limits",
       "0::/app/worker\n",
       kUnifiedMount,
       {{"sys/fs/cgroup/app/memory.max", "536870912\n"},
        {"sys/fs/cgroup/app/worker/memory.max", "max\n"},
        {"sys/fs/cgroup/app/cpu.max", "max 100000\n"},
        {"sys/fs/cgroup/app/worker/cpu.max", "150000 100000\n"}},
       512 * kMiB,
       2},
      {"v2, the group itself limits below its parent",
       "0::/app/worker\n",
       kUnifiedMount,
       {{"sys/fs/cgroup/app/memory.max", "1073741824\n"},
        {"sys/fs/cgroup/app/worker/memory.max", "268435456\n"},
        {"sys/fs/cgroup/cpu.max", "100000 100000\n"}},
       256 * kMiB,
       1},
      {"v2, max everywhere",
       "0::/a\n",
       kUnifiedMount,
       {{"sys/fs/cgroup/a/memory.max", "max\n"}, {"sys/fs/cgroup/a/cpu.max", "max 100000\n"}},
       kNone,
       kNone},
      {"v2, no mountinfo: the usual mount",
       "0::/svc\n",
       nullptr,
       {{"sys/fs/cgroup/svc/memory.max", "314572800\n"}},
       300 * kMiB,
       kNone},
      {"v1, nested",
       "12:memory:/docker/abc\n4:cpu,cpuacct:/docker/abc\n",
       kMemoryMount,
       {{"sys/fs/cgroup/memory/docker/memory.limit_in_bytes", "402653184\n"},
        {"sys/fs/cgroup/memory/docker/abc/memory.limit_in_bytes", v1Unlimited.c_str()}},
       384 * kMiB,
       kNone},
      {"v1, inside a container: the mount's root is the group",
       "12:memory:/docker/abc\n",
       "50 40 0:35 /docker/abc /sys/fs/cgroup/memory ro,nosuid - cgroup cgroup rw,memory\n",
       {{"sys/fs/cgroup/memory/memory.limit_in_bytes", "209715200\n"}},
       200 * kMiB,
       kNone},
      {"v1 and v2 at once: the smaller",
       "12:memory:/x\n0::/x\n",
       bothMounts.c_str(),
       {{"sys/fs/cgroup/x/memory.max", "734003200\n"}, {"sys/fs/cgroup/memory/x/memory.limit_in_bytes", "629145600\n"}},
       600 * kMiB,
       kNone},
      {"no control groups", "", "", {}, kNone, kNone},
  };
  const uint64_t physical = platform::PhysicalMemoryBytes();
  const unsigned affinity = platform::UsableProcessorCount(platform::ControlGroupRoot{"/nonexistent-root"});
  ASSERT_GT(physical, 0u);
  for (const TreeRow& row : rows) {
    SCOPED_TRACE(row.name);
    const ScratchFolder root;
    WriteFile(root / "proc" / "self" / "cgroup", row.groups);
    if (row.mountinfo != nullptr) WriteFile(root / "proc" / "self" / "mountinfo", row.mountinfo);
    for (const auto& [path, text] : row.files) WriteFile(root / path, text);
    const platform::ControlGroupRoot groups{root.path().string()};
    EXPECT_EQ(platform::UsableMemoryBytes(groups), std::min(physical, row.memory));
    EXPECT_EQ(platform::UsableProcessorCount(groups), std::min<uint64_t>(affinity, row.processors));
  }
}

TEST(ProcessLimitsTest, BudgetsOverOneCountShareItsLimit) {
  MemoryInUse process;
  MemoryBudget first(100, process);
  MemoryBudget second(100, process);
  BudgetShare a = first.TryTake(70);
  ASSERT_TRUE(a);
  EXPECT_FALSE(second.TryTake(31)) << "the other call's share counts";
  MemoryBudget part(50, second);  // a part of the second call, within it
  EXPECT_FALSE(part.TryTake(31)) << "within the call's budget";
  BudgetShare b = part.TryTake(30);
  EXPECT_TRUE(b);
  EXPECT_EQ(process.bytes(), 100u);
  // As many units as fit, and one even when none does.
  EXPECT_EQ(first.TakeUnits(10, 4).bytes(), 10u);
  EXPECT_EQ(process.peak(), 110u);
  b = BudgetShare();
  EXPECT_EQ(first.TakeUnits(10, 4).bytes(), 30u);
  a = BudgetShare();
  EXPECT_EQ(process.bytes(), 0u);
}

// Two packing calls at once on two threads: the first holds the encoders it
// took while the second runs, and the second gets what is left, so that
// together they never hold more than the limit; the bytes are those of a
// call alone.
TEST(ProcessLimitsTest, TwoCallsAtOnceShareOneBudget) {
  const uint64_t encoder = codec::SegmentLayout{}.EncoderMemory();
  constexpr unsigned kWorkers = 3;
  const uint64_t limit = (kWorkers + 1) * encoder;
  const ScratchFolder scratch;
  WriteFile(scratch / "first" / "a.txt", "first call\n");
  WriteFile(scratch / "second" / "b.txt", std::string(100000, 'b'));
  MemoryInUse process;
  MemoryBudget firstMemory(limit, process);
  MemoryBudget secondMemory(limit, process);
  const Settings firstSettings{kWorkers, &firstMemory};
  const Settings secondSettings{kWorkers, &secondMemory};

  std::promise<void> firstRunning;
  std::promise<void> secondDone;
  std::thread first([&] {
    ProgressRecorder progress([&](const Report&, size_t index) -> int32_t {
      if (index == 0) {
        firstRunning.set_value();
        WaitFor(secondDone.get_future(), "the second call");
      }
      return 0;
    });
    Vela::VelaZipHandler handler(firstSettings);
    handler.InstallCallback(&ProgressRecorder::Callback, progress.context());
    EXPECT_TRUE(handler.CompressFolder(U16((scratch / "first").string() + "/"), U16(scratch / "first.zip")));
  });
  WaitFor(firstRunning.get_future(), "the first call to run");
  EXPECT_EQ(process.bytes(), kWorkers * encoder) << "the first call holds its encoders";
  uint64_t heldDuringSecond = 0;
  {
    ProgressRecorder progress([&](const Report&, size_t) -> int32_t {
      heldDuringSecond = std::max(heldDuringSecond, process.bytes());
      return 0;
    });
    Vela::VelaZipHandler handler(secondSettings);
    handler.InstallCallback(&ProgressRecorder::Callback, progress.context());
    EXPECT_TRUE(handler.CompressFolder(U16((scratch / "second").string() + "/"), U16(scratch / "second.zip")));
  }
  secondDone.set_value();
  first.join();
  EXPECT_EQ(heldDuringSecond, limit) << "the second call took the one encoder left";
  EXPECT_LE(process.peak(), limit);
  EXPECT_EQ(process.bytes(), 0u);

  // Alone, with a budget too small for one encoder, a call still packs, the
  // same bytes.
  MemoryBudget tiny(1, process);
  Vela::VelaZipHandler alone(Settings{kWorkers, &tiny});
  EXPECT_TRUE(alone.CompressFolder(U16((scratch / "second").string() + "/"), U16(scratch / "alone.zip")));
  EXPECT_EQ(ReadFile(scratch / "alone.zip"), ReadFile(scratch / "second.zip"));
}

}  // namespace
}  // namespace velazip::testing
