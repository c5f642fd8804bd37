// Plain-mode packing: where the archive goes, what its entries are called and
// hold, the progress reports, and how failures of single files are handled.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "container/zip_reader.h"
#include "platform/file.h"
#include "support/archive_contents.h"
#include "support/test_support.h"

namespace velazip::testing {
namespace {

class PlainModeTest : public ::testing::Test {
 protected:
  ScratchFolder scratch;
  fs::path docs = scratch / "docs";
};

TEST_F(PlainModeTest, ArchiveGoesBesideTheFolderWithNamesThatStartWithIt) {
  WriteFile(docs / "file.txt", "hello\n");
  WriteFile(docs / "sub" / "x.txt", "x");
  WriteFile(docs / ".hidden", "left out");
  WriteFile(docs / ".git" / "config", "left out");
  WriteFile(docs / "a.b.c", "kept");
  fs::create_directories(docs / "empty");

  ASSERT_EQ(Compress(docs, scratch / "ignored-name.zip", 0), 0);
  EXPECT_FALSE(fs::exists(scratch / "ignored-name.zip"));
  const auto entries = ReadArchive(scratch / "docs.zip");
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"docs/a.b.c", "docs/file.txt", "docs/sub/x.txt"}));
  for (const auto& e : entries) {
    EXPECT_EQ(e.info.method, 8u) << e.info.name;
    EXPECT_EQ(e.info.versionMadeBy, 0x0314u);  // Unix, keeping the mode above the MS-DOS bits
    EXPECT_EQ(e.info.versionNeeded, 20u);
    EXPECT_EQ(e.info.flags, 0u);
    EXPECT_EQ(e.info.externalAttributes & 0xFFFF, 0x20u) << e.info.name;
    EXPECT_EQ((e.info.externalAttributes >> 16) & 0170000, 0100000u) << e.info.name;
  }
  EXPECT_EQ(Find(entries, "docs/file.txt")->data, "hello\n");
  EXPECT_EQ(Find(entries, "docs/file.txt")->info.internalAttributes, 1u);  // classed as text
}

TEST_F(PlainModeTest, ArchivePathFollowsTheFolderName) {
  struct Case {
    std::string folder;
    std::string archive;
    std::string firstEntry;
  };
  const Case cases[] = {
      {"docs.old", "docs.zip", "docs.old/f"},  // the last extension is dropped
      {"docs/", "docs/.zip", "f"},             // trailing separator: inside, not packed into itself
  };
  for (const auto& c : cases) {
    const fs::path folder = scratch / c.folder;
    WriteFile(folder / "f", "data");
    ASSERT_EQ(Compress(scratch.path().string() + "/" + c.folder, "x", 0), 0) << c.folder;
    EXPECT_EQ(Names(ReadArchive(scratch / c.archive)), std::vector<std::string>{c.firstEntry}) << c.folder;
    fs::remove_all(folder);
  }
}

TEST_F(PlainModeTest, RelativeFolderPacksBesideItself) {
  WriteFile(docs / "f", "data");
  const fs::path previous = fs::current_path();
  fs::current_path(scratch.path());
  const int32_t result = Compress("docs", "x", 0);
  fs::current_path(previous);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(Names(ReadArchive(scratch / "docs.zip")), std::vector<std::string>{"docs/f"});
}

TEST_F(PlainModeTest, ExistingArchiveIsReplacedNotExtended) {
  WriteFile(docs / "new.txt", "new");
  WriteFile(scratch / "docs.zip", std::string(100000, 'o'));
  ASSERT_EQ(Compress(docs, "x", 0), 0);
  EXPECT_EQ(Names(ReadArchive(scratch / "docs.zip")), std::vector<std::string>{"docs/new.txt"});
}

TEST_F(PlainModeTest, ArchiveHeldByAnotherProgramIsNotTouched) {
  WriteFile(docs / "new.txt", "new");
  const std::string old(5000, 'o');
  WriteFile(scratch / "docs.zip", old);
  // Another writer holds it: the archive takes a writer's lock.
  const platform::File holder = platform::File::Open(U16(scratch / "docs.zip"), platform::FileAccess::ReadWrite,
                                                     platform::FileCreation::OpenExisting);
  ASSERT_TRUE(holder.IsOpen());
  EXPECT_EQ(Compress(docs, "x", 0), 1);
  EXPECT_EQ(ReadFile(scratch / "docs.zip"), old);
}

TEST_F(PlainModeTest, EmptyFolderGivesAnArchiveWithoutEntries) {
  fs::create_directories(docs);
  ASSERT_EQ(Compress(docs, "x", 0), 0);
  EXPECT_EQ(fs::file_size(scratch / "docs.zip"), 22u);  // the end record alone
}

TEST_F(PlainModeTest, MissingFolderFailsAndMakesNoArchive) {
  EXPECT_EQ(Compress(docs, "x", 0), 1);
  EXPECT_FALSE(fs::exists(scratch / "docs.zip"));
}

TEST_F(PlainModeTest, ArchiveInAMissingFolderFails) { EXPECT_EQ(Compress(scratch / "missing" / "docs", "x", 0), 1); }

std::string Repeated(const std::string& text, size_t times) {
  std::string all;
  for (size_t i = 0; i < times; ++i) all += text;
  return all;
}

TEST_F(PlainModeTest, ProgressReportsBlocksOf64KiB) {
  struct Case {
    size_t size;
    std::string sequence;
  };
  const Case cases[] = {
      {150000, "1 2:65536 2:65536 2:18928 3"},
      {0, "1 3"},
      {65536, "1 2:65536 3"},
      {(size_t{2} << 20) + 18928, "1" + Repeated(" 2:65536", 32) + " 2:18928 3"},  // three parts
  };
  for (const auto& c : cases) {
    fs::remove_all(docs);
    WriteFile(docs / "f.bin", RandomBytes(c.size));
    ProgressRecorder progress;
    ASSERT_EQ(Compress(docs, "x", 0, &progress), 0);
    EXPECT_EQ(progress.Sequence(), c.sequence) << c.size;
    const auto& first = progress.reports().front();
    EXPECT_EQ(first.path, (docs / "f.bin").string());
    EXPECT_EQ(first.name, (docs / "f.bin").string());
    for (const auto& r : progress.reports()) EXPECT_EQ(r.hasTexts, r.phase != 2);
    const auto entries = ReadArchive(scratch / "docs.zip");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].data.size(), c.size);
    if (c.size == 0) {
      EXPECT_EQ(entries[0].info.compressedSize, 2u);  // the raw deflate stream 03 00
      EXPECT_EQ(entries[0].info.crc32, 0u);
      EXPECT_EQ(entries[0].info.internalAttributes, 0u);
    }
  }
}

TEST_F(PlainModeTest, AnswersAtTheStartLeaveOnlyThatFileOut) {
  for (const int32_t answer : {1, 2}) {
    fs::remove_all(docs);
    WriteFile(docs / "keep1", "1");
    WriteFile(docs / "drop", "2");
    WriteFile(docs / "keep2", "3");
    ProgressRecorder progress(
        [&](const Report& r, size_t) { return r.phase == 1 && r.name.ends_with("/drop") ? answer : 0; });
    ASSERT_EQ(Compress(docs, "x", 0, &progress), 0) << answer;
    EXPECT_EQ(Names(ReadArchive(scratch / "docs.zip")), (std::vector<std::string>{"docs/keep1", "docs/keep2"}));
  }
}

TEST_F(PlainModeTest, AnswerThreeAtTheStartGoesOn) {
  WriteFile(docs / "f", "data");
  ProgressRecorder progress([](const Report& r, size_t) { return r.phase == 1 ? 3 : 0; });
  ASSERT_EQ(Compress(docs, "x", 0, &progress), 0);
  EXPECT_EQ(Names(ReadArchive(scratch / "docs.zip")), std::vector<std::string>{"docs/f"});
}

// Files whose parts are deflated once the writer reaches them: those larger
// than it deflates ahead.
constexpr size_t kLargerThanDeflatedAhead = (size_t{16} << 20) + 18928;

// A file of at most 16 MiB is deflated ahead by the operation, a larger one
// in its turn, both in parts of 16 blocks; either way a non-zero answer to
// block k leaves an entry that holds exactly the first k blocks, as a sound
// stream that other tools read, also where k ends or begins a part.
TEST_F(PlainModeTest, AbandoningAfterABlockKeepsExactlyTheBlocksBefore) {
  const struct {
    const char* name;
    size_t size;
    std::vector<size_t> stops;  // the last stop is the file's last block
  } cases[] = {
      {"deflated ahead", 150000, {1, 2, 3}},
      {"deflated ahead in parts", (size_t{3} << 20) + 18928, {16, 17, 49}},
      {"deflated in its turn", kLargerThanDeflatedAhead, {1, 2, 32, 33, 257}},
  };
  const fs::path archive = scratch / "docs.zip";
  for (const auto& c : cases) {
    const std::string content = RandomBytes(c.size);
    WriteFile(docs / "big", content);
    for (const size_t stopAt : c.stops) {
      SCOPED_TRACE(std::string(c.name) + ", stop at block " + std::to_string(stopAt));
      ProgressRecorder progress(
          [stopAt](const Report& r, size_t index) { return r.phase == 2 && index == stopAt ? 1 : 0; });
      ASSERT_EQ(Compress(docs, "x", 0, &progress), 0);
      std::string sequence = "1";
      for (size_t block = 0; block < stopAt; ++block) {
        sequence += " 2:" + std::to_string(std::min<size_t>(65536, c.size - block * 65536));
      }
      EXPECT_EQ(progress.Sequence(), sequence + " 3");
      const auto entries = ReadArchive(archive);
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_TRUE(entries[0].data == content.substr(0, std::min<size_t>(stopAt * 65536, content.size())));
      for (const std::string& check : {"unzip -tq " + Quote(archive), "7zz t " + Quote(archive)}) {
        const auto tested = velazip::testing::Run(check);
        EXPECT_EQ(tested.exitCode, 0) << check << ": " << tested.output;
      }
    }
  }
}

TEST_F(PlainModeTest, NullCallbackWithContextRunsAsWithoutOne) {
  WriteFile(docs / "f", "data");
  int untouched = 0;
  ASSERT_EQ(velazipCompressFolder(U16(docs).c_str(), u"x", 0, nullptr, &untouched), 0);
  EXPECT_EQ(Names(ReadArchive(scratch / "docs.zip")), std::vector<std::string>{"docs/f"});
}

TEST_F(PlainModeTest, FileThatCannotBeOpenedIsNamedAndFailsTheWhole) {
  WriteFile(docs / "busy", "busy");
  WriteFile(docs / "free", "free");
  const velazip::testing::ScopedUnreadableFile unreadable("busy");
  const LogRecorder log;
  ProgressRecorder progress;
  ASSERT_EQ(Compress(docs, "x", 0, &progress), 1);
  EXPECT_EQ(Names(ReadArchive(scratch / "docs.zip")), std::vector<std::string>{"docs/free"});
  // The file got its phase 1 report and nothing after it.
  EXPECT_EQ(progress.Sequence(), progress.reports().front().name.ends_with("busy") ? "1 1 2:4 3" : "1 2:4 3 1");
  const auto errors = log.AtLevel(50);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].component, "ZipHandler");
  EXPECT_EQ(errors[0].product, "KeelUtils");
  EXPECT_EQ(errors[0].text,
            "Cannot open file '" + (docs / "busy").string() + "' for reading: Error 13 Permission denied");
}

TEST_F(PlainModeTest, OnlyFoldersAndRegularFilesAreWalked) {
  WriteFile(docs / "f", "data");
  ASSERT_EQ(::mkfifo((docs / "pipe").c_str(), 0644), 0);
  fs::create_directory_symlink(docs, docs / "loop");  // leads back to the top
  WriteFile(scratch / "outside" / "g", "g");
  fs::create_directory_symlink(scratch / "outside", docs / "linked");
  ASSERT_EQ(Compress(docs, "x", 0), 0);
  EXPECT_EQ(Names(ReadArchive(scratch / "docs.zip")), (std::vector<std::string>{"docs/f", "docs/linked/g"}));
}

TEST_F(PlainModeTest, DatesAreLocalTimeRoundedDownToTwoSeconds) {
  struct Case {
    int64_t epoch;         // seconds
    uint32_t dosDateTime;  // the expected stored value
  };
  // TZ is Europe/Berlin for the suite: 2024-07-01 10:00:01 local is 08:00:01 UTC.
  const Case cases[] = {
      {1719820801, ((2024 - 1980) << 25) | (7 << 21) | (1 << 16) | (10 << 11) | 0},
      {315532799 - 86400 * 365, (0 << 25) | (1 << 21) | (1 << 16)},  // before 1980: the earliest date
  };
  for (const auto& c : cases) {
    fs::remove_all(docs);
    WriteFile(docs / "f", "x");
    platform::File file =
        platform::File::Open(U16(docs / "f"), platform::FileAccess::ReadWrite, platform::FileCreation::OpenExisting);
    ASSERT_TRUE(file.SetLastWriteTime(c.epoch));
    file.Close();
    ASSERT_EQ(Compress(docs, "x", 0), 0);
    const auto entries = ReadArchive(scratch / "docs.zip");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].info.dosDateTime, c.dosDateTime) << c.epoch;
  }
}

// Once armed, lets the first read through and fails the second, whichever
// part of a file (read on several threads at once) it is for: the outcome
// must not depend on which.
std::atomic<int> g_readsAllowed{0};
bool FailReadsAfterAllowance(platform::FileOperation operation, size_t, int* error) {
  // Only the read that takes the count from 0 fails; a count below it lets every read through.
  if (operation != platform::FileOperation::Read || g_readsAllowed.fetch_sub(1) != 0) return false;
  *error = EIO;
  return true;
}

TEST_F(PlainModeTest, ReadFailingPartWayFailsTheAddAndTheOperation) {
  for (const size_t size : {size_t{200000}, kLargerThanDeflatedAhead}) {
    SCOPED_TRACE(size > 200000 ? "deflated in its turn" : "deflated ahead");
    WriteFile(docs / "big", RandomBytes(size));
    const LogRecorder log;
    g_readsAllowed = 1;
    const FaultHookGuard failing(&FailReadsAfterAllowance);
    EXPECT_EQ(Compress(docs, "x", 0), 1);
    const auto errors = log.AtLevel(50);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, "Failed to read file '" + (docs / "big").string() + "': Error 5 Input/output error");
  }
}

TEST_F(PlainModeTest, ArchiveThatCannotBeWrittenFails) {
  WriteFile(docs / "f", "data");
  const FaultHookGuard failing(&FailEveryWrite);
  EXPECT_EQ(Compress(docs, "x", 0), 1);
}

// Set once the only file's entry is written (at its phase 3 report): every
// write after it fails, so the archive cannot be finished.
bool g_archiveEndFails = false;
bool FailWritesAfterTheEntry(platform::FileOperation operation, size_t size, int* error) {
  return g_archiveEndFails && FailEveryWrite(operation, size, error);
}

TEST_F(PlainModeTest, FailedFinalCloseFails) {
  WriteFile(docs / "f", "data");
  g_archiveEndFails = false;
  ProgressRecorder progress([](const Report& r, size_t) {
    if (r.phase == 3) g_archiveEndFails = true;
    return 0;
  });
  const LogRecorder log;
  const FaultHookGuard failing(&FailWritesAfterTheEntry);
  EXPECT_EQ(Compress(docs, "x", 0, &progress), 1);
  EXPECT_TRUE(g_archiveEndFails);
  // The archive without its end is of no use: it is said and removed.
  const auto errors = log.AtLevel(50);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text, "Failed to write the archive '" + (scratch / "docs.zip").string() +
                                "', which is left as it was: Error 28 No space left on device");
  EXPECT_FALSE(fs::exists(scratch / "docs.zip"));
}

}  // namespace
}  // namespace velazip::testing
