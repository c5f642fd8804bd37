// The velazip command, run as a subprocess the way a person or a script runs it.
//
// Output rule checked here: when stdout and stderr are not terminals (always
// the case under the test runner), a successful pack or unpack prints nothing
// at all; --verbose prints the files' names and the one-line summary on stdout
// all the same, --debug the library's trace on stderr. Errors always go to
// stderr as "velazip: ...".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "container/archive_kind.h"
#include "support/archive_builder.h"
#include "support/test_support.h"

namespace velazip::testing {
namespace {

struct CliResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

std::string ReadWhole(int fd) {
  std::string text;
  char buffer[4096];
  ::lseek(fd, 0, SEEK_SET);
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

// Runs the command with stdin from `input` (a file) and stdout and stderr
// captured in two files of `scratch` (files, not pipes, so neither can fill up
// and block); `environment` adds NAME=VALUE entries to the test's own.
CliResult RunCli(const ScratchFolder& scratch, const std::vector<std::string>& args,
                 const std::string& input = "/dev/null", const std::vector<std::string>& environment = {}) {
  const std::string outPath = (scratch / ".cli-out").string();
  const std::string errPath = (scratch / ".cli-err").string();
  const int outFd = ::open(outPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int errFd = ::open(errPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<std::string> argvText{VELAZIP_TEST_CLI};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argvText) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText(environment);
  for (char** entry = environ; *entry != nullptr; ++entry) envText.emplace_back(*entry);
  std::vector<char*> envp;
  for (std::string& entry : envText) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const pid_t child = ::fork();
  if (child == 0) {
    const int inFd = ::open(input.c_str(), O_RDONLY);
    ::dup2(inFd, STDIN_FILENO);
    ::dup2(outFd, STDOUT_FILENO);
    ::dup2(errFd, STDERR_FILENO);
    if (::chdir(scratch.path().c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  CliResult result;
  int status = 0;
  if (child > 0 && ::waitpid(child, &status, 0) == child)
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadWhole(outFd);
  result.err = ReadWhole(errFd);
  ::close(outFd);
  ::close(errFd);
  fs::remove(outPath);
  fs::remove(errPath);
  return result;
}

using Tree = std::vector<std::pair<std::string, std::string>>;

Tree Without(Tree tree, const std::vector<std::string>& names) {
  std::erase_if(tree,
                [&](const auto& item) { return std::find(names.begin(), names.end(), item.first) != names.end(); });
  return tree;
}

// The tree as it appears inside `folder`, the folder's own entry included.
Tree UnderFolder(const std::string& folder, const Tree& tree) {
  Tree moved{{folder + "/", ""}};
  for (const auto& [name, content] : tree) moved.emplace_back(folder + "/" + name, content);
  std::sort(moved.begin(), moved.end());
  return moved;
}

class CliTest : public ::testing::Test {
 protected:
  // docs/ with nested folders, an empty file, a file of more than one
  // 64 KiB block, a name outside ASCII, dot-names and an empty folder.
  void SetUp() override {
    WriteFile(docs() / "a.txt", "hello\n");
    WriteFile(docs() / "empty", "");
    WriteFile(docs() / "sub" / "b.bin", RandomBytes(70000));
    WriteFile(docs() / "sub" / "deep" / "c.log", "log line\n");
    WriteFile(docs() / "\xC3\xBCn\xC3\xAF.txt", "utf\n");
    WriteFile(docs() / ".dot", "dot\n");
    WriteFile(docs() / ".hid" / "x", "hidden\n");
    fs::create_directories(docs() / "emptydir");
  }

  fs::path docs() const { return scratch_ / "docs"; }
  std::string at(const std::string& name) const { return (scratch_ / name).string(); }
  CliResult run(const std::vector<std::string>& args, const std::string& input = "/dev/null",
                const std::vector<std::string>& environment = {}) const {
    return RunCli(scratch_, args, input, environment);
  }

  // What a plain archive holds: everything but dot-names and empty folders.
  Tree plainTree() const { return Without(SnapshotTree(docs()), {".dot", ".hid/", ".hid/x", "emptydir/"}); }

  ScratchFolder scratch_;
};

// Nothing said but, for a plain pack, what the format left out of the tree
// (its dot-names and empty folder).
void ExpectQuietSuccess(const CliResult& result) {
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  const std::string leftOut =
      "velazip: left out 2 items whose names begin with '.' and 1 empty folder (plain archives keep neither; "
      "--packed keeps them)\n";
  EXPECT_TRUE(result.err.empty() || result.err == leftOut) << result.err;
}

TEST_F(CliTest, UsageErrorsExitTwoWithAMessage) {
  const std::vector<std::vector<std::string>> cases = {
      {"frob"},
      {"pack"},
      {"pack", "--bogus", "docs"},
      {"pack", "--plain", "--packed", "docs"},
      {"pack", "--quiet", "--verbose", "docs"},
      {"pack", "docs", "a.zip", "extra"},
      {"pack", "no-such-folder"},
      {"pack", "docs", "no-such-folder/a.zip"},
      {"pack", "docs", ""},
      {"unpack", "a.zip"},
      {"unpack", "no-such.zip", "dest"},
      {"unpack", "docs"},
      {"unpack", "-"},
      {"pack", "--threads", "-1", "docs"},
      {"list", "no-such.zip"},
      {"pack", "--exclude"},
      {"pack", "docs\xFF"},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const auto& arg : args) shown += arg + " ";
    SCOPED_TRACE(shown);
    const CliResult result = run(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("velazip: "), std::string::npos) << result.err;
  }
  EXPECT_FALSE(fs::exists(at("docs.zip")));
  EXPECT_FALSE(fs::exists(at("dest")));
}

TEST_F(CliTest, HelpAndVersionExitZero) {
  const CliResult help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* part : {"Usage: velazip", "pack", "unpack", "Examples:", "Exit status"})
    EXPECT_NE(help.out.find(part), std::string::npos) << part;

  const CliResult packHelp = run({"pack", "--help"});
  EXPECT_EQ(packHelp.status, 0);
  for (const char* part : {"FOLDER", "ARCHIVE", "--packed", "--exclude", "--quiet"})
    EXPECT_NE(packHelp.out.find(part), std::string::npos) << part;

  const CliResult version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("velazip ", 0), 0u) << version.out;

  // A bare command is a wrong command line that shows how to use it.
  const CliResult bare = run({});
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.out, "");
  for (const char* part : {"Usage: velazip", "pack", "unpack", "list", "test", "--help"})
    EXPECT_NE(bare.err.find(part), std::string::npos) << part;
}

// Every long option the help of the command or of one of its commands names
// is described in the manual page, and the page renders without warnings.
TEST_F(CliTest, TheManualPageDescribesEveryOptionOfTheHelp) {
  const fs::path manualPage = fs::path(VELAZIP_TEST_SOURCE_DIR) / ".." / "cli" / "velazip.1";
  const std::string page = ReadFile(manualPage);
  std::vector<std::string> options;
  for (const char* command : {"", "pack", "unpack", "list", "test"}) {
    std::vector<std::string> args{"--help"};
    if (*command != '\0') args.insert(args.begin(), command);
    const CliResult help = run(args);
    ASSERT_EQ(help.status, 0) << command;
    for (size_t at = help.out.find("--"); at != std::string::npos; at = help.out.find("--", at + 2)) {
      const auto inName = [&](size_t i) {
        return i < help.out.size() && (std::isalnum(static_cast<unsigned char>(help.out[i])) || help.out[i] == '-');
      };
      size_t end = at + 2;
      while (inName(end)) ++end;
      if (end > at + 2) options.push_back(help.out.substr(at, end - at));
    }
  }
  EXPECT_GE(options.size(), 12u);
  // The page's header names the version the command prints.
  const std::string version = run({"--version"}).out;
  EXPECT_NE(page.find('"' + version.substr(0, version.size() - 1) + '"'), std::string::npos) << version;
  for (const std::string& option : options) {
    std::string inRoff;  // the page writes each '-' as "\-"
    for (const char c : option) inRoff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(page.find(inRoff), std::string::npos) << option << " is not in velazip.1";
  }
  const CommandResult checked = velazip::testing::Run("groff -ww -z -man " + Quote(manualPage) + " 2>&1");
  if (checked.exitCode == 127) GTEST_SKIP() << "no groff here";
  EXPECT_EQ(checked.exitCode, 0);
  EXPECT_EQ(checked.output, "");
}

TEST_F(CliTest, PlainRoundTripWritesBesideTheFolderAndLeavesOutDotNames) {
  ExpectQuietSuccess(run({"pack", "docs"}));
  ASSERT_TRUE(fs::is_regular_file(at("docs.zip")));

  ExpectQuietSuccess(run({"unpack", "docs.zip", "dest"}));
  // Plain entry names begin with the folder's own name.
  EXPECT_EQ(SnapshotTree(at("dest")), UnderFolder("docs", plainTree()));
}

// The library always writes a plain archive beside the folder it is given;
// the command gives it a stand-in elsewhere, so naming another archive
// neither leaves a copy beside the folder nor touches a file there, with or
// without --force, which changes nothing.
TEST_F(CliTest, PlainPackToANamedArchiveLeavesTheFileBesideTheFolderAlone) {
  WriteFile(at("docs.zip"), "not ours");
  fs::create_directories(at("out"));
  WriteFile(at("out/named.zip"), "old archive, replaced");

  for (const char* option : {"--plain", "--force"}) {
    SCOPED_TRACE(option);
    ExpectQuietSuccess(run({"pack", "--plain", option, "docs", "out/named.zip"}));
    EXPECT_EQ(ReadFile(at("docs.zip")), "not ours");
    const std::string dest = std::string("dest") + option;
    ExpectQuietSuccess(run({"unpack", "out/named.zip", dest}));
    EXPECT_EQ(SnapshotTree(scratch_ / dest / "docs"), plainTree());
  }
  // Nothing left behind under a hidden name either.
  for (const char* folder : {"", "out"}) {
    for (const auto& item : fs::directory_iterator(scratch_ / folder))
      EXPECT_NE(item.path().filename().string().front(), '.') << item.path();
  }
}

TEST_F(CliTest, PackedRoundTripKeepsEveryNameAndFolder) {
  ExpectQuietSuccess(run({"pack", "--packed", "docs", "docs.vz"}));
  ExpectQuietSuccess(run({"unpack", "--packed", "docs.vz", "dest"}));
  EXPECT_EQ(SnapshotTree(at("dest")), SnapshotTree(docs()));
}

TEST_F(CliTest, PackedPackDefaultsToTheArchiveBesideTheFolder) {
  ExpectQuietSuccess(run({"pack", "--packed", "docs/"}));
  EXPECT_FALSE(fs::exists(at("docs.zip")));
  ExpectQuietSuccess(run({"unpack", "--packed", "docs.vz", "dest"}));
  EXPECT_EQ(SnapshotTree(at("dest")), SnapshotTree(docs()));
}

TEST_F(CliTest, ExcludeLeavesMatchingItemsOut) {
  struct Case {
    const char* mode;
    bool whenPacking;  // else the patterns are given to unpack
    std::vector<std::string> patterns;
    std::vector<std::string> leftOut;  // relative to docs/
  };
  const std::vector<Case> cases = {
      {"--plain", true, {"*.log"}, {"sub/deep/c.log"}},
      {"--plain", true, {"sub/"}, {"sub/b.bin", "sub/deep/c.log"}},
      {"--plain", true, {"a.txt", "\xC3\xBC*"}, {"a.txt", "\xC3\xBCn\xC3\xAF.txt"}},
      {"--packed", true, {".hid", "sub/*.bin"}, {".hid/x", "sub/b.bin"}},
      {"--packed", true, {"deep"}, {"sub/deep/c.log"}},
      // Named as `list` shows them, from the archive's root: a plain
      // archive's names begin with the folder packed.
      {"--plain", false, {"*.bin", "/docs/a.txt"}, {"sub/b.bin", "a.txt"}},
      {"--packed", false, {"sub", ".dot"}, {"sub/b.bin", "sub/deep/c.log", ".dot"}},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.whenPacking ? " pack -x " : " unpack -x ") + c.patterns.front());
    const std::string archive = "out" + std::to_string(round) + ".zip";
    const std::string dest = "dest" + std::to_string(round++);
    std::vector<std::string> excludes;
    for (const auto& pattern : c.patterns) excludes.insert(excludes.end(), {"--exclude", pattern});

    std::vector<std::string> pack{"pack", c.mode};
    if (c.whenPacking) pack.insert(pack.end(), excludes.begin(), excludes.end());
    pack.insert(pack.end(), {"docs", archive});
    ExpectQuietSuccess(run(pack));

    std::vector<std::string> unpack{"unpack", c.mode};
    if (!c.whenPacking) unpack.insert(unpack.end(), excludes.begin(), excludes.end());
    unpack.insert(unpack.end(), {archive, dest});
    ExpectQuietSuccess(run(unpack));

    const bool plain = std::string(c.mode) == "--plain";
    const Tree expected = Without(FilesOf(plain ? plainTree() : SnapshotTree(docs())), c.leftOut);
    EXPECT_EQ(FilesOf(SnapshotTree(plain ? scratch_ / dest / "docs" : scratch_ / dest)), expected);
  }
}

TEST_F(CliTest, UnpackOfANonArchiveFailsWithAnError) {
  WriteFile(at("bogus.zip"), "this is not a zip archive at all\n");
  // -q: no mode option, so the command's own look at the file comes first.
  for (const char* mode : {"--plain", "--packed", "-q"}) {
    SCOPED_TRACE(mode);
    const CliResult result = run({"unpack", mode, "bogus.zip", "dest"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("velazip: "), std::string::npos) << result.err;
  }
}

// Without a mode option unpack takes the mode the entries show; a mode the
// user forces is obeyed, and each entry of the other mode is refused with
// its line: never written as what it is not.
TEST_F(CliTest, UnpackTellsTheModeAndObeysAForcedOne) {
  ExpectQuietSuccess(run({"pack", "--plain", "docs", "plain.zip"}));
  ExpectQuietSuccess(run({"pack", "--packed", "docs", "packed.zip"}));

  ExpectQuietSuccess(run({"unpack", "plain.zip", "fromPlain"}));
  EXPECT_EQ(SnapshotTree(at("fromPlain")), UnderFolder("docs", plainTree()));
  ExpectQuietSuccess(run({"unpack", "packed.zip", "fromPacked"}));
  EXPECT_EQ(SnapshotTree(at("fromPacked")), SnapshotTree(docs()));

  struct Case {
    std::string archive, wrongMode, refusal;
  };
  for (const Case& c : {Case{"plain.zip", "--packed", "it is not a packed entry"},
                        Case{"packed.zip", "--plain", "it is a packed entry"}}) {
    SCOPED_TRACE(c.archive);
    const CliResult result = run({"unpack", c.wrongMode, c.archive, "dest"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("velazip: warning: " + c.archive + " is a "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.refusal), std::string::npos) << result.err;
    for (const auto& item : fs::recursive_directory_iterator(at("dest"))) {
      EXPECT_FALSE(item.is_regular_file() && fs::file_size(item.path()) > 0) << item.path();
    }
    fs::remove_all(at("dest"));
  }
}

// The library refuses an archive without entries; for the command there is
// simply nothing to unpack, whatever the mode.
TEST_F(CliTest, AnArchiveWithoutEntriesUnpacksToAnEmptyFolder) {
  WriteFile(at("empty.zip"), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  fs::create_directories(at("existing"));
  const std::vector<std::vector<std::string>> cases = {
      {"unpack", "empty.zip", "new/deeper"},
      {"unpack", "--packed", "empty.zip", "existing"},
      {"unpack", "--plain", "empty.zip", "existing"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[1]);
    ExpectQuietSuccess(run(args));
    EXPECT_TRUE(fs::is_directory(at(args.back())));
    EXPECT_TRUE(fs::is_empty(at(args.back())));
  }
}

// Without ARCHIVE the archive takes the folder's whole name in both modes
// (".zip" added, ".vz" when packed), also where plain mode's library names it
// otherwise; nothing is left under that other name.
TEST_F(CliTest, PackWithoutArchiveNamesItAfterTheWholeFolderName) {
  const Tree small{{"a.txt", "a\n"}};
  WriteFile(at("v1.3/a.txt"), "a\n");
  WriteFile(at(".config/a.txt"), "a\n");
  struct Case {
    std::string folder;
    std::string libraryName;  // where plain mode's library writes
    Tree plainView, packedView;
  };
  const std::vector<Case> cases = {
      {"v1.3", "v1.zip", small, small},
      {".config", ".zip", small, small},
      {"docs", "docs.zip", plainTree(), SnapshotTree(docs())},
  };
  int round = 0;
  for (const char* mode : {"--plain", "--packed"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mode) + " " + c.folder);
      const std::string archive = c.folder + (std::string(mode) == "--plain" ? ".zip" : ".vz");
      const std::string dest = "dest" + std::to_string(round++);
      ExpectQuietSuccess(run({"pack", mode, c.folder}));
      ASSERT_TRUE(fs::is_regular_file(at(archive)));
      if (c.libraryName != archive) {
        EXPECT_FALSE(fs::exists(at(c.libraryName)));
      }

      ExpectQuietSuccess(run({"unpack", archive, dest}));
      if (std::string(mode) == "--plain")
        EXPECT_EQ(SnapshotTree(scratch_ / dest / c.folder), c.plainView);
      else
        EXPECT_EQ(SnapshotTree(at(dest)), c.packedView);
      fs::remove(at(archive));
    }
  }
}

// Plain mode's own name for the archive holding a file of the user's, when
// packing without ARCHIVE: the file stays as it was, with or without --force;
// a folder named like a plain archive can only be packed in packed mode.
TEST_F(CliTest, PackLeavesAFileTheUserDidNotNameAlone) {
  WriteFile(at("v1.3/a.txt"), "a\n");
  WriteFile(at("v1.zip"), "unrelated");
  struct Case {
    std::vector<std::string> args;
    const char* archive;
  };
  const std::vector<Case> cases = {
      {{"pack", "v1.3"}, "v1.3.zip"},
      {{"pack", "--force", "v1.3"}, "v1.3.zip"},
      {{"pack", "--packed", "v1.3"}, "v1.3.vz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    ExpectQuietSuccess(run(c.args));
    EXPECT_EQ(ReadFile(at("v1.zip")), "unrelated");
    EXPECT_TRUE(fs::is_regular_file(at(c.archive)));
    fs::remove(at(c.archive));
  }

  WriteFile(at("x.zip/a.txt"), "a\n");
  const CliResult refused = run({"pack", "--force", "x.zip"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("cannot pack a folder whose name ends in .zip"), std::string::npos) << refused.err;
  EXPECT_EQ(SnapshotTree(at("x.zip")), (Tree{{"a.txt", "a\n"}}));
  EXPECT_FALSE(fs::exists(at("x.zip.zip")));
  ExpectQuietSuccess(run({"pack", "--packed", "x.zip"}));
  EXPECT_TRUE(fs::is_regular_file(at("x.zip.vz")));
}

// A file that cannot be read is missing from the archive: the command says
// which and why, does not call the pack a success, and still puts the archive
// with all the other files in place.
TEST_F(CliTest, PackReportsAFileItCouldNotReadAndKeepsTheRest) {
  WriteFile(at("lossy/a.txt"), "a\n");
  WriteFile(at("lossy/sub/b.txt"), "b\n");
  fs::create_symlink("/nonexistent/x", at("lossy/gone.txt"));
  const Tree rest{{"a.txt", "a\n"}, {"sub/b.txt", "b\n"}};
  for (const char* mode : {"--plain", "--packed"}) {
    SCOPED_TRACE(mode);
    const CliResult result = run({"pack", mode, "--verbose", "lossy"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("velazip: "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("gone.txt"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("No such file or directory"), std::string::npos) << result.err;
    EXPECT_NE(result.out.find("could not be added"), std::string::npos) << result.out;

    const bool plain = std::string(mode) == "--plain";
    const std::string archive = plain ? "lossy.zip" : "lossy.vz";
    ASSERT_TRUE(fs::is_regular_file(at(archive)));
    const std::string dest = std::string("dest") + mode;
    ExpectQuietSuccess(run({"unpack", archive, dest}));
    EXPECT_EQ(FilesOf(SnapshotTree(plain ? scratch_ / dest / "lossy" : scratch_ / dest)), rest);
    fs::remove(at(archive));
  }
}

// A small file system of its own at a folder, for as long as the object
// lives; not mounted where the system does not let the tests mount.
class SmallFileSystem {
 public:
  SmallFileSystem(const fs::path& at, const char* size) : at_(at) {
    fs::create_directories(at_);
    const std::string options = std::string("size=") + size;
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// The archive is made beside the target, on its file system, which a full
// disk stops part way: the target keeps what it held, and no truncated file
// is left there under any name.
TEST_F(CliTest, MoveOntoAFullFileSystemLeavesTheTargetAsItWas) {
  const SmallFileSystem small(scratch_ / "small", "64k");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a file system here";
  WriteFile(docs() / "large.bin", RandomBytes(300000));
  WriteFile(at("small/docs.zip"), "old archive");

  const CliResult result = run({"pack", "--plain", "docs", "small/docs.zip"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("velazip: "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(at("small/docs.zip")), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("No space left on device"), std::string::npos) << result.err;
  EXPECT_EQ(ReadFile(at("small/docs.zip")), "old archive");
  std::vector<std::string> left;
  for (const auto& item : fs::directory_iterator(scratch_ / "small")) left.push_back(item.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"docs.zip"});
}

// File names are bytes: names that are not UTF-8, the folder's own and those
// inside it, pack and unpack to the same bytes, and --exclude matches them.
TEST_F(CliTest, NamesThatAreNotUtf8KeepTheirBytes) {
  const std::string folder = "n\xFF";
  WriteFile(at(folder + "/f\xFE.txt"), "f\n");
  WriteFile(at(folder + "/ok.txt"), "ok\n");
  const Tree whole = SnapshotTree(at(folder));
  const Tree withoutF = Without(whole, {"f\xFE.txt"});
  for (const char* mode : {"--plain", "--packed"}) {
    SCOPED_TRACE(mode);
    const bool plain = std::string(mode) == "--plain";
    const std::string archive = folder + (plain ? ".zip" : ".vz");
    const auto inside = [&](const std::string& dest) {
      return SnapshotTree(plain ? scratch_ / dest / folder : scratch_ / dest);
    };
    const std::string dest = std::string("dest") + mode;
    ExpectQuietSuccess(run({"pack", mode, folder}));
    ExpectQuietSuccess(run({"unpack", archive, dest}));
    EXPECT_EQ(inside(dest), whole);
    ExpectQuietSuccess(run({"unpack", "-x", "f\xFE*", archive, dest + "-x"}));
    EXPECT_EQ(inside(dest + "-x"), withoutF);

    ExpectQuietSuccess(run({"pack", mode, "-x", "*\xFE.txt", folder}));
    ExpectQuietSuccess(run({"unpack", archive, dest + "-px"}));
    EXPECT_EQ(inside(dest + "-px"), withoutF);
    fs::remove(at(archive));
  }
}

// The look at the entries behind unpack's choice of mode, on archives that
// no writer of ours makes.
TEST(CliArchiveKind, TellsTheModeOfOddArchives) {
  using namespace std::string_literals;
  ScratchFolder scratch;
  const std::string lzma2Data("\x18\x00", 2);  // property byte 24, then the end of the chunk stream
  const std::string sizeField("0\0", 2);
  const BuiltEntry packedFile("a.txt", lzma2Data, 0, sizeField);
  struct Case {
    const char* what;
    std::vector<BuiltEntry> entries;
    ArchiveKind kind;
    uint16_t lastEntryMethod = 0;  // patched into the last entry when set
  };
  const std::vector<Case> cases = {
      {"packed files and folders",
       {{"sub/", "", 0}, packedFile, {"sub/b", lzma2Data, 0, "12\0"s}},
       ArchiveKind::Packed},
      // The packed entry's own signature tells (stored, a size text as the
      // local extra field, a property byte first), never data that only
      // look like a stream.
      {"a deflated file after packed ones", {packedFile, {"b.txt", "text"}}, ArchiveKind::Mixed},
      {"stored without a size field", {{"a.txt", lzma2Data, 0}}, ArchiveKind::Plain},
      {"a size text with a leading blank", {packedFile, {"b", lzma2Data, 0, " 12\0"s}}, ArchiveKind::Packed},
      {"a large entry's Zip64 block after the size field",
       {packedFile, {"big", lzma2Data, 0, "12\0\x01\x00\x10\x00"s + std::string(16, '\0')}},
       ArchiveKind::Packed},
      {"a size field that is not only digits", {packedFile, {"b", lzma2Data, 0, "12 \0"s}}, ArchiveKind::Packed},
      {"another writer's tagged field", {packedFile, {"b", lzma2Data, 0, "UT\x05\x00\x01zzzz"s}}, ArchiveKind::Mixed},
      {"stored data without a property byte", {packedFile, {"b", "\x29zz", 0, "3\0"s}}, ArchiveKind::Mixed},
      {"stored without data", {packedFile, {"b", "", 0, sizeField}}, ArchiveKind::Mixed},
      // Stored files of other writers whose first bytes could begin a
      // stream, but whose first chunk does not fit what follows.
      {"stored, an end byte with more after it",
       {{"movie.mp4",
         "\x00\x00\x00\x18"
         "ftypisom"s,
         0}},
       ArchiveKind::Plain},
      {"stored, a chunk longer than the data",
       {{"font.ttf",
         "\x00\x01\x00\x10"
         "abcd"s,
         0}},
       ArchiveKind::Plain},
      {"stored, impossible literal properties",
       {{"b", "\x10\xE0\x00\x00\x00\x00\xFF" + std::string(8, 'z'), 0}},
       ArchiveKind::Plain},
      {"folders only", {{"sub/", "", 0}, {"sub/deeper/", "", 0}}, ArchiveKind::FoldersOnly},
      // Made on Unix, a name ending in a backslash is a file of that name.
      {"an empty file named with a backslash", {{"sub/", "", 0}, {"win\\", "", 0}}, ArchiveKind::Plain},
      // Entries of the other methods are plain whatever their bytes look like.
      {"a bzip2 entry whose bytes look packed", {{"b", lzma2Data, 0}}, ArchiveKind::Plain, 12},
      {"an LZMA entry whose bytes look packed", {{"b", lzma2Data, 0}}, ArchiveKind::Plain, 14},
      {"a zstd entry whose bytes look packed", {{"b", lzma2Data, 0}}, ArchiveKind::Plain, 93},
      {"an xz entry whose bytes look packed", {{"b", lzma2Data, 0}}, ArchiveKind::Plain, 95},
      {"a Deflate64 entry whose bytes look packed", {{"b", lzma2Data, 0}}, ArchiveKind::Plain, 9},
      {"an xz entry after packed ones", {packedFile, {"b", lzma2Data, 0}}, ArchiveKind::Mixed, 95},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path archive = scratch / "odd.zip";
    ASSERT_TRUE(BuildArchive(archive, c.entries));
    if (c.lastEntryMethod != 0) {
      std::string bytes = ReadFile(archive);
      PatchMethod(bytes, FindHeaders(bytes).back(), c.lastEntryMethod);
      WriteFile(archive, bytes);
    }
    EXPECT_EQ(DetectArchiveKind(U16(archive)), c.kind);
  }
  WriteFile(scratch / "empty.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  EXPECT_EQ(DetectArchiveKind(U16(scratch / "empty.zip")), ArchiveKind::Empty);
  WriteFile(scratch / "text.zip", "not an archive\n");
  EXPECT_EQ(DetectArchiveKind(U16(scratch / "text.zip")), ArchiveKind::Unreadable);
  EXPECT_EQ(DetectArchiveKind(U16(scratch / "missing.zip")), ArchiveKind::Unreadable);
}

// The last line of a text that ends in a newline.
std::string LastLine(const std::string& text) {
  const size_t start = text.rfind('\n', text.size() >= 2 ? text.size() - 2 : 0);
  return text.substr(start == std::string::npos ? 0 : start + 1);
}

TEST_F(CliTest, VerboseNamesTheFilesAndDebugShowsTheTrace) {
  const CliResult packed = run({"pack", "--packed", "--verbose", "docs", "docs.vz"});
  EXPECT_EQ(packed.status, 0) << packed.err;
  EXPECT_NE(packed.out.find("sub/deep/c.log\n"), std::string::npos) << packed.out;
  EXPECT_EQ(LastLine(packed.out).rfind("packed 7 files, ", 0), 0u) << packed.out;
  EXPECT_NE(packed.out.find(" into " + at("docs.vz") + "\n"), std::string::npos) << packed.out;
  EXPECT_EQ(packed.err, "");

  const CliResult traced = run({"pack", "--packed", "--debug", "docs", "docs.vz"});
  EXPECT_EQ(traced.status, 0) << traced.err;
  EXPECT_NE(traced.err.find("velazip: trace: VelazipHandler: Entering to add folder"), std::string::npos) << traced.err;

  const CliResult unpacked = run({"unpack", "--packed", "-v", "-x", "*.log", "docs.vz", "dest"});
  EXPECT_EQ(unpacked.status, 0) << unpacked.err;
  EXPECT_NE(unpacked.out.find("sub/b.bin\n"), std::string::npos) << unpacked.out;
  EXPECT_EQ(LastLine(unpacked.out).rfind("unpacked 6 files and 4 folders (1 excluded), ", 0), 0u) << unpacked.out;

  const CliResult quiet = run({"pack", "--quiet", "docs"});
  ExpectQuietSuccess(quiet);
}

// A copy of the archive with one byte of the named entry's data flipped, well
// inside the data (the entry must hold more than 1000 bytes).
void WriteDamagedCopy(const fs::path& archive, const std::string& entryName, const fs::path& copy) {
  std::string bytes = ReadFile(archive);
  const size_t name = bytes.find(entryName);  // first in its local header
  ASSERT_NE(name, std::string::npos);
  ASSERT_GE(name, 30u);
  const auto byteAt = [&bytes](size_t at) { return static_cast<size_t>(static_cast<unsigned char>(bytes[at])); };
  const size_t extraLength = byteAt(name - 2) | byteAt(name - 1) << 8;
  bytes[name + entryName.size() + extraLength + 1000] ^= 0x55;
  WriteFile(copy, bytes);
}

// The line of the listing that ends with the entry's name.
std::string ListedLine(const std::string& listing, const std::string& name) {
  const size_t end = listing.find("  " + name + "\n");
  if (end == std::string::npos) return "";
  const size_t start = listing.rfind('\n', end);
  const size_t from = start == std::string::npos ? 0 : start + 1;
  return listing.substr(from, end + 2 + name.size() - from);
}

// list and test read plain, packed and damaged archives; neither writes a
// thing, and only test decodes (a damaged entry still lists).
TEST_F(CliTest, ListAndTestReadPlainPackedAndDamagedArchives) {
  ExpectQuietSuccess(run({"pack", "--plain", "docs", "plain.zip"}));
  ExpectQuietSuccess(run({"pack", "--packed", "docs", "packed.zip"}));
  WriteDamagedCopy(at("plain.zip"), "docs/sub/b.bin", at("plain-bad.zip"));
  WriteDamagedCopy(at("packed.zip"), "sub/b.bin", at("packed-bad.zip"));
  struct Case {
    std::string archive;
    std::string bigEntry;     // sub/b.bin as the archive names it
    std::string kind;         // on the listing's totals line
    std::string testVerdict;  // of sub/b.bin
  };
  const std::vector<Case> cases = {
      {"plain.zip", "docs/sub/b.bin", "(plain)", "OK"},
      {"packed.zip", "sub/b.bin", "(packed)", "OK"},
      {"plain-bad.zip", "docs/sub/b.bin", "(plain)", "the data is damaged"},
      {"packed-bad.zip", "sub/b.bin", "(packed)", "the data is damaged"},
  };
  const Tree before = SnapshotTree(scratch_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    const CliResult list = run({"list", c.archive});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.err, "");
    // A packed entry's size is its size text, not the stored size.
    const std::string line = ListedLine(list.out, c.bigEntry);
    EXPECT_EQ(line.rfind("-rw-r--r--         70000  ", 0), 0u) << list.out;
    EXPECT_NE(LastLine(list.out).find(" " + c.kind + "\n"), std::string::npos) << list.out;

    const CliResult test = run({"test", c.archive});
    const bool whole = c.testVerdict == "OK";
    EXPECT_EQ(test.status, whole ? 0 : 1) << test.err;
    EXPECT_NE(test.out.find(c.bigEntry + ": " + c.testVerdict), std::string::npos) << test.out;
    EXPECT_NE(test.out.find("a.txt: OK\n"), std::string::npos) << test.out;
    if (whole) {
      EXPECT_EQ(LastLine(test.out).rfind("no errors in ", 0), 0u) << test.out;
    } else {
      EXPECT_NE(test.err.find("velazip: " + c.archive + ": 1 of "), std::string::npos) << test.err;
    }
  }
  EXPECT_EQ(SnapshotTree(scratch_.path()), before);

  // unpack says the same of the damage, in the user's words.
  const CliResult unpacked = run({"unpack", "packed-bad.zip", "dest"});
  EXPECT_EQ(unpacked.status, 1);
  EXPECT_NE(unpacked.err.find("velazip: cannot unpack " + at("dest/sub/b.bin") +
                              ": the archive's data is damaged (CRC-32 mismatch)\n"),
            std::string::npos)
      << unpacked.err;
  const CliResult debug = run({"unpack", "--debug", "packed-bad.zip", "dest"});
  EXPECT_NE(debug.err.find("velazip: VelaUnzipHandler: CRC-32 mismatch in entry: "), std::string::npos) << debug.err;

  WriteFile(at("text.zip"), "not an archive\n");
  for (const char* command : {"list", "test"}) {
    const CliResult result = run({command, "text.zip"});
    EXPECT_EQ(result.status, 1) << command;
    EXPECT_NE(result.err.find("velazip: cannot "), std::string::npos) << result.err;
  }
}

// The mode string comes from the Unix mode when a Unix host made the entry,
// otherwise from the DOS bits, as other zip tools' archives hold them.
TEST_F(CliTest, ListShowsTheModeOfEachEntryAsLsDoes) {
  constexpr uint16_t kUnix = 0x0314, kDos = 0x0014;
  struct Case {
    const char* name;
    uint32_t attributes;
    uint16_t madeBy;
    const char* mode;
  };
  const std::vector<Case> cases = {
      {"run.sh", 0100755u << 16 | 0x20, kUnix, "-rwxr-xr-x"},
      {"priv/", 040700u << 16 | 0x10, kUnix, "drwx------"},
      {"tmp/", 041777u << 16 | 0x10, kUnix, "drwxrwxrwt"},
      {"su", 0104750u << 16, kUnix, "-rwsr-x---"},
      {"sg", 0102640u << 16, kUnix, "-rw-r-S---"},
      {"link", 0120777u << 16, kUnix, "lrwxrwxrwx"},
      {"dos-unix-bits", 0100755u << 16 | 0x20, kDos, "-rw-r--r--"},
      {"ro.txt", 0x21, kDos, "-r--r--r--"},
      {"dosdir", 0x10, kDos, "drwxr-xr-x"},
      {"no-mode", 0x01, kUnix, "-r--r--r--"},
  };
  std::vector<BuiltEntry> entries;
  for (const Case& c : cases) entries.emplace_back(c.name, "", 0, "", c.attributes);
  ASSERT_TRUE(BuildArchive(at("modes.zip"), entries));
  std::string bytes = ReadFile(at("modes.zip"));
  const std::vector<HeaderOffsets> headers = FindHeaders(bytes);
  ASSERT_EQ(headers.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) PatchVersionMadeBy(bytes, headers[i], cases[i].madeBy);
  WriteFile(at("modes.zip"), bytes);

  const CliResult list = run({"list", "modes.zip"});
  ASSERT_EQ(list.status, 0) << list.err;
  for (const Case& c : cases) EXPECT_EQ(ListedLine(list.out, c.name).substr(0, 10), c.mode) << list.out;
}

TEST_F(CliTest, ListJsonIsValidJsonThatScriptsCanRead) {
  WriteFile(docs() / "q\"uote\\\x01.txt", "q\n");
  ExpectQuietSuccess(run({"pack", "--packed", "docs", "packed.zip"}));
  const CliResult list = run({"list", "--json", "packed.zip"});
  ASSERT_EQ(list.status, 0) << list.err;
  WriteFile(at("listing.json"), list.out);
  const CommandResult read =
      velazip::testing::Run(std::string(VELAZIP_TEST_PYTHON) +
                            " -c 'import json,sys; d=json.load(sys.stdin); "
                            "e={x[\"name\"]: x for x in d[\"entries\"]}; "
                            "print(d[\"kind\"], e[\"sub/b.bin\"][\"size\"], e[\"sub/\"][\"type\"], "
                            "d[\"totals\"][\"files\"], \"q\\\"uote\\\\\\x01.txt\" in e)' < " +
                            Quote(at("listing.json")));
  EXPECT_EQ(read.exitCode, 0) << read.output << list.out;
  EXPECT_EQ(read.output, "packed 70000 folder 8 True\n") << list.out;
}

// --keep answers skip for every entry whose path exists, and the summary
// counts them; without it existing files are replaced.
TEST_F(CliTest, KeepLeavesExistingFilesAndCountsThem) {
  ExpectQuietSuccess(run({"pack", "--packed", "docs", "docs.vz"}));
  WriteFile(at("dest/a.txt"), "mine\n");
  WriteFile(at("dest/sub/deep/c.log"), "mine too\n");

  const CliResult kept = run({"unpack", "--keep", "--verbose", "docs.vz", "dest"});
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_NE(LastLine(kept.out).find("unpacked 5 files and 4 folders (2 kept), "), std::string::npos) << kept.out;
  EXPECT_EQ(ReadFile(at("dest/a.txt")), "mine\n");
  EXPECT_EQ(ReadFile(at("dest/sub/deep/c.log")), "mine too\n");
  EXPECT_EQ(ReadFile(at("dest/sub/b.bin")), ReadFile(docs() / "sub/b.bin"));

  ExpectQuietSuccess(run({"unpack", "docs.vz", "dest"}));
  EXPECT_EQ(SnapshotTree(at("dest")), SnapshotTree(docs()));
}

// Without DESTINATION unpack writes into the archive's path without the
// extension of its name; a dot in a folder above it is not an extension.
TEST_F(CliTest, UnpackWithoutDestinationUsesTheArchivePathWithoutItsExtension) {
  fs::create_directories(at("v1.2"));
  ExpectQuietSuccess(run({"pack", "--packed", "docs", "v1.2/docs.tar.vz"}));
  ExpectQuietSuccess(run({"unpack", "v1.2/docs.tar.vz"}));
  EXPECT_EQ(SnapshotTree(at("v1.2/docs.tar")), SnapshotTree(docs()));

  fs::copy_file(at("v1.2/docs.tar.vz"), at("v1.2/noext"));
  const CliResult refused = run({"unpack", "v1.2/noext"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("name the DESTINATION"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(at("v1")));
}

// `-` as ARCHIVE: pack to standard output, then unpack, list and test from
// standard input; the temporary files go each time.
TEST_F(CliTest, ADashArchiveGoesThroughStandardOutputAndInput) {
  fs::create_directories(at("tmp"));
  const std::vector<std::string> tmpdir{"TMPDIR=" + at("tmp")};
  for (const char* mode : {"--plain", "--packed"}) {
    SCOPED_TRACE(mode);
    const CliResult packed = run({"pack", mode, "--verbose", "docs", "-"}, "/dev/null", tmpdir);
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(packed.out.rfind("PK\x03\x04", 0), 0u);
    EXPECT_NE(packed.err.find("packed "), std::string::npos) << packed.err;  // the summary kept off stdout
    EXPECT_FALSE(fs::exists(at("docs.zip")));
    WriteFile(at("piped.zip"), packed.out);

    const std::string dest = std::string("dest") + mode;
    ExpectQuietSuccess(run({"unpack", "-", dest}, at("piped.zip"), tmpdir));
    const bool plain = std::string(mode) == "--plain";
    EXPECT_EQ(SnapshotTree(plain ? scratch_ / dest / "docs" : scratch_ / dest),
              plain ? plainTree() : SnapshotTree(docs()));
    const CliResult tested = run({"test", "-"}, at("piped.zip"), tmpdir);
    EXPECT_EQ(tested.status, 0) << tested.err;
    EXPECT_NE(tested.out.find("a.txt: OK\n"), std::string::npos) << tested.out;
    EXPECT_TRUE(fs::is_empty(at("tmp")));
  }
  const CliResult empty = run({"list", "-"}, "/dev/null", tmpdir);
  EXPECT_EQ(empty.status, 1);
  EXPECT_TRUE(fs::is_empty(at("tmp")));
}

// --threads sets the library's worker count for the one command: the archive
// is the same whatever the count, and 0 leaves the library its default.
TEST_F(CliTest, ThreadsGiveTheSameArchive) {
  ExpectQuietSuccess(run({"pack", "--packed", "--threads", "1", "docs", "one.vz"}));
  ExpectQuietSuccess(run({"pack", "--packed", "--threads", "2", "docs", "two.vz"}, "/dev/null", {"VELAZIP_THREADS=1"}));
  ExpectQuietSuccess(run({"pack", "--packed", "--threads", "0", "docs", "default.vz"}));
  EXPECT_EQ(ReadFile(at("one.vz")), ReadFile(at("two.vz")));
  EXPECT_EQ(ReadFile(at("one.vz")), ReadFile(at("default.vz")));
}

}  // namespace
}  // namespace velazip::testing
