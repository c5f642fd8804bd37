// velazip pack as a user meets it: the archive is made where the user asked
// and nowhere else, a plain pack says what the format leaves out, --exclude
// keeps an excluded folder out of a packed archive whole, and a packed
// archive is named FOLDER.vz.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/archive_contents.h"
#include "support/test_support.h"

namespace velazip::testing {
namespace {

using Outcome = CliOutcome;

// Runs velazip in `folder`, its standard output on a file when `out` is not
// "-" (then the archive bytes land there), stderr kept apart.
Outcome Velazip(const ScratchFolder& scratch, const fs::path& folder, const std::string& arguments) {
  return RunCliIn(scratch, folder, arguments);
}

// The names in a folder, sorted.
std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A folder nobody may write in, for the time of the object: read-only
// permissions, or for root (whom they do not stop) a read-only bind mount of
// it on itself. Not made where neither is possible.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const fs::path& folder) : folder_(folder) {
    if (!RunningAsRoot()) {
      fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
      made_ = true;
      return;
    }
    if (::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) != 0) return;
    mounted_ = true;
    made_ = ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }
  ~ReadOnlyFolder() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    if (!RunningAsRoot()) fs::permissions(folder_, fs::perms::owner_all);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  bool made() const { return made_; }

 private:
  fs::path folder_;
  bool mounted_ = false;
  bool made_ = false;
};

using Tree = std::vector<std::pair<std::string, std::string>>;

// A tree below `folder`/docs/bash, in a folder where nothing may be written;
// the pack goes to out/, as many times as asked, and writes nothing beside it.
TEST(CliPack, APlainPackNeedsNoWriteAccessBesideTheFolder) {
  const ScratchFolder scratch;
  WriteFile(scratch / "docs/bash/a.txt", "a\n");
  WriteFile(scratch / "docs/bash/sub/b.bin", RandomBytes(70000));
  fs::create_directories(scratch / "out");
  const Tree before = SnapshotTree(scratch / "docs");
  const Tree source = SnapshotTree(scratch / "docs/bash");
  const ReadOnlyFolder readOnly(scratch / "docs");
  if (!readOnly.made()) GTEST_SKIP() << "cannot make a read-only folder here";
  ASSERT_NE(velazip::testing::Run("touch " + Quote(scratch / "docs/bash/probe") + " 2>/dev/null").exitCode, 0);

  struct Case {
    const char* arguments;
    const char* archive;  // below out/; empty: standard output
  };
  const std::vector<Case> cases = {
      {"pack docs/bash out/b.zip", "b.zip"},
      {"pack --plain docs/bash out/b.zip", "b.zip"},  // over the archive the row before wrote
      {"pack --verbose docs/bash -", ""},
      {"pack --packed docs/bash out/b.vz", "b.vz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome packed = Velazip(scratch, scratch.path(), c.arguments);
    ASSERT_EQ(packed.status, 0) << packed.err;
    const bool toStdout = *c.archive == '\0';
    if (!toStdout) {
      EXPECT_EQ(packed.err, "");
    }
    const fs::path archive = toStdout ? scratch / "stdout.zip" : scratch / "out" / c.archive;
    if (toStdout) WriteFile(archive, packed.out);
    const bool plain = std::string(c.arguments).find("--packed") == std::string::npos;
    const ScratchFolder unpacked;
    ASSERT_EQ(Decompress(archive, unpacked.path(), plain ? 0 : 1), 0);
    // Entry names begin with the folder's own name, as the library gives them.
    EXPECT_EQ(SnapshotTree(plain ? unpacked / "bash" : unpacked.path()), source);
  }
  EXPECT_EQ(SnapshotTree(scratch / "docs"), before);
  EXPECT_EQ(NamesIn(scratch / "out"), (std::vector<std::string>{"b.vz", "b.zip"}));
}

// The command hands the library a link in place of the folder: the archive
// is, byte for byte, the one the library writes for the folder itself.
TEST(CliPack, TheArchiveIsTheOneTheLibraryWritesForTheFolder) {
  const ScratchFolder scratch;
  WriteFile(scratch / "docs/a.txt", "a\n");
  WriteFile(scratch / "docs/sub/deep/b.bin", RandomBytes(140000));
  WriteFile(scratch / "docs/.hidden", "h\n");
  fs::create_directories(scratch / "docs/empty");
  fs::create_directories(scratch / "out");
  ASSERT_EQ(Compress(scratch / "docs", scratch / "unused", 0), 0);
  fs::rename(scratch / "docs.zip", scratch / "library.zip");
  ASSERT_EQ(Compress(scratch / "docs", scratch / "library.vz", 1), 0);

  for (const char* mode : {"--plain", "--packed"}) {
    SCOPED_TRACE(mode);
    const std::string archive = std::string(mode) == "--plain" ? "zip" : "vz";
    const Outcome packed = Velazip(scratch, scratch.path(), std::string("pack ") + mode + " docs out/c." + archive);
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_TRUE(ReadFile(scratch / ("out/c." + archive)) == ReadFile(scratch / ("library." + archive)));
  }
}

// An archive already at the target is replaced once the new one is whole and
// keeps its permission bits; one inside the folder is never packed, nor is
// the command's own folder beside it.
TEST(CliPack, AnArchiveInsideTheFolderIsReplacedAndNeverPacked) {
  const ScratchFolder scratch;
  WriteFile(scratch / "d/a.txt", "a\n");
  for (const char* mode : {"--plain", "--packed"}) {
    SCOPED_TRACE(mode);
    const std::string name = std::string(mode) == "--plain" ? "self.zip" : "self.vz";
    WriteFile(scratch / "d" / name, "the archive of before");
    fs::permissions(scratch / "d" / name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    for (int round = 0; round < 2; ++round) {
      const Outcome packed = Velazip(scratch, scratch / "d", std::string("pack ") + mode + " . " + name);
      ASSERT_EQ(packed.status, 0) << packed.err;
      EXPECT_EQ(packed.err, "");
      EXPECT_EQ(PermissionsOf(scratch / "d" / name), 0640u);
      const std::vector<std::string> names = Names(ReadArchive(scratch / "d" / name));
      EXPECT_EQ(names, std::vector<std::string>{std::string(mode) == "--plain" ? "d/a.txt" : "a.txt"});
      EXPECT_EQ(NamesIn(scratch / "d"), (std::vector<std::string>{"a.txt", name}));
    }
    fs::remove(scratch / "d" / name);
  }
}

// After a plain pack the summary says what the plain format left out, from
// the command's own look at the folder; a packed pack keeps all of it, and
// a pack without a summary says nothing.
// What a pack leaves out of its own accord is said on standard error unless
// --quiet, with or without --verbose: in plain mode the names beginning with
// '.' and the empty folders, in both modes the special files (each also
// named in a warning of its own), which the summary counts too.
TEST(CliPack, APackSaysWhatItLeavesOut) {
  const ScratchFolder scratch;
  WriteFile(scratch / "site/index.html", "<p>\n");
  WriteFile(scratch / "site/.htaccess", "deny\n");
  WriteFile(scratch / "site/.git/HEAD", "ref\n");
  WriteFile(scratch / "site/.git/objects/aa", "x\n");
  fs::create_directories(scratch / "site/uploads");
  WriteFile(scratch / "one/a.txt", "a\n");
  fs::create_directories(scratch / "one/sub/empty");
  WriteFile(scratch / "clean/a.txt", "a\n");
  WriteFile(scratch / "pipes/a.txt", "a\n");
  ASSERT_EQ(::mkfifo((scratch / "pipes/fifo").c_str(), 0600), 0);
  const std::string bothLeftOut =
      "velazip: left out 2 items whose names begin with '.' and 1 empty folder (plain archives keep neither; "
      "--packed keeps them)\n";
  const std::string fifoWarning =
      "velazip: warning: leaving out " + (scratch / "pipes/fifo").string() + ": it is a FIFO, not a regular file\n";
  const std::string specialLeftOut = "velazip: left out 1 special file (FIFOs, sockets and devices are not packed)\n";
  struct Case {
    const char* arguments;
    std::string err;      // standard error, whole
    const char* summary;  // what the summary line holds after "packed N file(s)"; null: no summary
  };
  const std::vector<Case> cases = {
      {"pack site", bothLeftOut, nullptr},
      {"pack -v site", bothLeftOut, ","},
      {"pack -q site", "", nullptr},
      {"pack one", "velazip: left out 1 empty folder (plain archives do not keep them; --packed does)\n", nullptr},
      {"pack -x uploads site",
       "velazip: left out 2 items whose names begin with '.' (plain archives do not keep them; --packed does)\n",
       nullptr},
      {"pack clean", "", nullptr},
      {"pack --packed site", "", nullptr},
      {"pack -v pipes", fifoWarning + specialLeftOut, " (1 special file skipped),"},
      {"pack -v --packed pipes", fifoWarning + specialLeftOut, " (1 special file skipped),"},
      {"pack -q --packed pipes", fifoWarning, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome packed = Velazip(scratch, scratch.path(), std::string(c.arguments) + " packed.out");
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(packed.err, c.err);
    const size_t summary = packed.out.find("packed ");
    ASSERT_EQ(summary != std::string::npos, c.summary != nullptr) << packed.out;
    if (c.summary == nullptr) continue;
    EXPECT_NE(packed.out.find(c.summary, summary), std::string::npos) << packed.out;
    EXPECT_EQ(packed.out.find("left out"), std::string::npos) << packed.out;
  }
}

// --exclude leaves an excluded folder out whole: a packed archive has no
// entry of it nor of any folder inside it, and the folders it does keep are
// entered as the pack without --exclude enters them (a link back up is not).
TEST(CliPack, ExcludedFoldersLeaveNoEntryInAPackedArchive) {
  const ScratchFolder scratch;
  WriteFile(scratch / "d/a.txt", "a\n");
  WriteFile(scratch / "d/node_modules/left/pad/index.js", "x\n");
  fs::create_directories(scratch / "d/node_modules/empty");
  WriteFile(scratch / "d/src/main.c", "int main;\n");
  WriteFile(scratch / "d/src/node_modules/deep/b.js", "y\n");
  WriteFile(scratch / "d/src/x.o", "obj\n");
  // A link back up, which the walk must see to be one through the copy too.
  fs::create_directory_symlink("..", scratch / "d/src/up");
  fs::permissions(scratch / "d/src", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const fs::file_time_type old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(scratch / "d/src", old);
  ASSERT_EQ(Velazip(scratch, scratch.path(), "pack --packed d whole.vz").status, 0);
  const std::vector<ArchivedEntry> whole = ReadArchive(scratch / "whole.vz");

  struct Case {
    const char* excludes;
    std::vector<std::string> names;
    const char* summary;  // how the summary begins
  };
  const std::vector<Case> cases = {
      {"-x node_modules", {"a.txt", "src/", "src/main.c", "src/x.o"}, "packed 3 files (2 excluded), "},
      {"-x node_modules/ -x '*.o'", {"a.txt", "src/", "src/main.c"}, "packed 2 files (3 excluded), "},
      {"-x /node_modules",
       {"a.txt", "src/", "src/main.c", "src/node_modules/", "src/node_modules/deep/", "src/node_modules/deep/b.js",
        "src/x.o"},
       "packed 4 files (1 excluded), "},
      {"-x src",
       {"a.txt", "node_modules/", "node_modules/empty/", "node_modules/left/", "node_modules/left/pad/",
        "node_modules/left/pad/index.js"},
       "packed 2 files (1 excluded), "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.excludes);
    const Outcome packed = Velazip(scratch, scratch.path(), std::string("pack -v --packed ") + c.excludes + " d d.vz");
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(packed.err, "");
    EXPECT_NE(packed.out.find(std::string("\n") + c.summary), std::string::npos) << packed.out;
    const std::vector<ArchivedEntry> entries = ReadArchive(scratch / "d.vz");
    EXPECT_EQ(Names(entries), c.names);
    // Each entry as the pack of the whole folder wrote it: same mode, same time.
    for (const ArchivedEntry& entry : entries) {
      const ArchivedEntry* same = Find(whole, entry.info.name);
      ASSERT_NE(same, nullptr) << entry.info.name;
      EXPECT_EQ(entry.info.externalAttributes, same->info.externalAttributes) << entry.info.name;
      EXPECT_EQ(entry.info.dosDateTime, same->info.dosDateTime) << entry.info.name;
    }
  }
  EXPECT_EQ(NamesIn(scratch.path()), (std::vector<std::string>{"d", "d.vz", "whole.vz"}));
}

// A file that takes the target's place while the archive is made (the
// command stopped at its first report meanwhile) is not replaced, nor is a
// read-only one; the pack fails and leaves nothing of its own.
TEST(CliPack, AFileThatTookTheTargetsPlaceOrIsReadOnlyStays) {
  const ScratchFolder scratch;
  WriteFile(scratch / "docs/a.txt", "a\n");
  struct Case {
    const char* what;
    bool before;  // a file at the target when the pack begins
  };
  for (const Case& c : {Case{"a file where there was none", false}, Case{"another file over the old one", true}}) {
    SCOPED_TRACE(c.what);
    const fs::path target = scratch / "docs.zip";
    if (c.before) WriteFile(target, "old");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::setenv("VELAZIP_TEST_SIGNALS", "19@1", 1);  // SIGSTOP at the first report
      ::execl(VELAZIP_TEST_CLI, "velazip", "pack", (scratch / "docs").c_str(), target.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    WriteFile(scratch / "theirs", "theirs");
    fs::rename(scratch / "theirs", target);
    ::kill(child, SIGCONT);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(ReadFile(target), "theirs");
    EXPECT_EQ(NamesIn(scratch.path()), (std::vector<std::string>{"docs", "docs.zip"}));
    fs::remove(target);
  }

  WriteFile(scratch / "ro.zip", "read-only");
  fs::permissions(scratch / "ro.zip", fs::perms::owner_read);
  const Outcome refused = Velazip(scratch, scratch.path(), "pack docs ro.zip");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("velazip: cannot replace " + (scratch / "ro.zip").string() + ": the file is read-only"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(ReadFile(scratch / "ro.zip"), "read-only");
  EXPECT_EQ(NamesIn(scratch.path()), (std::vector<std::string>{"docs", "ro.zip"}));
}

// A packed archive is FOLDER.vz unless named; a named one is written as named.
TEST(CliPack, APackedArchiveIsNamedFolderDotVz) {
  const ScratchFolder scratch;
  WriteFile(scratch / "docs/a.txt", "a\n");
  struct Case {
    const char* arguments;
    const char* archive;
  };
  const std::vector<Case> cases = {
      {"pack --packed docs", "docs.vz"},
      {"pack --packed docs/", "docs.vz"},
      {"pack --packed docs named.zip", "named.zip"},
      {"pack docs", "docs.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    ASSERT_EQ(Velazip(scratch, scratch.path(), c.arguments).status, 0);
    std::vector<std::string> expected{c.archive, "docs"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(NamesIn(scratch.path()), expected);
    fs::remove(scratch / c.archive);
  }
  const Outcome help = Velazip(scratch, scratch.path(), "pack --help");
  EXPECT_NE(help.out.find("FOLDER.vz"), std::string::npos) << help.out;
}

// The archive path is a link (backup.zip -> nas/backup.zip): the link stays,
// and the archive it leads to is replaced in its own folder, with its owner
// and group where the user may give them.
TEST(CliPack, ALinkAtTheArchivePathStaysAndItsTargetIsReplaced) {
  for (const char* option : {"--plain", "--packed"}) {
    SCOPED_TRACE(option);
    const ScratchFolder scratch;
    WriteFile(scratch / "docs/a.txt", "a\n");
    WriteFile(scratch / "nas/backup.zip", "the archive of before");
    fs::create_symlink("nas/backup.zip", scratch / "backup.zip");
    const bool root = RunningAsRoot();
    if (root) {
      ASSERT_EQ(::chown((scratch / "nas/backup.zip").c_str(), 4321, 8765), 0);
    }
    const Outcome packed = Velazip(scratch, scratch.path(), std::string("pack ") + option + " docs backup.zip");
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_TRUE(fs::is_symlink(scratch / "backup.zip"));
    EXPECT_EQ(fs::read_symlink(scratch / "backup.zip"), "nas/backup.zip");
    EXPECT_EQ(NamesIn(scratch / "nas"), std::vector<std::string>{"backup.zip"});
    EXPECT_EQ(NamesIn(scratch.path()), (std::vector<std::string>{"backup.zip", "docs", "nas"}));
    const ScratchFolder out;
    ASSERT_EQ(Decompress(scratch / "nas/backup.zip", out.path(), std::string(option) == "--packed" ? kPacked : kPlain),
              0);
    struct stat st {};
    ASSERT_EQ(::stat((scratch / "nas/backup.zip").c_str(), &st), 0);
    if (root) {
      EXPECT_EQ(st.st_uid, 4321u);
      EXPECT_EQ(st.st_gid, 8765u);
    }
  }
}

}  // namespace
}  // namespace velazip::testing
