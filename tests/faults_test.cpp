// Packing and unpacking when the disk fills up, and packing when a source
// changes under the reader.
//
// A full disk is stood in for by a child process whose files cannot grow
// beyond a limit (RLIMIT_FSIZE, SIGXFSZ ignored): a write past it fails with
// EFBIG, whoever runs the tests. Changing sources are changed at a fixed
// point of the reading, from a progress report or from the file fault hook.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codec/lzma2_segment.h"
#include "platform/file.h"
#include "support/test_support.h"
#include "writer/source_encoding.h"

namespace velazip::testing {
namespace {

struct Route {
  const char* product;
  const char* component;
};
constexpr Route kPlainRoute{"KeelUtils", "ZipHandler"};
constexpr Route kPackedRoute{"VELAZIP", "VelazipHandler"};

const Route& RouteOf(int32_t mode) { return mode == kPacked ? kPackedRoute : kPlainRoute; }

// The level 50 lines whose text begins with prefix, each checked for its route.
std::vector<std::string> ErrorsBeginningWith(const LogRecorder& log, const std::string& prefix, const Route& route) {
  std::vector<std::string> found;
  for (const LoggedMessage& m : log.AtLevel(50)) {
    if (m.text.rfind(prefix, 0) != 0) continue;
    EXPECT_EQ(m.product, route.product) << m.text;
    EXPECT_EQ(m.component, route.component) << m.text;
    found.push_back(m.text);
  }
  return found;
}

constexpr uint64_t kLimit = 256 << 10;

struct FullDiskRow {
  const char* name;
  int32_t mode;
  std::vector<std::pair<std::string, size_t>> files;  // incompressible, of these sizes
  bool temporaryFails;                                // true: a temporary file is what does not fit
};

// Sized so that the limit is met where each row means it to be: a plain
// archive of one large file; a packed archive of files whose temporary files
// each fit; a packed file whose temporary file does not, beside a small one:
// a temporary folder that cannot take one file's encoding cannot take the
// next one's either, so the pack ends there as when the archive is full.
const FullDiskRow kFullDiskRows[] = {
    {"plain archive", kPlain, {{"big", 600000}}, false},
    {"packed archive", kPacked, {{"a", 100000}, {"b", 100000}, {"c", 100000}, {"d", 100000}}, false},
    {"packed temporary file", kPacked, {{"big", 400000}, {"small", 500}}, true},
};

TEST(FullDisk, PackingFailsSaysWhyAndLeavesNoPartialArchive) {
  for (const FullDiskRow& row : kFullDiskRows) {
    SCOPED_TRACE(row.name);
    InChildProcess([&] {
      const ScratchFolder scratch;
      const fs::path in = scratch / "in";
      uint32_t seed = 1;
      for (const auto& [name, size] : row.files) WriteFile(in / name, RandomBytes(size, seed++));
      const fs::path temporary = scratch / "tmp";
      fs::create_directories(temporary);
      const ScopedEnvironmentVariable tmpdir("TMPDIR", temporary.string());
      const fs::path archive = row.mode == kPacked ? scratch / "a.vz" : scratch / "in.zip";
      const LogRecorder log;

      ASSERT_TRUE(LimitFileSizes(kLimit));
      EXPECT_EQ(Compress(in, archive, row.mode), 1);

      const Route& route = RouteOf(row.mode);
      if (row.temporaryFails) {
        EXPECT_EQ(ErrorsBeginningWith(log, "", route),
                  std::vector<std::string>{"Cannot write a temporary file in '" + temporary.string() +
                                           "/', so the archive '" + archive.string() +
                                           "' is left as it was: Error 27 File too large"});
      } else {
        const auto lines = ErrorsBeginningWith(log, "Failed to write the archive", route);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind(
                      "Failed to write the archive '" + archive.string() + "', which is left as it was: Error ", 0),
                  0u)
            << lines[0];
      }
      EXPECT_FALSE(fs::exists(archive));
      EXPECT_TRUE(fs::is_empty(temporary));
    });
  }
}

TEST(FullDisk, UnpackingFailsAndSaysWhy) {
  const Route kReaderRoutes[] = {{"KeelUtils", "UnzipHandler"}, {"VELAZIP", "VelaUnzipHandler"}};
  for (const int32_t mode : {kPlain, kPacked}) {
    SCOPED_TRACE(mode);
    const ScratchFolder scratch;
    const fs::path in = scratch / "in";
    WriteFile(in / "big", RandomBytes(600000, 3));
    const fs::path archive = scratch / "a.zip";
    ASSERT_EQ(Compress(in, archive, mode), 0);
    const fs::path packed = mode == kPacked ? archive : scratch / "in.zip";
    InChildProcess([&] {
      const fs::path out = scratch / "out";
      const LogRecorder log;
      ASSERT_TRUE(LimitFileSizes(kLimit));
      EXPECT_EQ(Decompress(packed, out, mode), 1);
      const fs::path folder = mode == kPacked ? out : out / "in";
      EXPECT_EQ(ErrorsBeginningWith(log, "Cannot write into the folder", kReaderRoutes[mode]),
                std::vector<std::string>{"Cannot write into the folder '" + folder.string() +
                                         "', so the extraction stops: Error 27 File too large"});
      EXPECT_EQ(log.AtLevel(50).size(), 1u);
      EXPECT_TRUE(fs::is_empty(folder));  // nothing of the file that did not fit
    });
  }
}

// ---------------------------------------------------------------- sources that change

// The source the fault hook changes, and when: before the read of this many
// bytes that comes after `readsBefore` such reads.
fs::path g_changing;
size_t g_readSize = 0;
std::atomic<int> g_readsBefore{0};

bool ShrinkAtTheChosenRead(platform::FileOperation operation, size_t size, int*) {
  if (operation == platform::FileOperation::Read && size == g_readSize && g_readsBefore-- == 0) {
    fs::resize_file(g_changing, 1000);
  }
  return false;
}

// The pieces of the changing source that jobs have read ahead of its turn.
std::atomic<uint64_t> g_piecesReadAhead{0};

CallProbes NotingReadAhead() {
  CallProbes probes;
  probes.pieceRead = [](void*, const std::u16string& path, uint64_t) {
    if (path == U16(g_changing)) ++g_piecesReadAhead;
  };
  return probes;
}

// The file fault hook, and the note of which file was read ahead.
class FaultHookScope {
 public:
  explicit FaultHookScope(FileFaultHook hook) : faults_(hook), probes_(NotingReadAhead()) {}
  FaultHookScope(const FaultHookScope&) = delete;
  FaultHookScope& operator=(const FaultHookScope&) = delete;

 private:
  FaultHookGuard faults_;
  ScopedProbes probes_;
};

enum class Change { ShrinkAtFirstBlockReport, RemoveAtFirstBlockReport, ShrinkAtARead };

struct ChangingSourceRow {
  const char* name;
  int32_t mode;
  size_t size;
  Change change;
  size_t readSize;    // ShrinkAtARead: the reads counted
  int readsBefore;    // ShrinkAtARead: how many of them come first
  size_t entryBytes;  // what the entry then holds: the first bytes of the source
};

// The entry holds the first bytes of the source, as many as its parts (read
// on several threads, ahead of the writer) had read when it changed.
constexpr size_t kAsFarAsRead = 0;

constexpr size_t kDeflatedInTurn = (size_t{16} << 20) + 4096;  // beyond what is deflated ahead

const ChangingSourceRow kChangingSourceRows[] = {
    // Read in parts of 1 MiB, a few ahead of the entry being written.
    {"plain, in turn, shrinks", kPlain, kDeflatedInTurn, Change::ShrinkAtFirstBlockReport, 0, 0, kAsFarAsRead},
    {"plain, in turn, removed", kPlain, kDeflatedInTurn, Change::RemoveAtFirstBlockReport, 0, 0, kAsFarAsRead},
    // 1,000,000 bytes (one part, read ahead, then read again in its turn)
    // shrinking to 1,000 after three blocks of 64 KiB.
    {"plain, ahead, shrinks", kPlain, 1000000, Change::ShrinkAtARead, 65536, 3, 196608},
    // The encoder takes its input in pieces of kCancelCheckBytes; a file this
    // small is one segment, so the second piece read in its turn is the one.
    {"packed, shrinks", kPacked, 500000, Change::ShrinkAtARead, codec::kCancelCheckBytes, 1, codec::kCancelCheckBytes},
};

TEST(ChangingSource, IsNamedFailsTheWholeAndKeepsWhatWasRead) {
  for (const ChangingSourceRow& row : kChangingSourceRows) {
    SCOPED_TRACE(row.name);
    const ScratchFolder scratch;
    const fs::path in = scratch / "in";
    const fs::path source = in / "big";
    const std::string content = RandomBytes(row.size, 7);
    WriteFile(source, content);
    const fs::path archive = row.mode == kPacked ? scratch / "a.vz" : scratch / "in.zip";
    // Plain: the one part; packed: each segment, or the file as one piece.
    const uint64_t piecesAhead =
        row.mode == kPacked ? std::max<uint64_t>(1, codec::SegmentLayout{}.SegmentCount(row.size)) : 1;

    bool changed = false;
    ProgressRecorder progress([&](const Report& r, size_t) {
      // A file read ahead of its first report that changes before the answer
      // is read again in its turn: the chosen read must be one of that
      // reading, after the answer. So every piece read ahead is waited for
      // (a read of one still running would be counted), the reading is made
      // stale by another modification time, and only then is the shrink armed.
      if (r.phase == 1 && row.change == Change::ShrinkAtARead) {
        WaitUntil([&] { return g_piecesReadAhead >= piecesAhead; }, "the pieces read ahead");
        fs::last_write_time(source, fs::last_write_time(source) - std::chrono::hours(24));
        g_readsBefore = row.readsBefore;
      }
      if (r.phase == 2 && !changed && row.change != Change::ShrinkAtARead) {
        changed = true;
        if (row.change == Change::ShrinkAtFirstBlockReport) fs::resize_file(source, 1000);
        if (row.change == Change::RemoveAtFirstBlockReport) fs::remove(source);
      }
      return 0;
    });
    g_changing = source;
    g_readSize = row.readSize;
    g_readsBefore = -1;
    g_piecesReadAhead = 0;
    int32_t result;
    const LogRecorder log;
    {
      const FaultHookScope hook(&ShrinkAtTheChosenRead);
      result = Compress(in, archive, row.mode, &progress);
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(
        ErrorsBeginningWith(log, "", RouteOf(row.mode)),
        std::vector<std::string>{"Cannot add '" + source.string() + "' whole: it changed while it was being read"});

    // The entry is consistent: it unpacks, its CRC-32 and sizes agree, and it
    // holds exactly the bytes that were read.
    const ScratchFolder out;
    EXPECT_EQ(Decompress(archive, out.path(), row.mode), 0);
    const auto tree = SnapshotTree(out.path());
    ASSERT_EQ(tree.size(), row.mode == kPacked ? 1u : 2u);  // plain: in/ and in/big
    const std::string& held = tree.back().second;
    const size_t expected = row.entryBytes == kAsFarAsRead ? held.size() : row.entryBytes;
    EXPECT_TRUE(expected <= content.size() && held == content.substr(0, expected))
        << tree.back().first << " holds " << held.size() << " bytes";
  }
}

// ------------------------------------------------- faults of calls at once

// The calls meet here: each one's first fault waits until every call has
// struck its own, so that all of them run at once when their faults strike.
class Meeting {
 public:
  explicit Meeting(unsigned calls) : left_(calls) {}
  void ArriveAndWait() {
    std::unique_lock lock(mutex_);
    if (--left_ == 0) met_.notify_all();
    EXPECT_TRUE(met_.wait_for(lock, kHangBound, [&] { return left_ == 0; })) << "the other calls never struck";
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(met_.wait_for(lock, kHangBound, [&] { return left_ == 0; })) << "the calls never all struck";
  }

 private:
  std::mutex mutex_;
  std::condition_variable met_;
  unsigned left_;
};

// One call's faults: the hooks, and the meeting at the first that strikes.
class MeetingFaults final : public platform::FileFaults {
 public:
  MeetingFaults(Meeting& meeting, FileFaultHook files, OpenFaultHook opens)
      : meeting_(meeting), files_(files), opens_(opens) {}
  bool FailsOpen(const std::u16string& path, platform::FileAccess access, int* errorCode) const override {
    return opens_ != nullptr && opens_(path, access, errorCode) && Met();
  }
  bool Fails(platform::FileOperation operation, size_t size, int* errorCode) const override {
    return files_ != nullptr && files_(operation, size, errorCode) && Met();
  }

 private:
  bool Met() const {
    std::call_once(met_, [&] { meeting_.ArriveAndWait(); });
    return true;
  }
  Meeting& meeting_;
  FileFaultHook files_;
  OpenFaultHook opens_;
  mutable std::once_flag met_;
};

bool RefuseOpeningSecondTxt(const std::u16string& path, platform::FileAccess access, int*) {
  return access == platform::FileAccess::Read && path.ends_with(u"/second.txt");
}

// Calls running at once on threads of their own each carry their own faults:
// each reports its own failure, on its own route, and none of another's; a
// call beside them without faults packs its tree whole.
TEST(FaultsOfCallsAtOnce, EachCallReportsItsOwnFaultsAndNoneOfTheOthers) {
  const ScratchFolder scratch;
  const ScopedWorkerCount workers(2);
  const auto treeOf = [&](const char* name) { return scratch / name; };
  struct Call {
    const char* name;
    int32_t mode;
    FileFaultHook files;
    OpenFaultHook opens;
    std::vector<std::string> lines;     // its level-50 lines, "@" standing for its tree
    std::vector<std::string> unpacked;  // the files its archive holds; none: no archive is left
  };
  Call calls[] = {
      // Every read of its sources fails.
      {"reads",
       kPacked,
       &FailEveryRead,
       nullptr,
       {"Failed to compress file '@/first.bin': Error 5 Input/output error",
        "Failed to compress file '@/second.txt': Error 5 Input/output error"},
       {}},
      // Every write of its archive fails.
      {"writes",
       kPlain,
       &FailEveryWrite,
       nullptr,
       {"Failed to write the archive '@.zip', which is left as it was: Error 28 No space left on device"},
       {}},
      // One source cannot be opened.
      {"opens",
       kPlain,
       nullptr,
       &RefuseOpeningSecondTxt,
       {"Cannot open file '@/second.txt' for reading: Error 13 Permission denied"},
       {"opens/first.bin"}},
      // No faults at all.
      {"clean", kPacked, nullptr, nullptr, {}, {"first.bin", "second.txt"}},
  };
  constexpr size_t kFaulted = 3;
  Meeting meeting(kFaulted);
  std::vector<std::unique_ptr<MeetingFaults>> faults;
  for (const Call& call : calls) {
    WriteFile(treeOf(call.name) / "first.bin", RandomBytes(300000, 3));
    WriteFile(treeOf(call.name) / "second.txt", "second\n");
    faults.push_back(std::make_unique<MeetingFaults>(meeting, call.files, call.opens));
  }
  const auto archiveOf = [&](const Call& call) {
    return scratch / (std::string(call.name) + (call.mode == kPacked ? ".vz" : ".zip"));
  };
  // The call without faults is held at its first file until all the others
  // have struck, so that it runs while they do.
  ProgressRecorder held([&](const Report& r, size_t index) {
    if (r.phase == VELAZIP_PHASE_START && index == 0) meeting.Wait();
    return 0;
  });
  const LogRecorder log;
  std::vector<int32_t> results(std::size(calls), -1);
  {
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < std::size(calls); ++i) {
      threads.emplace_back([&, i] {
        const Call& call = calls[i];
        const CallSeams seams{i < kFaulted ? faults[i].get() : nullptr, {}};
        results[i] = CompressWith(seams, treeOf(call.name), archiveOf(call), call.mode, i < kFaulted ? nullptr : &held);
      });
    }
  }
  const std::vector<LoggedMessage> errors = log.AtLevel(50);
  size_t claimed = 0;
  for (size_t i = 0; i < std::size(calls); ++i) {
    const Call& call = calls[i];
    SCOPED_TRACE(call.name);
    EXPECT_EQ(results[i], i < kFaulted ? 1 : 0);
    const std::string tree = treeOf(call.name).string();
    std::vector<std::string> own;
    for (const LoggedMessage& m : errors) {
      if (m.text.find(tree + "/") == std::string::npos && m.text.find(archiveOf(call).string()) == std::string::npos) {
        continue;
      }
      EXPECT_EQ(m.product, RouteOf(call.mode).product) << m.text;
      own.push_back(m.text);
    }
    std::vector<std::string> expected;
    for (std::string line : call.lines) expected.push_back(line.replace(line.find('@'), 1, tree));
    std::sort(own.begin(), own.end());
    EXPECT_EQ(own, expected);
    claimed += own.size();

    if (call.unpacked.empty()) {
      if (call.mode == kPlain) {
        EXPECT_FALSE(fs::exists(archiveOf(call)));
      }
      continue;
    }
    const ScratchFolder out;
    EXPECT_EQ(Decompress(archiveOf(call), out.path(), call.mode), 0);
    std::vector<std::string> names;
    for (const auto& [name, content] : FilesOf(SnapshotTree(out.path()))) names.push_back(name);
    EXPECT_EQ(names, call.unpacked);
  }
  EXPECT_EQ(claimed, errors.size()) << "a line no call's faults account for";
}

}  // namespace
}  // namespace velazip::testing
