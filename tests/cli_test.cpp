// The velazip command, run as a subprocess the way a person or a script runs it.
//
// Output rule checked here: when stdout and stderr are not terminals (always
// the case under the test runner), a successful command prints nothing at all;
// --verbose prints the one-line summary on stdout (and the library's trace on
// stderr) all the same. Errors always go to stderr as "velazip: error: ...".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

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

// Runs the command with stdin from /dev/null and stdout and stderr captured in
// two files of `scratch` (files, not pipes, so neither can fill up and block).
CliResult RunCli(const ScratchFolder &scratch, const std::vector<std::string> &args) {
    const std::string outPath = (scratch / ".cli-out").string();
    const std::string errPath = (scratch / ".cli-err").string();
    const int outFd = ::open(outPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int errFd = ::open(errPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<std::string> argvText{VELAZIP_TEST_CLI};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &arg : argvText) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child == 0) {
        const int nullFd = ::open("/dev/null", O_RDONLY);
        ::dup2(nullFd, STDIN_FILENO);
        ::dup2(outFd, STDOUT_FILENO);
        ::dup2(errFd, STDERR_FILENO);
        if (::chdir(scratch.path().c_str()) != 0) ::_exit(126);
        ::execv(argv[0], argv.data());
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

// Files only: packed archives keep folder entries even of excluded folders.
Tree FilesOf(const Tree &tree) {
    Tree files;
    std::copy_if(tree.begin(), tree.end(), std::back_inserter(files),
                 [](const auto &item) { return item.first.back() != '/'; });
    return files;
}

Tree Without(Tree tree, const std::vector<std::string> &names) {
    std::erase_if(tree, [&](const auto &item) {
        return std::find(names.begin(), names.end(), item.first) != names.end();
    });
    return tree;
}

// The tree as it appears inside `folder`, the folder's own entry included.
Tree UnderFolder(const std::string &folder, const Tree &tree) {
    Tree moved{{folder + "/", ""}};
    for (const auto &[name, content] : tree) moved.emplace_back(folder + "/" + name, content);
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
    std::string at(const std::string &name) const { return (scratch_ / name).string(); }
    CliResult run(const std::vector<std::string> &args) const { return RunCli(scratch_, args); }

    // What a plain archive holds: everything but dot-names and empty folders.
    Tree plainTree() const {
        return Without(SnapshotTree(docs()), {".dot", ".hid/", ".hid/x", "emptydir/"});
    }

    ScratchFolder scratch_;
};

void ExpectQuietSuccess(const CliResult &result) {
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

TEST_F(CliTest, UsageErrorsExitTwoWithAMessage) {
    const std::vector<std::vector<std::string>> cases = {
        {},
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
        {"pack", "--exclude"},
        {"pack", "docs\xFF"},
    };
    for (const auto &args : cases) {
        std::string shown;
        for (const auto &arg : args) shown += arg + " ";
        SCOPED_TRACE(shown);
        const CliResult result = run(args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("velazip: error: "), std::string::npos) << result.err;
    }
    EXPECT_FALSE(fs::exists(at("docs.zip")));
    EXPECT_FALSE(fs::exists(at("dest")));
}

TEST_F(CliTest, HelpAndVersionExitZero) {
    const CliResult help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char *part : {"Usage: velazip", "pack", "unpack", "Examples:", "Exit status"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part;

    const CliResult packHelp = run({"pack", "--help"});
    EXPECT_EQ(packHelp.status, 0);
    for (const char *part : {"FOLDER", "ARCHIVE", "--packed", "--exclude", "--quiet"})
        EXPECT_NE(packHelp.out.find(part), std::string::npos) << part;

    const CliResult version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("velazip ", 0), 0u) << version.out;
}

TEST_F(CliTest, PlainRoundTripWritesBesideTheFolderAndLeavesOutDotNames) {
    ExpectQuietSuccess(run({"pack", "docs"}));
    ASSERT_TRUE(fs::is_regular_file(at("docs.zip")));

    ExpectQuietSuccess(run({"unpack", "docs.zip", "dest"}));
    // Plain entry names begin with the folder's own name.
    EXPECT_EQ(SnapshotTree(at("dest")), UnderFolder("docs", plainTree()));
}

// The library always writes a plain archive beside the folder; naming another
// archive must neither leave a copy there nor destroy a file already there.
TEST_F(CliTest, PlainPackToANamedArchiveKeepsTheFileBesideTheFolder) {
    WriteFile(at("docs.zip"), "not ours");
    fs::create_directories(at("out"));
    WriteFile(at("out/named.zip"), "old archive, replaced");

    ExpectQuietSuccess(run({"pack", "--plain", "docs", "out/named.zip"}));
    EXPECT_EQ(ReadFile(at("docs.zip")), "not ours");

    ExpectQuietSuccess(run({"unpack", "out/named.zip", "dest"}));
    EXPECT_EQ(SnapshotTree(scratch_ / "dest" / "docs"), plainTree());
    // Nothing left behind under a hidden name either.
    for (const auto &item : fs::directory_iterator(scratch_.path()))
        EXPECT_EQ(item.path().filename().string().find(".docs.zip"), std::string::npos) << item.path();
}

TEST_F(CliTest, PackedRoundTripKeepsEveryNameAndFolder) {
    ExpectQuietSuccess(run({"pack", "--packed", "docs", "docs.vz"}));
    ExpectQuietSuccess(run({"unpack", "--packed", "docs.vz", "dest"}));
    EXPECT_EQ(SnapshotTree(at("dest")), SnapshotTree(docs()));
}

TEST_F(CliTest, PackedPackDefaultsToTheArchiveBesideTheFolder) {
    ExpectQuietSuccess(run({"pack", "--packed", "docs/"}));
    ExpectQuietSuccess(run({"unpack", "--packed", "docs.zip", "dest"}));
    EXPECT_EQ(SnapshotTree(at("dest")), SnapshotTree(docs()));
}

TEST_F(CliTest, ExcludeLeavesMatchingItemsOut) {
    struct Case {
        const char *mode;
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
        {"--plain", false, {"*.bin", "docs/a.txt"}, {"sub/b.bin", "a.txt"}},
        {"--packed", false, {"sub", ".dot"}, {"sub/b.bin", "sub/deep/c.log", ".dot"}},
    };
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.whenPacking ? " pack -x " : " unpack -x ") + c.patterns.front());
        const std::string archive = "out" + std::to_string(round) + ".zip";
        const std::string dest = "dest" + std::to_string(round++);
        std::vector<std::string> excludes;
        for (const auto &pattern : c.patterns) excludes.insert(excludes.end(), {"--exclude", pattern});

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
    for (const char *mode : {"--plain", "--packed"}) {
        SCOPED_TRACE(mode);
        const CliResult result = run({"unpack", mode, "bogus.zip", "dest"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("velazip: error: "), std::string::npos) << result.err;
    }
}

TEST_F(CliTest, VerbosePrintsTheSummaryAndTraceEvenWhenNotATerminal) {
    const CliResult packed = run({"pack", "--packed", "--verbose", "docs", "docs.vz"});
    EXPECT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(packed.out.rfind("packed 7 files, ", 0), 0u) << packed.out;
    EXPECT_NE(packed.out.find(" into " + at("docs.vz") + "\n"), std::string::npos) << packed.out;
    EXPECT_NE(packed.err.find("velazip: trace: "), std::string::npos) << packed.err;
    EXPECT_NE(packed.err.find("Entering to add folder"), std::string::npos) << packed.err;

    const CliResult unpacked = run({"unpack", "--packed", "-v", "-x", "*.log", "docs.vz", "dest"});
    EXPECT_EQ(unpacked.status, 0) << unpacked.err;
    EXPECT_EQ(unpacked.out.rfind("unpacked 6 files and 4 folders (1 excluded), ", 0), 0u) << unpacked.out;

    const CliResult quiet = run({"pack", "--quiet", "docs"});
    ExpectQuietSuccess(quiet);
}

}  // namespace
}  // namespace velazip::testing
