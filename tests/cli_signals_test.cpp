// The command stopped by a signal or a closed pipe, at chosen moments of its
// work: it exits with 128 plus the signal's number and leaves nothing of the
// stopped work behind, while what the user had stays as it was.
//
// The moments are progress reports: VELAZIP_TEST_SIGNALS makes the command
// send itself the signal as it answers the Nth report, so no test depends on
// how fast the machine is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace velazip::testing {
namespace {

using Tree = std::vector<std::pair<std::string, std::string>>;

struct Moment {
  const char* what;
  std::vector<int> reports;  // one signal at each; a second one ends the command from its cleanup
};
const std::vector<Moment> kPackMoments = {
    {"at the first file", {1}},
    {"in the middle of the walk", {9}},
    {"twice, the second while the archive is written", {2, 6}},
};
const std::vector<Moment> kUnpackMoments = {
    {"at the first entry", {1}},
    {"in the middle of a file", {3}},
    {"further on", {9}},
};
constexpr int kSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

struct ModeRow {
  const char* option;
  const char* archive;
  int32_t mode;
};
constexpr ModeRow kModes[] = {{"--plain", "docs.zip", 0}, {"--packed", "docs.vz", 1}};

class CliSignals : public ::testing::Test {
 protected:
  // Two dozen small files and one of several blocks, and an archive of
  // before at the target.
  void SetUp() override {
    for (int i = 0; i < 24; ++i) WriteFile(scratch_ / "docs" / ("f" + std::to_string(i) + ".txt"), "file\n");
    WriteFile(scratch_ / "docs/sub/big.bin", RandomBytes(300000));
    fs::create_directories(scratch_ / "out");
    fs::create_directories(scratch_ / "tmp");
    source_ = SnapshotTree(scratch_ / "docs");
  }

  // velazip with `arguments` in the scratch folder, the signals planned and
  // TMPDIR on a folder of the test's own; its exit status (-1 when a signal
  // ended it) and standard error (standard output goes).
  // held: the last report is held after its signal, as if the library
  // worked on without a report.
  CommandResult Velazip(const std::string& arguments, const std::vector<int>& reports, int signalNumber,
                        bool held = false) const {
    std::string plan;
    for (const int report : reports) {
      plan += (plan.empty() ? "" : ",") + std::to_string(signalNumber) + "@" + std::to_string(report);
    }
    if (held) plan += "!";
    return velazip::testing::Run("(cd " + Quote(scratch_.path()) + " && TMPDIR=" + Quote(scratch_ / "tmp") +
                                 " VELAZIP_TEST_SIGNALS=" + plan + " exec " + Quote(VELAZIP_TEST_CLI) + " " +
                                 arguments + " 2>&1 >/dev/null)");
  }

  // The target folder holds the archive of before, as it was, and nothing
  // else; the temporary folder holds nothing.
  void ExpectOnlyTheArchiveOfBefore(const ModeRow& mode) const {
    EXPECT_EQ(ReadFile(scratch_ / "out" / mode.archive), "the archive of before");
    std::vector<std::string> left;
    for (const auto& item : fs::directory_iterator(scratch_ / "out")) left.push_back(item.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{mode.archive});
    ExpectNothingLeftInTheTemporaryFolder();
  }

  void ExpectNothingLeftInTheTemporaryFolder() const {
    EXPECT_TRUE(fs::is_empty(scratch_ / "tmp")) << fs::directory_iterator(scratch_ / "tmp")->path();
  }

  ScratchFolder scratch_;
  Tree source_;
};

std::string Shown(const std::vector<int>& reports) {
  std::string text;
  for (const int report : reports) text += " " + std::to_string(report);
  return text;
}

TEST_F(CliSignals, APackStoppedBySignalLeavesTheOldArchiveAndNothingElse) {
  for (const ModeRow& mode : kModes) {
    const fs::path target = scratch_ / "out" / mode.archive;
    WriteFile(target, "the archive of before");
    for (const int signalNumber : kSignals) {
      for (const Moment& moment : kPackMoments) {
        SCOPED_TRACE(std::string(mode.option) + " signal " + std::to_string(signalNumber) + " " + moment.what);
        const CommandResult result =
            Velazip(std::string("pack ") + mode.option + " docs out/" + mode.archive, moment.reports, signalNumber);
        EXPECT_EQ(result.exitCode, 128 + signalNumber) << result.output;
        EXPECT_NE(result.output.find("velazip: interrupted"), std::string::npos) << result.output;
        ExpectOnlyTheArchiveOfBefore(mode);
        EXPECT_EQ(SnapshotTree(scratch_ / "docs"), source_);
      }
    }
    // Planned for a report that never comes, the pack is whole.
    const CommandResult whole =
        Velazip(std::string("pack ") + mode.option + " docs out/" + mode.archive, {100000}, SIGTERM);
    EXPECT_EQ(whole.exitCode, 0) << whole.output;
    const ScratchFolder unpacked;
    EXPECT_EQ(Decompress(target, unpacked.path(), mode.mode), 0);
    EXPECT_EQ(SnapshotTree(mode.mode == 0 ? unpacked / "docs" : unpacked.path()), source_);
    fs::remove(target);
  }
}

// A signal while the library works on without a report (as while it encodes
// a long file) ends the command after a short grace period all the same,
// from its cleanup: exit 128 plus the number, the old archive as it was and
// nothing else left.
TEST_F(CliSignals, ASignalWhileTheLibraryMakesNoReportEndsThePackAllTheSame) {
  for (const ModeRow& mode : kModes) {
    const fs::path target = scratch_ / "out" / mode.archive;
    WriteFile(target, "the archive of before");
    SCOPED_TRACE(mode.option);
    const CommandResult result =
        Velazip(std::string("pack ") + mode.option + " docs out/" + mode.archive, {3}, SIGINT, /*held=*/true);
    EXPECT_EQ(result.exitCode, 128 + SIGINT) << result.output;
    EXPECT_NE(result.output.find("velazip: interrupted"), std::string::npos) << result.output;
    ExpectOnlyTheArchiveOfBefore(mode);
    fs::remove(target);
  }
}

// Unpacking answers stop at the next report: what is written stays, each
// file whole, and no file is left cut short.
TEST_F(CliSignals, AnUnpackStoppedBySignalLeavesOnlyWholeFiles) {
  for (const ModeRow& mode : kModes) {
    const fs::path archive = scratch_ / mode.archive;
    ASSERT_EQ(Compress(scratch_ / "docs", archive, mode.mode), 0);
    for (const int signalNumber : kSignals) {
      for (const Moment& moment : kUnpackMoments) {
        SCOPED_TRACE(std::string(mode.option) + " signal " + std::to_string(signalNumber) + " " + moment.what);
        const fs::path destination = scratch_ / "dest";
        const CommandResult result =
            Velazip(std::string("unpack ") + mode.option + " " + mode.archive + " dest", moment.reports, signalNumber);
        EXPECT_EQ(result.exitCode, 128 + signalNumber) << result.output;
        EXPECT_NE(result.output.find("velazip: interrupted"), std::string::npos) << result.output;
        const fs::path root = mode.mode == 0 ? destination / "docs" : destination;
        size_t files = 0;
        for (const auto& [name, content] : fs::exists(root) ? SnapshotTree(root) : Tree{}) {
          if (name.back() == '/') continue;
          ++files;
          EXPECT_EQ(content, ReadFile(scratch_ / "docs" / name)) << name << " is cut short";
        }
        EXPECT_LT(files, 25u) << "the unpack was not stopped" << Shown(moment.reports);
        ExpectNothingLeftInTheTemporaryFolder();
        fs::remove_all(destination);
      }
    }
  }
}

// A second signal in the middle of a file ends the command from its cleanup,
// while the library still writes the file: the file cut short goes too.
TEST_F(CliSignals, ASecondSignalInTheMiddleOfAFileLeavesNoFileCutShort) {
  WriteFile(scratch_ / "one/big.bin", RandomBytes(300000));
  for (const ModeRow& mode : kModes) {
    // Plain mode writes the archive beside the folder, whatever it is told.
    const std::string archive = mode.mode == 0 ? "one.zip" : "one.vz";
    ASSERT_EQ(Compress(scratch_ / "one", scratch_ / archive, mode.mode), 0);
    for (const int signalNumber : kSignals) {
      SCOPED_TRACE(std::string(mode.option) + " signal " + std::to_string(signalNumber));
      // Both at the file's first block: the first, then the second at once.
      const CommandResult result =
          Velazip(std::string("unpack ") + mode.option + " " + archive + " dest", {2, 2}, signalNumber);
      EXPECT_EQ(result.exitCode, 128 + signalNumber) << result.output;
      const fs::path file = scratch_ / "dest" / (mode.mode == 0 ? "one/big.bin" : "big.bin");
      EXPECT_FALSE(fs::exists(file)) << fs::file_size(file) << " bytes left";
      fs::remove_all(scratch_ / "dest");
    }
  }
}

// A reader of the archive on standard output that has gone: the command ends
// as SIGPIPE would end it, after removing its temporary files.
TEST_F(CliSignals, APackToAClosedPipeExitsAsSigpipeAndLeavesNothing) {
  for (const ModeRow& mode : kModes) {
    SCOPED_TRACE(mode.option);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ::close(pipeFds[0]);  // no reader, ever
    const std::string errPath = (scratch_ / ".err").string();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::dup2(pipeFds[1], STDOUT_FILENO);
      const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(err, STDERR_FILENO);
      ::signal(SIGPIPE, SIG_DFL);
      if (::chdir(scratch_.path().c_str()) != 0 || ::setenv("TMPDIR", (scratch_ / "tmp").c_str(), 1) != 0) ::_exit(126);
      ::execl(VELAZIP_TEST_CLI, "velazip", "pack", mode.option, "docs", "-", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipeFds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGPIPE);
    const std::string err = ReadFile(errPath);
    fs::remove(errPath);
    EXPECT_NE(err.find("Broken pipe"), std::string::npos) << err;
    ExpectNothingLeftInTheTemporaryFolder();
    std::vector<std::string> left;
    for (const auto& item : fs::directory_iterator(scratch_.path())) left.push_back(item.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"docs", "out", "tmp"}));
  }
}

// A command started with a signal ignored keeps it ignored: nohup, or a
// shell's trap '' HUP, or the SIGINT a background job of a script inherits
// ignored. The terminal that closes (SIGHUP, here at the second report)
// then does not end the pack, which finishes whole.
TEST_F(CliSignals, ASignalInheritedAsIgnoredStaysIgnored) {
  struct Row {
    const char* name;
    const char* before;  // the shell text that starts velazip
    int signalNumber;
  };
  const Row rows[] = {{"nohup", "exec nohup", SIGHUP},
                      {"trap '' HUP", "trap '' HUP; exec", SIGHUP},
                      {"trap '' INT", "trap '' INT; exec", SIGINT}};
  for (const ModeRow& mode : kModes) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(mode.option) + " " + row.name);
      const fs::path target = scratch_ / "out" / mode.archive;
      fs::remove(target);
      const CommandResult result =
          velazip::testing::Run("cd " + Quote(scratch_.path()) + " && TMPDIR=" + Quote(scratch_ / "tmp") +
                                " VELAZIP_TEST_SIGNALS=" + std::to_string(row.signalNumber) + "@2 setsid sh -c " +
                                Quote(std::string(row.before) + " " + VELAZIP_TEST_CLI + " pack " + mode.option +
                                      " docs out/" + mode.archive + " </dev/null >/dev/null 2>&1"));
      EXPECT_EQ(result.exitCode, 0) << result.output;
      const ScratchFolder unpacked;
      ASSERT_EQ(Decompress(target, unpacked.path(), mode.mode), 0);
      EXPECT_EQ(SnapshotTree(mode.mode == 1 ? unpacked.path() : unpacked / "docs"), source_);
      ExpectNothingLeftInTheTemporaryFolder();
      fs::remove(scratch_ / "nohup.out");
    }
  }
}

// A file-size limit below the archive's size fails the write (EFBIG) as a
// full disk does: one line with the reason, exit 1, the archive of before
// as it was and nothing else left, rather than death by SIGXFSZ. The same
// for an unpack whose file meets the limit.
TEST_F(CliSignals, AFileSizeLimitFailsAWriteAndLeavesWhatWasThere) {
  for (const ModeRow& mode : kModes) {
    SCOPED_TRACE(mode.option);
    const fs::path target = scratch_ / "out" / mode.archive;
    WriteFile(target, "the archive of before");
    const CommandResult packed = velazip::testing::Run(
        "(cd " + Quote(scratch_.path()) + " && ulimit -f 200 && TMPDIR=" + Quote(scratch_ / "tmp") + " exec " +
        Quote(VELAZIP_TEST_CLI) + " pack " + mode.option + " docs out/" + mode.archive + " 2>&1 >/dev/null)");
    EXPECT_EQ(packed.exitCode, 1) << packed.output;
    EXPECT_NE(packed.output.find("File too large"), std::string::npos) << packed.output;
    EXPECT_EQ(std::count(packed.output.begin(), packed.output.end(), '\n'), 1) << packed.output;
    ExpectOnlyTheArchiveOfBefore(mode);

    ASSERT_EQ(Compress(scratch_ / "docs", scratch_ / "whole.zip", mode.mode), 0);
    const fs::path whole = mode.mode == 1 ? scratch_ / "whole.zip" : scratch_ / "docs.zip";
    const CommandResult unpacked = velazip::testing::Run(
        "(cd " + Quote(scratch_.path()) + " && ulimit -f 200 && TMPDIR=" + Quote(scratch_ / "tmp") + " exec " +
        Quote(VELAZIP_TEST_CLI) + " unpack " + mode.option + " " + Quote(whole) + " dest 2>&1 >/dev/null)");
    EXPECT_EQ(unpacked.exitCode, 1) << unpacked.output;
    EXPECT_NE(unpacked.output.find("File too large"), std::string::npos) << unpacked.output;
    fs::remove_all(scratch_ / "dest");
    fs::remove(whole);
    fs::remove(target);
    ExpectNothingLeftInTheTemporaryFolder();
  }
}

}  // namespace
}  // namespace velazip::testing
