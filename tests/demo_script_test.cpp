// scripts/demo.sh as a user runs it (with the velazip already built): it
// names its archives as the command does and, interrupted at any point,
// leaves nothing in the temporary folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "support/test_support.h"

namespace velazip::testing {
namespace {

const std::string kDemo = std::string(VELAZIP_TEST_SOURCE_DIR) + "/../scripts/demo.sh";

TEST(DemoScript, NamesItsArchivesAsTheCommandDoesAndLeavesNothing) {
  const ScratchFolder scratch;
  const fs::path tmp = scratch / "tmp";
  fs::create_directories(tmp);
  const CommandResult run = velazip::testing::Run(
      "TMPDIR=" + Quote(tmp) + " VELAZIP_DEMO_BINARY=" + Quote(VELAZIP_TEST_CLI) + " bash " + Quote(kDemo));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("velazip pack --packed sample sample-packed.vz"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("packed: every file came back byte for byte"), std::string::npos) << run.output;
  EXPECT_TRUE(fs::is_empty(tmp));
}

// The signal goes to the demo's whole process group, as a terminal sends
// Ctrl-C, once the demo has begun to fill its temporary folder.
TEST(DemoScript, InterruptedItLeavesNothingInTheTemporaryFolder) {
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signalNumber);
    const ScratchFolder scratch;
    const fs::path tmp = scratch / "tmp";
    fs::create_directories(tmp);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setpgid(0, 0);
      for (const int handled : {SIGINT, SIGTERM, SIGHUP}) ::signal(handled, SIG_DFL);
      ::setenv("TMPDIR", tmp.c_str(), 1);
      ::setenv("VELAZIP_DEMO_BINARY", VELAZIP_TEST_CLI, 1);
      // The shell says which signal ended it: not the test's output.
      if (::freopen("/dev/null", "w", stdout) == nullptr || ::freopen("/dev/null", "w", stderr) == nullptr)
        ::_exit(126);
      ::execl("/bin/bash", "bash", kDemo.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(child, child);
    // Until the sample is written (a generous bound on a hang, not a speed).
    bool begun = false;
    for (int waited = 0; waited < 20000 && !begun; ++waited) {
      for (const auto& item : fs::directory_iterator(tmp)) {
        begun |= fs::exists(item.path() / "sample" / "data" / "numbers.txt");
      }
      if (!begun) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(-child, signalNumber);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(begun);
    EXPECT_TRUE(fs::is_empty(tmp)) << fs::directory_iterator(tmp)->path();
  }
}

}  // namespace
}  // namespace velazip::testing
