// Packing trees as they are found in real use: special files in the tree or
// swapped in for a file after the walk saw it, a folder to pack that is not
// there, the same names on different file systems and in different orders,
// and a temporary folder that cannot take the packed mode's encodings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "support/test_support.h"

namespace velazip::testing {
namespace {

struct ModeRow {
  const char* name;
  int32_t mode;
};
const ModeRow kModes[] = {{"plain", kPlain}, {"packed", kPacked}};

fs::path ArchiveFor(const fs::path& scratch, int32_t mode) {
  return mode == kPacked ? scratch / "a.vz" : scratch / "in.zip";
}

// A hang here would be one for ever: the alarm ends the test run instead.
class HangGuard {
 public:
  HangGuard() { ::alarm(60); }
  ~HangGuard() { ::alarm(0); }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;
};

std::vector<std::string> TextsAt(const LogRecorder& log, int32_t level) {
  std::vector<std::string> texts;
  for (const LoggedMessage& m : log.AtLevel(level)) texts.push_back(m.text);
  return texts;
}

bool MakeSocket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (fd < 0 || text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// ---------------------------------------------------------------- special files in the tree

struct SpecialRow {
  const char* name;
  const char* kind;  // as the line names it
  bool (*make)(const fs::path& at, const fs::path& scratch);
};
const SpecialRow kSpecialRows[] = {
    {"FIFO", "a FIFO", [](const fs::path& at, const fs::path&) { return ::mkfifo(at.c_str(), 0600) == 0; }},
    {"socket", "a socket", [](const fs::path& at, const fs::path&) { return MakeSocket(at); }},
    {"link to /dev/zero", "a character device",
     [](const fs::path& at, const fs::path&) { return ::symlink("/dev/zero", at.c_str()) == 0; }},
    {"link to a FIFO", "a FIFO",
     [](const fs::path& at, const fs::path& scratch) {
       return ::mkfifo((scratch / "fifo").c_str(), 0600) == 0 && ::symlink((scratch / "fifo").c_str(), at.c_str()) == 0;
     }},
};

TEST(SpecialFiles, TheWalkLeavesThemOutWithAWarningEach) {
  for (const ModeRow& mode : kModes) {
    for (const SpecialRow& row : kSpecialRows) {
      SCOPED_TRACE(std::string(mode.name) + ", " + row.name);
      const ScratchFolder scratch;
      const fs::path in = scratch / "in";
      WriteFile(in / "a.txt", "a");
      WriteFile(in / "z.txt", "z");
      const fs::path special = in / "special";
      ASSERT_TRUE(row.make(special, scratch.path()));
      const LogRecorder log;
      const HangGuard guard;
      EXPECT_EQ(Compress(in, ArchiveFor(scratch.path(), mode.mode), mode.mode), 0);
      EXPECT_EQ(TextsAt(log, 40), std::vector<std::string>{"Leaving out '" + special.string() + "': it is " + row.kind +
                                                           ", not a regular file"});
      EXPECT_TRUE(log.AtLevel(50).empty());
      const ScratchFolder out;
      ASSERT_EQ(Decompress(ArchiveFor(scratch.path(), mode.mode), out.path(), mode.mode), 0);
      const fs::path unpacked = mode.mode == kPacked ? out.path() : out / "in";
      EXPECT_EQ(FilesOf(SnapshotTree(unpacked)),
                (std::vector<std::pair<std::string, std::string>>{{"a.txt", "a"}, {"z.txt", "z"}}));
    }
  }
}

// ---------------------------------------------------------------- swapped in after the walk

// The file the open hook swaps for a special file when it is first opened,
// after the walk has seen it as a regular file.
fs::path g_swapped;
const SpecialRow* g_swapRow = nullptr;
fs::path g_swapScratch;
std::atomic<bool> g_swappedYet{false};

bool SwapAtOpen(const std::u16string& path, platform::FileAccess, int*) {
  if (path == U16(g_swapped) && !g_swappedYet.exchange(true)) {
    fs::remove(g_swapped);
    g_swapRow->make(g_swapped, g_swapScratch);
  }
  return false;  // the open goes ahead, on what is there now
}

TEST(SpecialFiles, AFileSwappedForOneAfterTheWalkIsLostAndSaidSo) {
  const SpecialRow* const swaps[] = {&kSpecialRows[0], &kSpecialRows[2]};  // a FIFO, a link to /dev/zero
  for (const ModeRow& mode : kModes) {
    for (const SpecialRow* row : swaps) {
      SCOPED_TRACE(std::string(mode.name) + ", " + row->name);
      const ScratchFolder scratch;
      const fs::path in = scratch / "in";
      WriteFile(in / "a.txt", "a");
      WriteFile(in / "victim", RandomBytes(100000));
      g_swapped = in / "victim";
      g_swapRow = row;
      g_swapScratch = scratch.path();
      g_swappedYet = false;
      const LogRecorder log;
      int32_t result = -1;
      const auto began = std::chrono::steady_clock::now();
      {
        const HangGuard guard;
        const FaultHookGuard hook(&SwapAtOpen);
        result = Compress(in, ArchiveFor(scratch.path(), mode.mode), mode.mode);
      }
      // Not a measure of speed: without the fix this waits for ever.
      EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
      EXPECT_TRUE(g_swappedYet);
      EXPECT_EQ(result, 1);
      EXPECT_EQ(TextsAt(log, 50), std::vector<std::string>{"Cannot add '" + g_swapped.string() +
                                                           "': it is no longer a regular file but " + row->kind});
      const ScratchFolder out;
      ASSERT_EQ(Decompress(ArchiveFor(scratch.path(), mode.mode), out.path(), mode.mode), 0);
      const fs::path unpacked = mode.mode == kPacked ? out.path() : out / "in";
      EXPECT_EQ(FilesOf(SnapshotTree(unpacked)), (std::vector<std::pair<std::string, std::string>>{{"a.txt", "a"}}));
    }
  }
}

// ---------------------------------------------------------------- the folder to pack

TEST(FolderToPack, ThatIsMissingOrNotAFolderFailsAndLeavesAnOldArchive) {
  struct Row {
    const char* name;
    bool makeFile;  // a regular file stands at the folder's path
    const char* reason;
  };
  const Row rows[] = {{"missing", false, "Error 2 No such file or directory"},
                      {"a regular file", true, "Error 20 Not a directory"}};
  for (const ModeRow& mode : kModes) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(mode.name) + ", " + row.name);
      const ScratchFolder scratch;
      const fs::path in = scratch / "in";
      const fs::path archive = ArchiveFor(scratch.path(), mode.mode);
      WriteFile(archive, "an archive of before");
      if (row.makeFile) WriteFile(in, "not a folder");
      const LogRecorder log;
      EXPECT_EQ(Compress(in, archive, mode.mode), 1);
      const std::string shown = mode.mode == kPacked ? in.string() + "/" : in.string();
      EXPECT_EQ(TextsAt(log, 50),
                std::vector<std::string>{"Cannot pack the folder '" + shown + "': " + std::string(row.reason)});
      EXPECT_EQ(ReadFile(archive), "an archive of before");
      for (const auto& item : fs::directory_iterator(scratch.path())) {
        EXPECT_EQ(item.path().filename().string().find(".velazip-partial-"), std::string::npos) << item.path();
      }
    }
  }
}

// ---------------------------------------------------------------- one tree, one archive

// The same names, made in two orders on two file systems where there are
// two (tmpfs beside the scratch folder's), give byte-identical archives at
// any worker count: each folder's items are walked in the byte order of
// their names.
TEST(WalkOrder, TheSameTreeGivesTheSameArchiveOnAnyFileSystem) {
  const char* const names[] = {"b", "A", "a", "_x", "10", "9", "\xc3\xa9t\xc3\xa9", "Zed", ".hidden", "sub"};
  const fs::path shm = "/dev/shm";
  const bool haveTmpfs = fs::is_directory(shm) && ::access(shm.c_str(), W_OK) == 0;
  for (const ModeRow& mode : kModes) {
    SCOPED_TRACE(mode.name);
    std::vector<std::string> archives;
    const ScratchFolder here;
    std::optional<ScopedEnvironmentVariable> onTmpfs;
    if (haveTmpfs) onTmpfs.emplace("TMPDIR", shm.string());
    const ScratchFolder there;
    onTmpfs.reset();
    int round = 0;
    for (const ScratchFolder* scratch : {&here, &there}) {
      for (const unsigned workers : {1u, 4u}) {
        const fs::path in = *scratch / ("in" + std::to_string(round));
        const fs::path tree = in / "in";  // plain entry names begin with the folder's name
        std::vector<std::string> order(std::begin(names), std::end(names));
        if (round % 2 == 1) std::reverse(order.begin(), order.end());
        for (const std::string& name : order) {
          const fs::path item = name == "sub" ? tree / name / "inner" : tree / name;
          WriteFile(item, "content of " + name);
          fs::last_write_time(item, fs::file_time_type(std::chrono::hours(24 * 365 * 50)));
        }
        fs::last_write_time(tree / "sub", fs::file_time_type(std::chrono::hours(24 * 365 * 50)));
        fs::last_write_time(tree, fs::file_time_type(std::chrono::hours(24 * 365 * 50)));
        const ScopedWorkerCount count(workers);
        const fs::path archive = mode.mode == kPacked ? in / "a.vz" : in / "in.zip";
        ASSERT_EQ(Compress(tree, archive, mode.mode), 0);
        archives.push_back(ReadFile(archive));
        ++round;
      }
    }
    for (size_t i = 1; i < archives.size(); ++i) EXPECT_TRUE(archives[i] == archives[0]) << "archive " << i;
  }
}

// ---------------------------------------------------------------- the temporary folder

// Packed mode encodes into temporary files: a temporary folder that takes
// none ends the pack at its first file, in one line that names the folder,
// and the archive of before stays.
TEST(TemporaryFolder, ThatTakesNothingEndsThePackAndKeepsTheOldArchive) {
  const ScratchFolder scratch;
  const fs::path in = scratch / "in";
  for (int i = 0; i < 5; ++i) WriteFile(in / ("f" + std::to_string(i)), RandomBytes(20000, i + 1));
  const fs::path archive = scratch / "a.vz";
  WriteFile(in / "old.txt", "old");
  ASSERT_EQ(Compress(in, archive, kPacked), 0);
  const std::string old = ReadFile(archive);
  const fs::path tmp = scratch / "tmp";
  fs::create_directories(tmp);
  const ScopedEnvironmentVariable tmpdir("TMPDIR", tmp.string());
  const LogRecorder log;
  {
    // What a full temporary folder gives: every file made there fails.
    const FaultHookGuard full(+[](const std::u16string& path, platform::FileAccess, int* error) {
      if (path.rfind(u"/tmp/") == path.size() - 5) *error = ENOSPC;
      return path.rfind(u"/tmp/") == path.size() - 5;
    });
    EXPECT_EQ(Compress(in, archive, kPacked), 1);
  }
  EXPECT_EQ(TextsAt(log, 50),
            std::vector<std::string>{"Cannot write a temporary file in '" + tmp.string() + "/', so the archive '" +
                                     archive.string() + "' is left as it was: Error 28 No space left on device"});
  EXPECT_TRUE(ReadFile(archive) == old);
  EXPECT_TRUE(fs::is_empty(tmp));
}

// ---------------------------------------------------------------- refusals

// An archive that cannot be made or replaced is said with the system's
// reason in both modes (the packed writer adds its own line after it), and
// what was at the path stays.
TEST(ArchiveRefused, EveryRefusalSaysWhy) {
  struct Row {
    const char* name;
    const char* reason;
    // Makes what stands in the way; the archive path it refuses, below scratch.
    fs::path (*arrange)(const fs::path& scratch, int32_t mode, std::optional<platform::File>& holder);
  };
  const Row rows[] = {
      {"a folder that does not exist", "Error 2 No such file or directory",
       [](const fs::path& scratch, int32_t mode, std::optional<platform::File>&) {
         // Plain mode writes beside the folder it packs: that folder's parent.
         return mode == kPacked ? scratch / "missing" / "a.vz" : scratch / "missing" / "in.zip";
       }},
      {"a folder at the path", "Error 21 Is a directory",
       [](const fs::path& scratch, int32_t mode, std::optional<platform::File>&) {
         const fs::path path = ArchiveFor(scratch, mode);
         fs::create_directories(path / "inside");
         return path;
       }},
      {"an archive another writer holds", "Error 11 Resource temporarily unavailable",
       [](const fs::path& scratch, int32_t mode, std::optional<platform::File>& holder) {
         const fs::path path = ArchiveFor(scratch, mode);
         WriteFile(path, "held");
         holder = platform::File::Open(U16(path), platform::FileAccess::Write, platform::FileCreation::OpenExisting);
         return path;
       }},
  };
  for (const ModeRow& mode : kModes) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(mode.name) + ", " + row.name);
      const ScratchFolder scratch;
      std::optional<platform::File> holder;
      const fs::path archive = row.arrange(scratch.path(), mode.mode, holder);
      const fs::path in = archive.parent_path() / "in";
      if (fs::is_directory(archive.parent_path())) WriteFile(in / "a.txt", "a");
      const LogRecorder log;
      EXPECT_EQ(Compress(in, archive, mode.mode), 1);
      std::vector<std::string> expected{"Cannot create the archive '" + archive.string() + "': " + row.reason};
      if (mode.mode == kPacked) expected.push_back("opening zip " + archive.string() + " failed ");
      EXPECT_EQ(TextsAt(log, 50), expected);
    }
  }
}

// An encoder that finds no memory would find none for the files after it
// either: the pack ends there, in one line, and the archive of before stays.
TEST(TemporaryFolder, AnEncoderWithoutMemoryEndsThePackAndKeepsTheOldArchive) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators do not fail as the system's does";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunAndExit([] {
                const ScratchFolder scratch;
                const fs::path in = scratch / "in";
                for (int i = 0; i < 3; ++i) WriteFile(in / ("f" + std::to_string(i)), RandomBytes(4 << 20, i + 1));
                const fs::path archive = scratch / "a.vz";
                WriteFile(archive, "an archive of before");
                const ScopedWorkerCount one(1);
                const LogRecorder log;
                // Room for a worker and the files' buffers, not for an encoder's match finder.
                ASSERT_TRUE(LimitAddressSpace(size_t{16} << 20));
                EXPECT_EQ(Compress(in, archive, kPacked), 1);
                // Which file meets it first depends on what the others left free.
                const std::vector<std::string> lines = TextsAt(log, 50);
                ASSERT_EQ(lines.size(), 1u);
                EXPECT_EQ(lines[0].rfind("Not enough memory to compress '" + (in / "f").string(), 0), 0u) << lines[0];
                EXPECT_TRUE(lines[0].ends_with("', so the archive '" + archive.string() +
                                               "' is left as it was: Error 12 Cannot allocate memory"))
                    << lines[0];
                EXPECT_EQ(ReadFile(archive), "an archive of before");
              }),
              ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
}  // namespace velazip::testing
