// The velazip command, run as a subprocess the way a person or a script runs it.
//
// Output rule checked here: when stdout and stderr are not terminals (always
// the case under the test runner), a successful command prints nothing at all;
// --verbose prints the one-line summary on stdout (and the library's trace on
// stderr) all the same. Errors always go to stderr as "velazip: error: ...".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
// archive must neither leave a copy there nor destroy a file already there:
// the command refuses, or with --force sets that file aside for the pack.
TEST_F(CliTest, PlainPackToANamedArchiveKeepsTheFileBesideTheFolder) {
    WriteFile(at("docs.zip"), "not ours");
    fs::create_directories(at("out"));
    WriteFile(at("out/named.zip"), "old archive, replaced");

    const CliResult refused = run({"pack", "--plain", "docs", "out/named.zip"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("packing would replace " + at("docs.zip")), std::string::npos) << refused.err;
    EXPECT_EQ(ReadFile(at("docs.zip")), "not ours");
    EXPECT_EQ(ReadFile(at("out/named.zip")), "old archive, replaced");

    ExpectQuietSuccess(run({"pack", "--plain", "--force", "docs", "out/named.zip"}));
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
    // -q: no mode option, so the command's own look at the file comes first.
    for (const char *mode : {"--plain", "--packed", "-q"}) {
        SCOPED_TRACE(mode);
        const CliResult result = run({"unpack", mode, "bogus.zip", "dest"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("velazip: error: "), std::string::npos) << result.err;
    }
}

// Without a mode option unpack takes the mode the entries show; a mode that
// contradicts them is refused before the destination is even made.
TEST_F(CliTest, UnpackTellsTheModeAndRefusesAContradictingOne) {
    ExpectQuietSuccess(run({"pack", "--plain", "docs", "plain.zip"}));
    ExpectQuietSuccess(run({"pack", "--packed", "docs", "packed.zip"}));

    ExpectQuietSuccess(run({"unpack", "plain.zip", "fromPlain"}));
    EXPECT_EQ(SnapshotTree(at("fromPlain")), UnderFolder("docs", plainTree()));
    ExpectQuietSuccess(run({"unpack", "packed.zip", "fromPacked"}));
    EXPECT_EQ(SnapshotTree(at("fromPacked")), SnapshotTree(docs()));

    struct Case {
        std::string archive, wrongMode, rightMode;
    };
    for (const Case &c : {Case{"plain.zip", "--packed", "--plain"}, Case{"packed.zip", "--plain", "--packed"}}) {
        SCOPED_TRACE(c.archive);
        const CliResult result = run({"unpack", c.wrongMode, c.archive, "dest"});
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("velazip: error: " + c.archive + " is a "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("unpack it with " + c.rightMode), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(at("dest")));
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
    for (const auto &args : cases) {
        SCOPED_TRACE(args[1]);
        ExpectQuietSuccess(run(args));
        EXPECT_TRUE(fs::is_directory(at(args.back())));
        EXPECT_TRUE(fs::is_empty(at(args.back())));
    }
}

// Without ARCHIVE the archive takes the folder's whole name in both modes,
// also when plain mode's library writes it under another name first; nothing
// is left under that other name.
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
    for (const char *mode : {"--plain", "--packed"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(mode) + " " + c.folder);
            const std::string archive = c.folder + ".zip";
            const std::string dest = "dest" + std::to_string(round++);
            ExpectQuietSuccess(run({"pack", mode, c.folder}));
            ASSERT_TRUE(fs::is_regular_file(at(archive)));
            if (c.libraryName != archive) {
                EXPECT_FALSE(fs::exists(at(c.libraryName)));
            }

            ExpectQuietSuccess(run({"unpack", archive, dest}));
            if (std::string(mode) == "--plain") EXPECT_EQ(SnapshotTree(scratch_ / dest / c.folder), c.plainView);
            else EXPECT_EQ(SnapshotTree(at(dest)), c.packedView);
            fs::remove(at(archive));
        }
    }
}

// Plain mode's own path holding a file of the user's, when packing without
// ARCHIVE: refused, and with --force (or in packed mode, which does not write
// there) the pack goes ahead and the file stays as it was.
TEST_F(CliTest, PackRefusesToReplaceAFileTheUserDidNotName) {
    WriteFile(at("v1.3/a.txt"), "a\n");
    WriteFile(at("v1.zip"), "unrelated");

    const CliResult refused = run({"pack", "v1.3"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("velazip: error: packing would replace " + at("v1.zip")), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
    EXPECT_EQ(ReadFile(at("v1.zip")), "unrelated");
    EXPECT_FALSE(fs::exists(at("v1.3.zip")));

    for (const std::vector<std::string> &args : {std::vector<std::string>{"pack", "--force", "v1.3"},
                                                 std::vector<std::string>{"pack", "--packed", "v1.3"}}) {
        SCOPED_TRACE(args[1]);
        ExpectQuietSuccess(run(args));
        EXPECT_EQ(ReadFile(at("v1.zip")), "unrelated");
        EXPECT_TRUE(fs::is_regular_file(at("v1.3.zip")));
        fs::remove(at("v1.3.zip"));
    }

    // Where plain mode writes is the folder itself: nothing is set aside.
    WriteFile(at("x.zip/a.txt"), "a\n");
    const CliResult folderInTheWay = run({"pack", "--force", "x.zip"});
    EXPECT_EQ(folderInTheWay.status, 2);
    EXPECT_NE(folderInTheWay.err.find(at("x.zip") + ", which is a folder"), std::string::npos) << folderInTheWay.err;
    EXPECT_EQ(SnapshotTree(at("x.zip")), (Tree{{"a.txt", "a\n"}}));
    EXPECT_FALSE(fs::exists(at("x.zip.zip")));
}

// A file that cannot be read is missing from the archive: the command says
// which and why, does not call the pack a success, and still puts the archive
// with all the other files in place.
TEST_F(CliTest, PackReportsAFileItCouldNotReadAndKeepsTheRest) {
    WriteFile(at("lossy/a.txt"), "a\n");
    WriteFile(at("lossy/sub/b.txt"), "b\n");
    fs::create_symlink("/nonexistent/x", at("lossy/gone.txt"));
    const Tree rest{{"a.txt", "a\n"}, {"sub/b.txt", "b\n"}};
    for (const char *mode : {"--plain", "--packed"}) {
        SCOPED_TRACE(mode);
        const CliResult result = run({"pack", mode, "--verbose", "lossy"});
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("velazip: error: "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("gone.txt"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("No such file or directory"), std::string::npos) << result.err;
        EXPECT_NE(result.out.find("could not be added"), std::string::npos) << result.out;

        ASSERT_TRUE(fs::is_regular_file(at("lossy.zip")));
        const std::string dest = std::string("dest") + mode;
        ExpectQuietSuccess(run({"unpack", "lossy.zip", dest}));
        const bool plain = std::string(mode) == "--plain";
        EXPECT_EQ(FilesOf(SnapshotTree(plain ? scratch_ / dest / "lossy" : scratch_ / dest)), rest);
        fs::remove(at("lossy.zip"));
    }
}

// A small file system of its own at a folder, for as long as the object
// lives; not mounted where the system does not let the tests mount.
class SmallFileSystem {
public:
    SmallFileSystem(const fs::path &at, const char *size) : at_(at) {
        fs::create_directories(at_);
        const std::string options = std::string("size=") + size;
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;
    bool mounted() const { return mounted_; }

private:
    fs::path at_;
    bool mounted_ = false;
};

// A plain archive is moved into place; across file systems that is a copy,
// which a full disk stops part way: the target keeps what it held, and no
// truncated file is left there under any name.
TEST_F(CliTest, MoveOntoAFullFileSystemLeavesTheTargetAsItWas) {
    const SmallFileSystem small(scratch_ / "small", "64k");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a file system here";
    WriteFile(docs() / "large.bin", RandomBytes(300000));
    WriteFile(at("small/docs.zip"), "old archive");

    const CliResult result = run({"pack", "--plain", "docs", "small/docs.zip"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("velazip: error: cannot move " + at("docs.zip") + " to " + at("small/docs.zip") +
                              ": No space left on device"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(ReadFile(at("small/docs.zip")), "old archive");
    std::vector<std::string> left;
    for (const auto &item : fs::directory_iterator(scratch_ / "small")) left.push_back(item.path().filename());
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
    const std::string archive = folder + ".zip";
    for (const char *mode : {"--plain", "--packed"}) {
        SCOPED_TRACE(mode);
        const bool plain = std::string(mode) == "--plain";
        const auto inside = [&](const std::string &dest) {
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
        const char *what;
        std::vector<BuiltEntry> entries;
        ArchiveKind kind;
    };
    const std::vector<Case> cases = {
        {"packed files and folders", {{"sub/", "", 0}, packedFile, {"sub/b", lzma2Data, 0, "12\0"s}}, ArchiveKind::Packed},
        {"a deflated file after packed ones", {packedFile, {"b.txt", "text"}}, ArchiveKind::Plain},
        {"stored without a size field", {{"a.txt", lzma2Data, 0}}, ArchiveKind::Plain},
        {"a large entry's Zip64 block after the size field",
         {packedFile, {"big", lzma2Data, 0, "12\0\x01\x00\x10\x00"s + std::string(16, '\0')}},
         ArchiveKind::Packed},
        {"a size field that is not only digits", {packedFile, {"b", lzma2Data, 0, "12 \0"s}}, ArchiveKind::Plain},
        {"another writer's tagged field", {packedFile, {"b", lzma2Data, 0, "UT\x05\x00\x01zzzz"s}},
         ArchiveKind::Plain},
        {"stored data without a property byte", {packedFile, {"b", "\x29zz", 0, "3\0"s}}, ArchiveKind::Plain},
        {"stored without data", {packedFile, {"b", "", 0, sizeField}}, ArchiveKind::Plain},
        {"folders only", {{"sub/", "", 0}, {"win\\", "", 0}}, ArchiveKind::FoldersOnly},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path archive = scratch / "odd.zip";
        ASSERT_TRUE(BuildArchive(archive, c.entries));
        EXPECT_EQ(DetectArchiveKind(U16(archive)), c.kind);
    }
    WriteFile(scratch / "empty.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    EXPECT_EQ(DetectArchiveKind(U16(scratch / "empty.zip")), ArchiveKind::Empty);
    WriteFile(scratch / "text.zip", "not an archive\n");
    EXPECT_EQ(DetectArchiveKind(U16(scratch / "text.zip")), ArchiveKind::Unreadable);
    EXPECT_EQ(DetectArchiveKind(U16(scratch / "missing.zip")), ArchiveKind::Unreadable);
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
