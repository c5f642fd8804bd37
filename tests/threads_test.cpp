// The threads the host sees: every log call and every progress report of an
// operation comes on the thread that called it, however much work runs ahead
// on workers; and operations on several host threads at once each give their
// own whole result (the suite's ThreadSanitizer run checks them for races).
#include <gtest/gtest.h>
#include <stdarg.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/archive_builder.h"
#include "support/archive_contents.h"
#include "support/test_support.h"
#include "velazip/log_format.h"

namespace velazip::testing {
namespace {

using Tree = std::vector<std::pair<std::string, std::string>>;

struct LogCall {
  std::thread::id thread;
  int32_t level;
  std::string text;
};

std::mutex g_callsMutex;
std::vector<LogCall> g_calls;

void RecordCall(int32_t level, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                const char16_t* format, ...) {
  char text[8192];
  va_list args;
  va_start(args, format);
  velazipFormatLog(text, sizeof text, format, args);
  va_end(args);
  std::lock_guard lock(g_callsMutex);
  g_calls.push_back({std::this_thread::get_id(), level, text});
}

// Records every log call with the thread that made it, from any number of
// threads at once. Installed before any operation starts, as a host must.
class ThreadLogRecorder {
 public:
  ThreadLogRecorder() {
    Take();
    velazipSetLogger(&RecordCall, nullptr);
  }
  ~ThreadLogRecorder() { velazipSetLogger(nullptr, nullptr); }
  ThreadLogRecorder(const ThreadLogRecorder&) = delete;
  ThreadLogRecorder& operator=(const ThreadLogRecorder&) = delete;

  // The calls recorded since the last Take.
  std::vector<LogCall> Take() {
    std::lock_guard lock(g_callsMutex);
    return std::exchange(g_calls, {});
  }
};

// A tree of files of one block and of several (the plain writer deflates
// both ahead, the packed one encodes them ahead and its reader decodes them
// ahead), in two folders, with a file left out of plain archives and one
// that the tests make unreadable.
Tree MakeTree(const fs::path& root, uint32_t seed) {
  WriteFile(root / "a.txt", "alpha " + std::to_string(seed) + "\n");
  WriteFile(root / "big.bin", RandomBytes(150000, seed));
  WriteFile(root / "sub" / "c.txt", std::string(300000, static_cast<char>('a' + seed % 26)));
  WriteFile(root / "sub" / "d.bin", RandomBytes(70000, seed + 1));
  WriteFile(root / "sub" / "deeper" / "e.txt", "epsilon");
  WriteFile(root / "z.bin", RandomBytes(90000, seed + 2));
  WriteFile(root / ".dot", "left out in plain mode");
  WriteFile(root / "unreadable.txt", "never read");
  Tree tree = SnapshotTree(root);
  std::erase_if(tree, [](const auto& item) { return item.first == "unreadable.txt"; });
  return tree;
}

Tree PlainPart(Tree tree) {
  std::erase_if(tree, [](const auto& item) { return item.first.starts_with('.'); });
  return tree;
}

// Records the thread of every progress report.
class ReportThreads {
 public:
  ReportThreads()
      : recorder_([this](const Report&, size_t) {
          threads_.push_back(std::this_thread::get_id());
          return 0;
        }) {}
  ProgressRecorder* recorder() { return &recorder_; }
  const std::vector<std::thread::id>& threads() const { return threads_; }

 private:
  ProgressRecorder recorder_;
  std::vector<std::thread::id> threads_;
};

bool AnyAtLevel(const std::vector<LogCall>& calls, int32_t level) {
  return std::any_of(calls.begin(), calls.end(), [&](const LogCall& c) { return c.level == level; });
}

// Packs and unpacks in both modes with work running ahead, with lines of
// level 30 (the packed walk), level 50 (an unreadable file, a damaged entry
// that stops the unpacking while later entries are decoded ahead) and
// reports of every phase: each one reaches the host on its own thread.
TEST(ThreadsTest, EveryReportAndLineComesOnTheCallersThread) {
  const std::thread::id caller = std::this_thread::get_id();
  const auto expectOnCaller = [&](const std::vector<LogCall>& calls, const ReportThreads& reports) {
    EXPECT_FALSE(reports.threads().empty());
    for (const std::thread::id thread : reports.threads()) EXPECT_EQ(thread, caller) << "a progress report";
    for (const LogCall& call : calls) EXPECT_EQ(call.thread, caller) << call.text;
  };

  for (const int32_t mode : {kPlain, kPacked}) {
    SCOPED_TRACE(mode == kPlain ? "plain" : "packed");
    ScratchFolder scratch;
    MakeTree(scratch / "tree", 7);
    const fs::path archive = mode == kPlain ? scratch / "tree.zip" : scratch / "packed.zip";
    ThreadLogRecorder log;

    ReportThreads packing;
    {
      const ScopedUnreadableFile unreadable("unreadable.txt");
      EXPECT_EQ(Compress(scratch / "tree", archive, mode, packing.recorder()), 1);
    }
    const std::vector<LogCall> packingCalls = log.Take();
    expectOnCaller(packingCalls, packing);
    EXPECT_TRUE(AnyAtLevel(packingCalls, 50));
    EXPECT_EQ(AnyAtLevel(packingCalls, 30), mode == kPacked) << "the packed walk's trace lines";

    // A wrong CRC-32 on one entry: its data is read and checked ahead, the
    // failure is logged in its turn and ends the unpacking, while the
    // entries after it may be decoded ahead already.
    const auto entries = ReadArchive(archive);
    const auto damaged = std::find_if(entries.begin(), entries.end(),
                                      [](const ArchivedEntry& e) { return e.info.name.ends_with("sub/c.txt"); });
    ASSERT_NE(damaged, entries.end());
    std::string bytes = ReadFile(archive);
    PatchCrc(bytes, FindHeaders(bytes)[static_cast<size_t>(damaged - entries.begin())], 0x12345678);
    WriteFile(archive, bytes);

    ReportThreads unpacking;
    EXPECT_EQ(Decompress(archive, scratch / "out", mode, unpacking.recorder()), 1);
    const std::vector<LogCall> unpackingCalls = log.Take();
    expectOnCaller(unpackingCalls, unpacking);
    EXPECT_TRUE(AnyAtLevel(unpackingCalls, 50));
  }
}

// Four host threads pack and unpack trees of their own in both modes at
// once, through one log receiver installed before they start: each gets its
// whole tree back, and the lines about its tree, and no others, on its own
// thread.
TEST(ThreadsTest, OperationsOnSeveralHostThreadsAtOnceKeepApart) {
  constexpr int kHosts = 4;
  ScratchFolder scratch;
  std::vector<fs::path> roots;
  std::vector<Tree> trees;
  for (int host = 0; host < kHosts; ++host) {
    roots.push_back(scratch / ("host" + std::to_string(host)));
    trees.push_back(MakeTree(roots.back() / "tree", static_cast<uint32_t>(host)));
  }

  struct Outcome {
    std::thread::id thread;
    int32_t packedPlain = -1, unpackedPlain = -1, packedPacked = -1, unpackedPacked = -1;
    Tree plainTree, packedTree;
  };
  std::vector<Outcome> outcomes(kHosts);
  ThreadLogRecorder log;
  {
    const ScopedUnreadableFile unreadable("unreadable.txt");
    std::vector<std::thread> hosts;
    for (int host = 0; host < kHosts; ++host) {
      hosts.emplace_back([&root = roots[static_cast<size_t>(host)], &outcome = outcomes[static_cast<size_t>(host)]] {
        outcome.thread = std::this_thread::get_id();
        outcome.packedPlain = Compress(root / "tree", root / "ignored.zip", kPlain);
        outcome.unpackedPlain = Decompress(root / "tree.zip", root / "out-plain", kPlain);
        outcome.plainTree = SnapshotTree(root / "out-plain" / "tree");
        outcome.packedPacked = Compress(root / "tree", root / "packed.zip", kPacked);
        outcome.unpackedPacked = Decompress(root / "packed.zip", root / "out-packed", kPacked);
        outcome.packedTree = SnapshotTree(root / "out-packed");
      });
    }
    for (std::thread& host : hosts) host.join();
  }

  std::map<std::thread::id, size_t> hostOf;
  for (size_t host = 0; host < outcomes.size(); ++host) hostOf[outcomes[host].thread] = host;
  ASSERT_EQ(hostOf.size(), outcomes.size());
  std::vector<int> errorLines(kHosts, 0);
  for (const LogCall& call : log.Take()) {
    const auto host = hostOf.find(call.thread);
    ASSERT_NE(host, hostOf.end()) << "a line on another thread: " << call.text;
    EXPECT_NE(call.text.find(roots[host->second].string() + "/"), std::string::npos)
        << "host " << host->second << " got: " << call.text;
    if (call.level == 50) ++errorLines[host->second];
  }

  for (size_t host = 0; host < outcomes.size(); ++host) {
    SCOPED_TRACE("host " + std::to_string(host));
    const Outcome& outcome = outcomes[host];
    EXPECT_EQ(outcome.packedPlain, 1) << "the unreadable file is lost";
    EXPECT_EQ(outcome.unpackedPlain, 0);
    EXPECT_EQ(outcome.plainTree, PlainPart(trees[host]));
    EXPECT_EQ(outcome.packedPacked, 1) << "the unreadable file is lost";
    EXPECT_EQ(outcome.unpackedPacked, 0);
    EXPECT_EQ(outcome.packedTree, trees[host]);
    EXPECT_EQ(errorLines[host], 2) << "the unreadable file, once in each mode";
  }
}

}  // namespace
}  // namespace velazip::testing
