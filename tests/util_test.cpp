// The shared utilities: text conversions, error texts, folder creation, file
// times, deletion, path joining and GUID texts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <set>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "report/error_text.h"
#include "support/test_support.h"
#include "util/file_utils.h"
#include "util/memory_budget.h"
#include "util/settings.h"
#include "util/string_utils.h"

namespace velazip::testing {
namespace {

// ------------------------------------------------------------- conversions

struct WideCase {
  const char* name;
  // The input in the wide-to-UTF-8 test and the expected output in the reverse test; utf8 takes
  // the opposite part. The two tests need rows of their own because replacement loses information:
  // a lone 0xD83D becomes EF BF BD, which reads back as U+FFFD.
  std::u16string wide;
  std::string utf8;
};

// An unpaired surrogate becomes U+FFFD and the conversion still returns true. The text ends at the
// first NUL even when the string is longer: five units holding "ab", NUL, "cd" give "ab".
TEST(ConversionTest, WideToUtf8ReplacesTheOutputAndNeverRefuses) {
  // Some literals are split in two because a hex escape takes in as many hex digits as follow it:
  // "\xBDb" would be read as one escape, so the b stands in a literal of its own.
  const WideCase cases[] = {
      {"empty", u"", ""},
      {"basic plane", u"a\u00E4\u20AC", "a\xC3\xA4\xE2\x82\xAC"},
      {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"unpaired high surrogate", std::u16string{u'a', 0xD83D, u'b'},
       "a\xEF\xBF\xBD"
       "b"},
      {"unpaired low surrogate", std::u16string{0xDE00}, "\xEF\xBF\xBD"},
      {"high surrogate at the end", std::u16string{u'a', 0xD83D}, "a\xEF\xBF\xBD"},
      {"embedded NUL", std::u16string(u"ab\0cd", 5), "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts non-empty so that a conversion that appends, or that leaves the output alone for an
    // empty input, is noticed.
    std::string output = "stale text";
    EXPECT_TRUE(WideToUtf8(c.wide, output));
    EXPECT_EQ(output, c.utf8);
    EXPECT_EQ(WideToUtf8(c.wide), c.utf8);
  }
}

// A broken sequence gives one U+FFFD for the longest part that could still have begun a character.
// E2 82 before "A" is such a part and gives one, whereas C0 can begin nothing and the AF after it
// stands alone, so the overlong slash gives two and never turns into "/".
TEST(ConversionTest, Utf8ToWideReplacesTheOutputAndNeverRefuses) {
  const WideCase cases[] = {
      {"empty", u"", ""},
      {"four-byte sequence", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"invalid byte", u"a\uFFFDb",
       "a\xFF"
       "b"},
      {"truncated sequence", u"\uFFFDA",
       "\xE2\x82"
       "A"},
      {"truncated at the end", u"x\uFFFD", "x\xF0\x9F\x98"},
      {"overlong form of '/'", u"\uFFFD\uFFFD", "\xC0\xAF"},
      {"embedded NUL", u"ab", std::string("ab\0cd", 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string output = u"stale text";
    EXPECT_TRUE(Utf8ToWide(c.utf8, output));
    EXPECT_EQ(output, c.wide);
    EXPECT_EQ(Utf8ToWide(c.utf8), c.wide);
  }
}

TEST(ConversionTest, SurrogatePairSurvivesTheRoundTrip) {
  // Both characters lie outside the basic plane: U+10348 is the pair D800 DF48, and U+10FFFF, the
  // highest code point, is DBFF DFFF. The six units become ten UTF-8 bytes and must come back as
  // the same six.
  const std::u16string wide = u"x\U00010348y\U0010FFFF";
  EXPECT_EQ(Utf8ToWide(WideToUtf8(wide)), wide);
}

// The conversions fail only when memory runs out; the out-parameter forms
// then keep their output and log the failure once.
TEST(ConversionTest, ExhaustedMemoryLeavesTheOutputUnchanged) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator ends the process on a failed operator new instead of throwing";
#else
  // In this style the child process starts the test binary afresh and runs this test there, so the
  // memory limit set below never touches the process that runs the other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunAndExit([] {
                // The inputs, 128 MiB of wide text and 64 MiB of narrow text, must be allocated
                // before the limit is set. Afterwards the 64 MiB or 128 MiB needed for a result is
                // far more than the 16 MiB passed to the limit.
                const std::u16string wide(size_t{64} << 20, u'w');
                const std::string narrow(size_t{64} << 20, 'n');
                LogRecorder log;
                ASSERT_TRUE(LimitAddressSpace(size_t{16} << 20));

                std::string utf8 = "kept";
                EXPECT_FALSE(WideToUtf8(wide, utf8));
                EXPECT_EQ(utf8, "kept");
                std::u16string utf16 = u"kept";
                EXPECT_FALSE(Utf8ToWide(narrow, utf16));
                EXPECT_EQ(utf16, u"kept");
                // The returning form has no flag for failure, so it gives an empty string; it logs
                // as well, which makes this call the source of the third message counted below.
                EXPECT_TRUE(WideToUtf8(wide).empty());

                const auto messages = log.AtLevel(40);
                // An ASSERT, because the lines after it index into the messages.
                ASSERT_EQ(messages.size(), 3u);
                EXPECT_EQ(messages[0].product, "KeelUtils");
                EXPECT_EQ(messages[0].component, "StringUtils");
                EXPECT_EQ(messages[0].text, "Error allocating memory while converting Native string to UTF8 string");
                EXPECT_EQ(messages[1].text, "Error allocating memory while converting UTF8 string to Native string");
              }),
              ::testing::ExitedWithCode(0), "");
#endif
}

// ------------------------------------------------------------- error text

TEST(ErrorTextTest, NoErrorGivesTheBareFormat) { EXPECT_EQ(ErrorTextFor(0), u"Error 0 "); }

// The text is "Error", the code and the description. A missing file gives ENOENT, which is 2 on
// Linux; for code 0 the description is empty, which is why the bare format ends in a space.
TEST(ErrorTextTest, RealErrorGetsItsDescriptionWithoutLineBreak) {
  platform::Status status;
  const platform::File missing = platform::File::Open(u"/nonexistent-velazip-path/file", platform::FileAccess::Read,
                                                      platform::FileCreation::OpenExisting, 0, nullptr, &status);
  ASSERT_FALSE(missing.IsOpen());
  EXPECT_EQ(ErrorTextFor(status.code()), u"Error 2 No such file or directory");
}

// ---------------------------------------------------- CreateFolderRecursive

TEST(CreateFolderRecursiveTest, MakesWhatIsMissingAndRefusesFiles) {
  ScratchFolder scratch;
  fs::create_directories(scratch / "existing");
  WriteFile(scratch / "existing" / "kept.txt", "kept");
  WriteFile(scratch / "file", "a file");
  // Relative paths below are taken against the scratch folder.
  const ScopedCurrentFolder inScratch(scratch.path());
  const std::string root = scratch.path().string();

  struct Case {
    const char* name;
    std::string path;
    bool result;
    const char* folderAfterwards;  // below the scratch folder, or null
  };
  // The rows share one scratch folder and what they make stays there, so a new row that creates
  // folders also changes the entry count checked at the end.
  const Case cases[] = {
      {"existing folder", root + "/existing", true, "existing"},
      {"existing file", root + "/file", false, nullptr},
      {"below a file", root + "/file/sub", false, nullptr},
      {"three missing levels", root + "/a/b/c", true, "a/b/c"},
      {"trailing separator", root + "/t/", true, "t"},
      {"bare relative name", "bare", true, "bare"},
      {"relative levels", "r/s/", true, "r/s"},
      {"empty", "", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CreateFolderRecursive(U16(c.path)).ok(), c.result);
    if (c.folderAfterwards != nullptr) {
      EXPECT_TRUE(fs::is_directory(scratch / c.folderAfterwards));
    }
  }
  // The cast gives the null a pointer type, so that the call means the overload for C strings; a
  // null path must be refused like an empty one.
  EXPECT_FALSE(CreateFolderRecursive(static_cast<const char16_t*>(nullptr)).ok());

  EXPECT_EQ(ReadFile(scratch / "existing" / "kept.txt"), "kept");
  EXPECT_TRUE(fs::is_regular_file(scratch / "file"));
  // The ten are existing, existing/kept.txt and file from the setup, then a, a/b, a/b/c, t, bare,
  // r and r/s from the rows.
  EXPECT_EQ(SnapshotTree(scratch.path()).size(), 10u);  // nothing else was made
}

// --------------------------------------------------- SetFileTimesFromDosDate

constexpr uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second) {
  // Packs year since 1980, month, day, hour, minute and half seconds from the top bit down:
  // 2021-07-15 13:45:30 becomes 41, 7, 15, 13, 45, 15, or 0x52EF6DAF. An odd second is rounded
  // down. Nothing is range-checked, which lets the tests build invalid dates; a value too large
  // for its field would spill into the next one.
  return static_cast<uint32_t>(year - 1980) << 25 | static_cast<uint32_t>(month) << 21 |
         static_cast<uint32_t>(day) << 16 | static_cast<uint32_t>(hour) << 11 | static_cast<uint32_t>(minute) << 5 |
         static_cast<uint32_t>(second / 2);
}

// timegm reads the fields as UTC whatever TZ says, so the expected times do not depend on the zone
// the fixture sets. struct tm counts years from 1900 and months from 0.
time_t UtcSeconds(int year, int month, int day, int hour, int minute, int second) {
  struct tm utc {};
  utc.tm_year = year - 1900;
  utc.tm_mon = month - 1;
  utc.tm_mday = day;
  utc.tm_hour = hour;
  utc.tm_min = minute;
  utc.tm_sec = second;
  return ::timegm(&utc);
}

struct timespec AccessTime(const fs::path& path) {
  struct stat st {};
  // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value; if stat fails, the zeroed structure is what the caller gets.
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_atim;
}

time_t ModificationTime(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mtim.tv_sec;
}

class FileTimesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(file_, "content");
    // An access time of its own, to see that it is kept.
    const struct timespec times[2] = {{UtcSeconds(2001, 2, 3, 4, 5, 6), 0}, {UtcSeconds(2002, 3, 4, 5, 6, 7), 0}};
    // The first element is the access time and the second the modification time. Both lie years
    // away from the dates the tests set, so a time that was wrongly changed or wrongly kept shows
    // up.
    ASSERT_EQ(::utimensat(AT_FDCWD, file_.c_str(), times, 0), 0);
  }

  // Berlin's rules written out, so that no time zone database is needed.
  ScopedEnvironmentVariable zone_{"TZ", "CET-1CEST,M3.5.0,M10.5.0/3"};
  // Must be declared before file_, whose initializer uses it: members are initialized in the order
  // of declaration.
  ScratchFolder scratch_;
  fs::path file_ = scratch_ / "file.txt";
};

TEST_F(FileTimesTest, SetsTheLastWriteTimeAsLocalTimeAndKeepsTheAccessTime) {
  struct Case {
    const char* name;
    int year, month, day, hour, minute, second;
    time_t utc;
  };
  // The zone is one hour ahead of UTC in winter and two in summer, so 13:45:30 in July is 11:45:30
  // UTC. The last two rows are the ends of the format: seven bits hold the years 1980 to 2107, and
  // 58 is the last second that two-second steps can store. Seconds must be even here, or the
  // comparison of local fields would fail.
  const Case cases[] = {
      {"summer time", 2021, 7, 15, 13, 45, 30, UtcSeconds(2021, 7, 15, 11, 45, 30)},
      {"winter time", 2021, 1, 10, 8, 5, 2, UtcSeconds(2021, 1, 10, 7, 5, 2)},
      {"leap day", 2020, 2, 29, 0, 30, 0, UtcSeconds(2020, 2, 28, 23, 30, 0)},
      {"earliest", 1980, 1, 1, 0, 0, 0, UtcSeconds(1979, 12, 31, 23, 0, 0)},
      {"latest", 2107, 12, 31, 23, 59, 58, UtcSeconds(2107, 12, 31, 22, 59, 58)},
  };
  // Taken once before the loop, so that a drift in any row is measured against the time SetUp
  // gave.
  const struct timespec accessed = AccessTime(file_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SetFileTimesFromDosDate(U16(file_), DosDateTime(c.year, c.month, c.day, c.hour, c.minute, c.second)));
    EXPECT_EQ(ModificationTime(file_), c.utc);
    const auto local = platform::GetLastWriteTime(U16(file_));
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ((std::vector<int>{local->year, local->month, local->day, local->hour, local->minute, local->second}),
              (std::vector<int>{c.year, c.month, c.day, c.hour, c.minute, c.second}));
    EXPECT_EQ(AccessTime(file_).tv_sec, accessed.tv_sec);
    EXPECT_EQ(AccessTime(file_).tv_nsec, accessed.tv_nsec);
  }
  // Read after the loop on purpose: reading a file may itself move its access time, which the loop
  // compares.
  EXPECT_EQ(ReadFile(file_), "content");
}

// The inner block sets the lifetime of the holder: its handle must be closed before the last call,
// which shows that the open handle was the reason for the refusal.
TEST_F(FileTimesTest, FileHeldByAnotherHandleIsLeftUnchanged) {
  const time_t before = ModificationTime(file_);
  {
    // Another writer holds the file; setting its times is writing it.
    const platform::File holder =
        platform::File::Open(U16(file_), platform::FileAccess::Write, platform::FileCreation::OpenExisting);
    ASSERT_TRUE(holder.IsOpen());
    EXPECT_FALSE(SetFileTimesFromDosDate(U16(file_), DosDateTime(2021, 7, 15, 13, 45, 30)));
    EXPECT_EQ(ModificationTime(file_), before);
  }
  // Once the other handle is gone the same call succeeds.
  EXPECT_TRUE(SetFileTimesFromDosDate(U16(file_), DosDateTime(2021, 7, 15, 13, 45, 30)));
}

TEST_F(FileTimesTest, InvalidDatesAndMissingFilesFail) {
  const time_t before = ModificationTime(file_);
  // Each bad value still fits its bit field, so it arrives as written: month 13 in four bits, hour
  // 24 in five, second 60 as 30. Days are checked against month and year; normalizing as mktime
  // does would silently turn February 30, 2020 into March 1.
  const std::pair<const char*, uint32_t> invalid[] = {
      {"month 0", DosDateTime(2021, 0, 10, 8, 0, 0)},     {"month 13", DosDateTime(2021, 13, 10, 8, 0, 0)},
      {"day 0", DosDateTime(2021, 1, 0, 8, 0, 0)},        {"hour 24", DosDateTime(2021, 1, 10, 24, 0, 0)},
      {"minute 60", DosDateTime(2021, 1, 10, 8, 60, 0)},  {"second 60", DosDateTime(2021, 1, 10, 8, 0, 60)},
      {"February 30", DosDateTime(2020, 2, 30, 8, 0, 0)}, {"February 29, 2021", DosDateTime(2021, 2, 29, 8, 0, 0)},
      {"April 31", DosDateTime(2021, 4, 31, 8, 0, 0)},
  };
  for (const auto& [name, value] : invalid) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(SetFileTimesFromDosDate(U16(file_), value));
    EXPECT_EQ(ModificationTime(file_), before);
  }
  // The date is valid, so the missing file is what makes this call fail.
  EXPECT_FALSE(SetFileTimesFromDosDate(U16(scratch_ / "missing"), DosDateTime(2021, 1, 10, 8, 0, 0)));
}

// ------------------------------------------------------- DeleteFileIfExists

TEST(DeleteFileIfExistsTest, RemovesFilesAndLinksOnlyAndLogsEveryRefusal) {
  ScratchFolder scratch;
  WriteFile(scratch / "plain", "x");
  WriteFile(scratch / "read-only", "x");
  // On POSIX systems removing a file depends on the rights of its folder, not on those of the
  // file, so a bare unlink would normally succeed here; the expected EACCES asks for a refusal
  // based on the file's own mode.
  fs::permissions(scratch / "read-only", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::create_directories(scratch / "folder");
  fs::create_symlink(scratch / "gone", scratch / "dangling");

  struct Case {
    // Also the name of the entry below the scratch folder. "missing" is never created: a file that
    // is not there counts as deleted.
    const char* name;
    bool result;
    int error;  // the errno of the logged refusal, 0 for no message
  };
  const Case cases[] = {
      {"missing", true, 0},         {"plain", true, 0},        {"dangling", true, 0},
      {"read-only", false, EACCES}, {"folder", false, EISDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = scratch / c.name;
    LogRecorder log;
    EXPECT_EQ(DeleteFileIfExists(U16(path)), c.result);
    // symlink_status looks at the link itself. A plain exists would follow "dangling" to its
    // absent target and report false even if the link had been left behind.
    EXPECT_EQ(fs::exists(fs::symlink_status(path)), !c.result);
    if (c.error == 0) {
      EXPECT_TRUE(log.messages().empty());
      continue;
    }
    ASSERT_EQ(log.messages().size(), 1u);
    const LoggedMessage& message = log.messages()[0];
    EXPECT_EQ(message.level, 50);
    EXPECT_EQ(message.product, "KeelUtils");
    EXPECT_EQ(message.component, "FileUtils");
    EXPECT_EQ(message.format, "Failed to delete file: '%s' LastError:%d");
    EXPECT_EQ(message.text, "Failed to delete file: '" + path.string() + "' LastError:" + std::to_string(c.error));
  }
  EXPECT_EQ(ReadFile(scratch / "read-only"), "x");
}

// -------------------------------------------------------------- AppendPath

TEST(AppendPathTest, JoinsWithOneSeparator) {
  struct Case {
    std::u16string base, more;
    bool result;
    std::u16string joined;
  };
  // A separator on either side of the joint, or on both, comes out as one. An empty part on either
  // side is refused and leaves the base as it was.
  const Case cases[] = {
      {u"/data/docs", u"a.txt", true, u"/data/docs/a.txt"},
      {u"/data/docs/", u"a.txt", true, u"/data/docs/a.txt"},
      {u"/data/docs/", u"/a.txt", true, u"/data/docs/a.txt"},
      {u"relative", u"sub/a.txt", true, u"relative/sub/a.txt"},
      {u"/", u"a", true, u"/a"},
      {u"/data/docs", u"", false, u"/data/docs"},
      {u"", u"a.txt", false, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(c.base) + " + " + U8(c.more));
    std::u16string base = c.base;
    EXPECT_EQ(AppendPath(base, c.more), c.result);
    EXPECT_EQ(base, c.joined);
  }
  // Past the platform's path limit the join fails.
  std::u16string base = u"/" + std::u16string(4000, u'a');
  // The base has 4001 characters; with a separator and 200 more the result would have 4202, beyond
  // the 4096 of PATH_MAX on Linux.
  EXPECT_FALSE(AppendPath(base, std::u16string(200, u'b')));
}

// ------------------------------------------------------------- NewGuidText

// {XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX}: uppercase hexadecimal, version 4,
// Y one of 8, 9, A, B.
bool IsRegistryFormVersion4Guid(const std::u16string& text) {
  const auto isHex = [](char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'); };
  // 38 is 32 digits, four hyphens and two braces. The length is tested first, so front, back and
  // the fixed indexes below are never used on a shorter text.
  if (text.size() != 38 || text.front() != u'{' || text.back() != u'}') return false;
  for (size_t i = 1; i < 37; ++i) {
    // Index 0 is the brace, so the groups of 8, 4, 4 and 4 digits end just before 9, 14, 19 and
    // 24. The third group thus begins at 15, the version digit, and the fourth at 20, the variant
    // digit.
    const bool hyphen = i == 9 || i == 14 || i == 19 || i == 24;
    if (hyphen ? text[i] != u'-' : !isHex(text[i])) return false;
  }
  return text[15] == u'4' && std::u16string_view(u"89AB").find(text[20]) != std::u16string_view::npos;
}

TEST(NewGuidTextTest, GivesFreshRegistryFormGuids) {
  std::set<std::u16string> seen;
  for (int i = 0; i < 100; ++i) {
    std::u16string text = u"stale";
    ASSERT_TRUE(NewGuidText(text));
    EXPECT_TRUE(IsRegistryFormVersion4Guid(text)) << U8(text);
    seen.insert(text);
  }
  // The set drops duplicates, so a size of 100 means that no text came twice.
  EXPECT_EQ(seen.size(), 100u);
}

// The environment's texts set the worker count and the memory budget;
// anything that is not a plain positive number leaves the machine's default
// in place.
TEST(SettingsTest, EnvironmentOverridesOnlyWithAPositiveWholeNumber) {
  // Seven is not the value of any row, so falling back to the default cannot be mistaken for an
  // override.
  constexpr unsigned kMachineWorkers = 7;
  constexpr uint64_t kMachineMemory = uint64_t{8} << 30;
  EXPECT_EQ(velazip::WorkerCountSetting(std::nullopt, kMachineWorkers), kMachineWorkers);
  // Without a setting the budget is a quarter of the machine's memory, here 2 GiB of 8. A memory
  // size of 0 means unknown and gives a fixed 1 GiB instead of a budget of nothing.
  EXPECT_EQ(velazip::MemoryLimitSetting(std::nullopt, kMachineMemory), kMachineMemory / 4);
  EXPECT_EQ(velazip::MemoryLimitSetting(std::nullopt, 0), uint64_t{1} << 30) << "unknown memory";

  struct Case {
    const char* text;
    std::optional<uint64_t> value;  // none: the default stays
  };
  // The whole text must be a number: a sign, a leading space or a trailing letter rejects it, and
  // so does a value too large for 64 bits, which must not wrap or be clamped.
  const Case cases[] = {
      {"3", 3},
      {"1", 1},
      {"0", std::nullopt},
      {"", std::nullopt},
      {"-2", std::nullopt},
      {"4x", std::nullopt},
      {" 4", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(velazip::WorkerCountSetting(std::string(c.text), kMachineWorkers),
              c.value ? static_cast<unsigned>(*c.value) : kMachineWorkers);
    // The same text counts mebibytes here: "3" gives 3 << 20, or 3145728 bytes, where the worker
    // count above is plainly 3.
    EXPECT_EQ(velazip::MemoryLimitSetting(std::string(c.text), kMachineMemory),
              c.value ? *c.value << 20 : kMachineMemory / 4);
  }
}

}  // namespace
}  // namespace velazip::testing
