// Packing onto an archive that stops taking bytes part way through the walk:
// the walk ends at the entry the archive could not take, the archive is said
// once, with the system's reason, and nothing of it is left.
//
// The archive stops growing in two ways: every file of a child process is
// held below a size (RLIMIT_FSIZE, SIGXFSZ ignored, so a write past it fails
// with EFBIG, in both modes, whose temporary files each stay below it); or,
// in plain mode, where the archive is the only file written, the file fault
// hook fails every write with ENOSPC once the archive holds enough.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "support/test_support.h"

namespace velazip::testing {
namespace {

constexpr size_t kFiles = 12;
constexpr size_t kFileSize = 40000;            // incompressible, so each entry is about this size
constexpr uint64_t kArchiveRoom = 256u << 10;  // the archive fills during the seventh entry or so

std::atomic<uint64_t> g_written{0};
bool FailWritesOnceTheArchiveIsFull(platform::FileOperation operation, size_t size, int* error) {
  if (operation != platform::FileOperation::Write || g_written.fetch_add(size) + size <= kArchiveRoom) return false;
  *error = ENOSPC;
  return true;
}

enum class Limit { FileSize, FullDisk };

struct FullArchiveRow {
  const char* name;
  int32_t mode;
  Limit limit;
  const char* reason;
};

const FullArchiveRow kRows[] = {
    {"plain, file size limit", kPlain, Limit::FileSize, "Error 27 File too large"},
    {"packed, file size limit", kPacked, Limit::FileSize, "Error 27 File too large"},
    {"plain, full disk", kPlain, Limit::FullDisk, "Error 28 No space left on device"},
};

void PackOntoAFullArchive(const FullArchiveRow& row) {
  const ScratchFolder scratch;
  const fs::path in = scratch / "in";
  for (size_t i = 0; i < kFiles; ++i) {
    WriteFile(in / ("f" + std::to_string(i)), RandomBytes(kFileSize, static_cast<uint32_t>(i + 1)));
  }
  const fs::path temporary = scratch / "tmp";
  fs::create_directories(temporary);
  const ScopedEnvironmentVariable tmpdir("TMPDIR", temporary.string());
  const fs::path archive = row.mode == kPacked ? scratch / "in.vz" : scratch / "in.zip";
  const LogRecorder log;
  ProgressRecorder progress;

  std::optional<FaultHookGuard> fullArchive;
  if (row.limit == Limit::FileSize) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{kArchiveRoom, kArchiveRoom};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  } else {
    g_written = 0;
    fullArchive.emplace(&FailWritesOnceTheArchiveIsFull);
  }
  const int32_t result = Compress(in, archive, row.mode, &progress);
  fullArchive.reset();

  EXPECT_EQ(result, 1);
  const auto errors = log.AtLevel(50);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text,
            "Failed to write the archive '" + archive.string() + "', which is left as it was: " + row.reason);

  // The walk went no further than the entry the archive could not take,
  // which was begun and ended as every one before it.
  size_t started = 0, finished = 0;
  for (const Report& report : progress.reports()) {
    if (report.phase == 1) ++started;
    if (report.phase == 3) ++finished;
  }
  EXPECT_GT(started, 1u);
  EXPECT_LT(started, kFiles);
  EXPECT_EQ(finished, started);

  // Neither the archive nor its temporary name is left, nor any encoding.
  std::vector<std::string> left;
  for (const auto& item : fs::directory_iterator(scratch.path())) left.push_back(item.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"in", "tmp"}));
  EXPECT_TRUE(fs::is_empty(temporary));
}

TEST(FullArchive, EndsThePackWithOneLineForTheArchive) {
  for (const FullArchiveRow& row : kRows) {
    SCOPED_TRACE(row.name);
    // In a child process, for a limit that must not reach the tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunAndExit([&] { PackOntoAFullArchive(row); }), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace velazip::testing
