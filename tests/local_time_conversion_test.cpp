// A file's date, given as local time, lands on the instant mktime gives it,
// in zones with and without summer time, across the years a zip date can
// hold; and a change of zone is taken up when the next operation takes the
// zone up, not before.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>

#include "platform/file.h"
#include "platform/filesystem.h"
#include "support/test_support.h"

namespace velazip::testing {
namespace {

using platform::LocalTime;

int64_t ReferenceInstant(const LocalTime& time) {
  struct tm local {};
  local.tm_year = time.year - 1900;
  local.tm_mon = time.month - 1;
  local.tm_mday = time.day;
  local.tm_hour = time.hour;
  local.tm_min = time.minute;
  local.tm_sec = time.second;
  local.tm_isdst = -1;
  return ::mktime(&local);
}

int64_t ModifiedSecondsOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mtim.tv_sec;
}

// Sets the date through a file open for writing and reads it back.
int64_t InstantGiven(const fs::path& path, const LocalTime& time) {
  platform::File file =
      platform::File::Open(U16(path), platform::FileAccess::Write, platform::FileCreation::CreateAlways);
  EXPECT_TRUE(file.IsOpen());
  EXPECT_TRUE(platform::SetLastWriteTime(file, time));
  file.Close();
  return ModifiedSecondsOf(path);
}

TEST(LocalTimeConversion, GivesMktimesInstantInEveryZone) {
  const char* zones[] = {"UTC0", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Kolkata"};
  // The ends of the zip date range, leap days, and the hours around the
  // changes to and from summer time in Berlin and New York that exist once.
  const LocalTime times[] = {{1980, 1, 1, 0, 0, 0},     {2107, 12, 31, 23, 59, 58}, {2000, 2, 29, 12, 0, 0},
                             {2100, 3, 1, 0, 0, 0},     {2024, 3, 31, 1, 59, 58},   {2024, 3, 31, 3, 0, 0},
                             {2024, 10, 27, 1, 59, 58}, {2024, 10, 27, 3, 0, 0},    {2024, 3, 10, 1, 59, 58},
                             {2024, 3, 10, 3, 0, 0},    {2024, 11, 3, 0, 59, 58},   {2024, 11, 3, 2, 0, 0},
                             {1996, 7, 15, 13, 37, 42}, {2038, 1, 19, 3, 14, 8},    {2039, 6, 30, 22, 0, 2}};
  const ScratchFolder scratch;
  for (const char* zone : zones) {
    const ScopedEnvironmentVariable tz("TZ", std::string(zone));
    platform::TakeUpLocalTimeZone();
    for (const LocalTime& time : times) {
      SCOPED_TRACE(std::string(zone) + " " + std::to_string(time.year) + "-" + std::to_string(time.month) + "-" +
                   std::to_string(time.day) + " " + std::to_string(time.hour) + ":" + std::to_string(time.minute));
      EXPECT_EQ(InstantGiven(scratch.path() / "f", time), ReferenceInstant(time));
    }
  }
}

TEST(LocalTimeConversion, AChangeOfZoneCountsFromWhenItIsTakenUp) {
  const ScratchFolder scratch;
  const LocalTime noon{2024, 7, 1, 12, 0, 0};
  const ScopedEnvironmentVariable utc("TZ", std::string("UTC0"));
  platform::TakeUpLocalTimeZone();
  EXPECT_EQ(InstantGiven(scratch.path() / "f", noon), 1719835200);
  const ScopedEnvironmentVariable berlin("TZ", std::string("Europe/Berlin"));
  platform::TakeUpLocalTimeZone();
  EXPECT_EQ(InstantGiven(scratch.path() / "f", noon), 1719835200 - 2 * 3600);
}

}  // namespace
}  // namespace velazip::testing
