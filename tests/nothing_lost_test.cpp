// Packing and unpacking lose no file without saying so: every file the walk
// meets is in the archive with its bytes, or is named in a level-50 line and
// fails the result; names that are not UTF-8 keep their bytes both ways; a
// relative folder packs the folder it names; read-only entries come back
// read-only with their dates; and the work done ahead on other threads shows
// the caller exactly what a sequential walk would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/archive_contents.h"
#include "support/test_support.h"
#include "util/work_ahead_pool.h"

namespace velazip::testing {
namespace {

using Tree = std::vector<std::pair<std::string, std::string>>;

constexpr uint32_t kFlagUtf8Names = 0x800;

// An exclusive flock on a file through a descriptor of its own, as another
// program holding the file would have it.
class ForeignLock {
 public:
  explicit ForeignLock(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~ForeignLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  ForeignLock(const ForeignLock&) = delete;
  ForeignLock& operator=(const ForeignLock&) = delete;
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

Tree Without(Tree tree, const std::function<bool(const std::string&)>& leftOut) {
  std::erase_if(tree, [&](const auto& item) { return leftOut(item.first); });
  return tree;
}

// Sorted entry names an archive of the tree must hold: packed names are
// relative and folders have entries; plain names begin with the folder's
// name and only files have entries.
std::vector<std::string> EntryNames(const Tree& tree, int32_t mode, const std::string& folderName) {
  std::vector<std::string> names;
  for (const auto& [name, content] : tree) {
    if (mode == kPacked)
      names.push_back(name);
    else if (name.back() != '/')
      names.push_back(folderName + "/" + name);
  }
  return names;
}

// The log lines, at level 50, that mention a path.
std::vector<LoggedMessage> ErrorsNaming(const LogRecorder& log, const std::string& path) {
  std::vector<LoggedMessage> found;
  for (const auto& m : log.AtLevel(50)) {
    if (m.text.find(path) != std::string::npos) found.push_back(m);
  }
  return found;
}

// What the caller saw of one operation: every report, then every log line.
std::string Transcript(const ProgressRecorder& progress, const LogRecorder& log) {
  std::string text;
  for (const auto& r : progress.reports()) {
    text += std::to_string(r.phase) + ":" + std::to_string(r.byteCount) + " " + r.path + "\n";
  }
  for (const auto& m : log.messages()) text += std::to_string(m.level) + " " + m.text + "\n";
  return text;
}

time_t LocalSeconds(int year, int month, int day, int hour, int minute, int second) {
  struct tm local {};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return ::mktime(&local);
}

void SetModificationTime(const fs::path& path, time_t seconds) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// ---------------------------------------------------------------- the walk

// Besides plain files, every kind of item a walk meets: links to a file and
// to a folder, a hard-linked pair, a file another program holds locked, a
// name that is not UTF-8, a file that cannot be read and a dangling link.
TEST(NothingLostWalk, EveryFileIsPackedWholeOrNamedWithItsReason) {
  ScratchFolder scratch;
  const fs::path source = scratch / "src";
  WriteFile(source / "a.txt", "alpha\n");
  WriteFile(source / "big.bin", RandomBytes(150000));
  WriteFile(source / "sub" / "c.txt", "gamma\n");
  WriteFile(source / "sub" / "d.bin", RandomBytes(70000, 2));
  WriteFile(source / ".dot", "left out in plain mode");
  WriteFile(source / "h1", "one inode, two names");
  fs::create_hard_link(source / "h1", source / "h2");
  WriteFile(source / "locked.txt", "held by another program");
  WriteFile(source / "bad\xFFname.txt", "a name that is not UTF-8");
  WriteFile(source / "unreadable.txt", "never read");
  fs::create_symlink("a.txt", source / "link-to-a");
  fs::create_directory_symlink("sub", source / "dirlink");
  fs::create_symlink(scratch / "nowhere", source / "gone");

  const Tree readable = Without(SnapshotTree(source, true), [](const std::string& n) { return n == "unreadable.txt"; });
  const struct Failure {
    fs::path path;
    const char* reason;
  } failures[] = {{source / "unreadable.txt", "Permission denied"}, {source / "gone", "No such file or directory"}};

  const struct Case {
    int32_t mode;
    unsigned workers;  // 0: the machine's default
    int runs;          // more than one where scheduling may differ
  } cases[] = {{kPlain, 1, 1}, {kPlain, 0, 3}, {kPacked, 1, 1}, {kPacked, 0, 3}};
  std::map<int32_t, std::pair<std::string, std::string>> firstArchiveAndTranscript;
  for (const auto& c : cases) {
    const ScopedWorkerCount workers(c.workers);
    const Tree expected =
        c.mode == kPacked ? readable : Without(readable, [](const std::string& n) { return n.starts_with('.'); });
    const fs::path archive = c.mode == kPlain ? scratch / "src.zip" : scratch / "packed.zip";
    for (int run = 0; run < c.runs; ++run) {
      SCOPED_TRACE("mode " + std::to_string(c.mode) + ", workers " + std::to_string(c.workers) + ", run " +
                   std::to_string(run));
      const LogRecorder log;
      ProgressRecorder progress;
      int32_t result;
      {
        const ScopedUnreadableFile unreadable("unreadable.txt");
        const ForeignLock lock(source / "locked.txt");
        ASSERT_TRUE(lock.held());
        result = Compress(source, c.mode == kPlain ? scratch / "ignored.zip" : archive, c.mode, &progress);
      }
      EXPECT_EQ(result, 1);

      const auto entries = ReadArchive(archive);
      EXPECT_EQ(Names(entries), EntryNames(expected, c.mode, "src"));
      const ArchivedEntry* bad = Find(entries, (c.mode == kPlain ? "src/" : "") + std::string("bad\xFFname.txt"));
      ASSERT_NE(bad, nullptr);
      EXPECT_EQ(bad->info.flags & kFlagUtf8Names, 0u);
      EXPECT_EQ(bad->info.versionMadeBy, 0x0314u);
      EXPECT_EQ((bad->info.externalAttributes >> 16) & S_IFMT, static_cast<uint32_t>(S_IFREG));

      EXPECT_EQ(log.AtLevel(50).size(), std::size(failures));
      for (const auto& f : failures) {
        const auto lines = ErrorsNaming(log, f.path.string());
        ASSERT_EQ(lines.size(), 1u) << f.path;
        EXPECT_NE(lines[0].text.find(f.reason), std::string::npos) << lines[0].text;
        EXPECT_EQ(lines[0].component, c.mode == kPlain ? "ZipHandler" : "VelazipHandler");
        EXPECT_EQ(lines[0].product, c.mode == kPlain ? "KeelUtils" : "VELAZIP");
      }

      const fs::path out = scratch / "out";
      fs::remove_all(out);
      ASSERT_EQ(Decompress(archive, out, c.mode), 0);
      EXPECT_EQ(SnapshotTree(c.mode == kPlain ? out / "src" : out), expected);

      // Any worker count, any run: the same archive and the same reports and lines.
      const auto [first, inserted] =
          firstArchiveAndTranscript.try_emplace(c.mode, ReadFile(archive), Transcript(progress, log));
      if (!inserted) {
        EXPECT_TRUE(ReadFile(archive) == first->second.first) << "archive bytes differ";
        EXPECT_EQ(Transcript(progress, log), first->second.second);
      }
    }
  }
}

// Reports and log lines, in the order the caller got them, against what a
// walk that adds every item as it lists it would give, in the listing order
// of the file system.
TEST(NothingLostWalk, LinesAndReportsComeInTheOrderOfASequentialWalk) {
  ScratchFolder scratch;
  const fs::path top = scratch / "top";
  WriteFile(top / "one.txt", "1");
  WriteFile(top / "s1" / "two.txt", "22");
  WriteFile(top / "s1" / "unreadable.txt", "never read");
  WriteFile(top / "s2" / "three.txt", "333");
  fs::create_symlink(scratch / "nowhere", top / "s2" / "gone");

  for (const int32_t mode : {kPlain, kPacked}) {
    SCOPED_TRACE(mode);
    const bool packed = mode == kPacked;
    std::vector<std::string> expected;
    std::function<void(const std::string&, int)> walk = [&](const std::string& folder, int addFolderEntry) {
      if (packed) {
        expected.push_back("30 Entering to add folder " + folder +
                           " in zip (addrootfolder = " + std::to_string(addFolderEntry) + ")");
      }
      // The walk takes each folder's items in the byte order of their names.
      std::vector<fs::directory_entry> items(fs::directory_iterator(folder), fs::directory_iterator{});
      std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        return a.path().filename().string() < b.path().filename().string();
      });
      for (const auto& item : items) {
        const std::string name = item.path().filename().string();
        const std::string child = (folder.ends_with('/') ? folder : folder + "/") + name;
        if (!fs::exists(item.status())) {
          expected.push_back("50 Cannot examine '" + child + "': Error 2 No such file or directory");
        } else if (item.is_directory()) {
          if (packed) expected.push_back("30 Found directory " + name + " inside directory " + folder);
          walk(child, 1);
        } else {
          if (packed) expected.push_back("30 Found file " + name + " inside directory " + folder);
          expected.push_back("report 1 " + child);
          if (name == "unreadable.txt") {
            expected.push_back("50 Cannot open file '" + child + "' for reading: Error 13 Permission denied");
          } else {
            expected.push_back("report 2");  // small files: one block
            expected.push_back("report 3 " + child);
          }
        }
      }
    };
    walk(packed ? top.string() + "/" : top.string(), 0);

    const LogRecorder log;
    std::vector<std::string> seen;
    size_t linesTaken = 0;
    const auto takeLines = [&] {
      for (; linesTaken < log.messages().size(); ++linesTaken) {
        const LoggedMessage& m = log.messages()[linesTaken];
        seen.push_back(std::to_string(m.level) + " " + m.text);
      }
    };
    ProgressRecorder progress([&](const Report& r, size_t) {
      takeLines();
      seen.push_back("report " + std::to_string(r.phase) + (r.phase == 2 ? "" : " " + r.path));
      return 0;
    });
    int32_t result;
    {
      const ScopedUnreadableFile unreadable("unreadable.txt");
      result = Compress(top, scratch / "a.zip", mode, &progress);
    }
    takeLines();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(seen, expected);
  }
}

// ---------------------------------------------------------------- names

TEST(NothingLostNames, StoredNamesUnpackAsTheirHostSpelledThem) {
  const std::vector<BuiltEntry> legacy = {{"\x81.txt", "first"}, {"\x82.txt", "second"}};
  const struct Case {
    const char* label;
    std::vector<BuiltEntry> entries;
    uint16_t versionMadeBy;
    Tree expected;
  } cases[] = {
      {"MS-DOS: code page 437", legacy, 0x0000, {{"é.txt", "second"}, {"ü.txt", "first"}}},
      {"NTFS: code page 437", legacy, 0x0B14, {{"é.txt", "second"}, {"ü.txt", "first"}}},
      {"Unix: the bytes themselves", legacy, 0x0314, {{"\x81.txt", "first"}, {"\x82.txt", "second"}}},
      {"UTF-8 without the flag is still UTF-8", {{"Grüße.txt", "grüße"}}, 0x0000, {{"Grüße.txt", "grüße"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchFolder scratch;
    const fs::path archive = scratch / "in.zip";
    ASSERT_TRUE(BuildArchive(archive, c.entries));
    std::string bytes = ReadFile(archive);
    for (const auto& headers : FindHeaders(bytes)) {
      PatchFlags(bytes, headers, 0);
      PatchVersionMadeBy(bytes, headers, c.versionMadeBy);
    }
    WriteFile(archive, bytes);
    ASSERT_EQ(Decompress(archive, scratch / "out", kPlain), 0);
    EXPECT_EQ(SnapshotTree(scratch / "out"), c.expected);
  }
}

// ---------------------------------------------------------------- folder argument

TEST(NothingLostFolderArgument, RelativeFolderPacksTheFolderItNamesBesideIt) {
  const struct Case {
    const char* current;
    const char* folder;
  } cases[] = {{"a/b", "../x"}, {"a", "x"}, {"a", "./x"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.current) + " " + c.folder);
    ScratchFolder scratch;
    WriteFile(scratch / "a" / "x" / "f.txt", "f");
    WriteFile(scratch / "a" / "x" / "sub" / "g.txt", "g");
    fs::create_directories(scratch / "a" / "b");
    int32_t result;
    {
      const ScopedCurrentFolder here(scratch / c.current);
      result = Compress(c.folder, "ignored.zip", kPlain);
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Names(ReadArchive(scratch / "a" / "x.zip")), (std::vector<std::string>{"x/f.txt", "x/sub/g.txt"}));
    // Nothing is written anywhere else.
    std::vector<std::string> items;
    for (const auto& [name, content] : SnapshotTree(scratch.path())) items.push_back(name);
    EXPECT_EQ(items,
              (std::vector<std::string>{"a/", "a/b/", "a/x.zip", "a/x/", "a/x/f.txt", "a/x/sub/", "a/x/sub/g.txt"}));
  }
}

// ---------------------------------------------------------------- read-only entries

TEST(NothingLostReadOnly, ReadOnlyEntriesComeBackReadOnlyWithTheirDate) {
  const time_t entryDate = LocalSeconds(2020, 6, 1, 12, 0, 0);  // the archive builder's, given to the packed source too
  for (const int32_t mode : {kPlain, kPacked}) {
    for (const bool replacing : {false, true}) {
      SCOPED_TRACE(std::string("mode ") + std::to_string(mode) + (replacing ? ", replacing a file" : ", new file"));
      ScratchFolder scratch;
      const fs::path archive = scratch / "in.zip";
      if (mode == kPlain) {
        ASSERT_TRUE(BuildArchive(archive, {{"ro.txt", "locked", 8, "", 0x21}}));
      } else {
        const fs::path source = scratch / "src" / "ro.txt";
        WriteFile(source, "locked");
        SetModificationTime(source, entryDate);
        fs::permissions(source, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        ASSERT_EQ(Compress(scratch / "src", archive, kPacked), 0);
      }
      const fs::path target = scratch / "out" / "ro.txt";
      if (replacing) WriteFile(target, "an older file, writable and longer");

      ASSERT_EQ(Decompress(archive, scratch / "out", mode), 0);
      struct stat st {};
      ASSERT_EQ(::stat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0222, 0u);
      EXPECT_EQ(st.st_mtime, entryDate);
      EXPECT_EQ(ReadFile(target), "locked");
    }
  }
}

}  // namespace
}  // namespace velazip::testing
