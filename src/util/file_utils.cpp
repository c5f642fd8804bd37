/*
 * Makes folders, stamps files with MS-DOS times, deletes files and joins paths, leaving the system
 * work to the platform layer. Both time setters decode the packed value through one helper, which
 * validates it before any file is touched. Failures come back as a status or as false, and a
 * failed delete is also logged through the utilities' route. Nothing here keeps state between
 * calls.
 */
#include "util/file_utils.h"

#include <cerrno>
#include <optional>
#include <string_view>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "report/logging.h"
#include "report/messages.h"

namespace velazip {
namespace {

using platform::kSeparator;

// The month must be 1 to 12, since it indexes the table unchecked; IsValid tests it before
// calling.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

struct DosDateTime {
  int year, month, day, hour, minute, second;
  // mktime would quietly move a day past the month's end (February 30) into
  // the next month; such a date is refused instead.
  bool IsValid() const {
    // The fields come from unsigned bit groups, so hour, minute and second need no lower bound.
    // Five bits of doubled seconds reach 62, so stored values 30 and 31 are refused here.
    return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month) && hour <= 23 && minute <= 59 &&
           second <= 59;
  }
};

// For example, 0x585D645C splits into 2024-02-29 12:34:56: the year counts from 1980 and the
// seconds are stored halved (28 for 56). A value of 0 gives month 0 and day 0, which IsValid
// refuses.
DosDateTime SplitDosDateTime(uint32_t value) {
  const uint32_t date = value >> 16;
  const uint32_t time = value & 0xFFFF;
  return DosDateTime{static_cast<int>((date >> 9) + 1980), static_cast<int>((date >> 5) & 0x0F),
                     static_cast<int>(date & 0x1F),        static_cast<int>(time >> 11),
                     static_cast<int>((time >> 5) & 0x3F), static_cast<int>((time & 0x1F) * 2)};
}

std::optional<platform::LocalTime> LocalTimeOfDosDate(uint32_t dosDateTime) {
  const DosDateTime split = SplitDosDateTime(dosDateTime);
  if (!split.IsValid()) return std::nullopt;
  return platform::LocalTime{split.year, split.month, split.day, split.hour, split.minute, split.second};
}

}  // namespace

platform::Status CreateFolderRecursive(const char16_t* path) {
  if (path == nullptr || *path == 0) return platform::Status::Failed(platform::Operation::Create, ENOENT);
  const std::u16string folder(path);
  const uint32_t attributes = platform::GetAttributes(folder);
  if (attributes != platform::kInvalidAttributes) {
    if ((attributes & platform::kAttributeDirectory) != 0) return platform::Status::Ok();
    return platform::Status::Failed(platform::Operation::Create, ENOTDIR, folder);
  }

  // Make the parent first; the file-system root and the current directory
  // (the parent of a bare name) always exist.
  const size_t cut = folder.rfind(kSeparator);
  // For "/a" the cut is 0; recursing would pass an empty path, which fails with ENOENT.
  if (cut != std::u16string::npos && cut > 0) {
    if (platform::Status parent = CreateFolderRecursive(folder.substr(0, cut)); !parent.ok()) return parent;
  }
  platform::Status created = platform::CreateDirectory(folder);
  if (created.ok()) return created;
  // A path ending in a separator names the folder its parent step just made;
  // otherwise the creation's failure stands.
  const uint32_t now = platform::GetAttributes(folder);
  // This also accepts a folder that someone else made between the first check and the creation.
  if (now != platform::kInvalidAttributes && (now & platform::kAttributeDirectory) != 0) return platform::Status::Ok();
  return created;
}

bool SetFileTimesFromDosDate(const std::u16string& path, uint32_t dosDateTime) {
  const std::optional<platform::LocalTime> time = LocalTimeOfDosDate(dosDateTime);
  return time && platform::SetLastWriteTime(path, *time);
}

bool SetFileTimesFromDosDate(platform::File& file, uint32_t dosDateTime) {
  const std::optional<platform::LocalTime> time = LocalTimeOfDosDate(dosDateTime);
  return time && platform::SetLastWriteTime(file, *time);
}

bool DeleteFileIfExists(const std::u16string& path) {
  const platform::Status removed = platform::DeleteFileIfPresent(path);
  if (removed.ok()) return true;
  LogMessage(LogRoute::Utils, kLevelError, messages::kFileUtils, messages::kDeleteFailed, path,
             ErrorCode{removed.code()});
  return false;
}

bool AppendPath(std::u16string& base, const std::u16string& more) {
  if (base.empty() || more.empty()) return false;
  std::u16string_view tail(more);
  if (base.back() == kSeparator && tail.front() == kSeparator) tail.remove_prefix(1);
  // Joining in a copy keeps base unchanged when the result exceeds the path limit.
  std::u16string joined = base;
  // "a/" with "/b" and "a" with "b" both give "a/b"; only one doubled separator is dropped, so
  // "a/" with "//b" keeps two.
  if (joined.back() != kSeparator && (tail.empty() || tail.front() != kSeparator)) joined.push_back(kSeparator);
  joined += tail;
  if (!platform::FitsPathLimit(joined)) return false;
  base.swap(joined);
  return true;
}

bool NewGuidText(std::u16string& output) {
  output = platform::NewGuid();
  return true;
}

}  // namespace velazip
