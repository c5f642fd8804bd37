/*
 * Answers questions about paths (kind, size, times, identity) and carries out small operations on
 * them through POSIX calls. Paths arrive in UTF-16 and are narrowed to bytes just before a system
 * call; what stat tells is turned into attributes by one pair of helpers, which path queries and
 * folder listings share, so both judge a file alike. Where a Status is returned, it is made from
 * errno straight after the failing step, so nothing that may change errno belongs between the two.
 * Conversions between instants and local times rest on the process's time zone, the one piece of
 * state shared here.
 */
#include "platform/filesystem.h"

#include <dirent.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "platform/counted_calls.h"
#include "platform/file.h"
#include "platform/file_internal.h"
#include "platform/text.h"

namespace velazip::platform {
namespace {

std::string Narrow(const std::u16string& path) { return Utf16ToFileName(path); }

// Trailing separators are dropped first, so "/a/b//" gives "b". The root "/" gives an empty view,
// which AttributesFromStat has to allow for. The result points into the caller's string and must
// not outlive it.
std::u16string_view LastComponent(std::u16string_view path) {
  while (path.size() > 1 && path.back() == kSeparator) path.remove_suffix(1);
  const size_t cut = path.rfind(kSeparator);
  return cut == std::u16string_view::npos ? path : path.substr(cut + 1);
}

uint32_t AttributesFromStat(const struct stat& st, std::u16string_view name) {
  uint32_t attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= kAttributeDirectory;
  if (S_ISREG(st.st_mode)) attributes |= kAttributeArchive;
  // Read-only means that nobody holds a write bit: 0444 is, 0644 and 0464 are not. Whether this
  // process may write plays no part.
  if ((st.st_mode & 0222) == 0) attributes |= kAttributeReadOnly;
  if (!name.empty() && name.front() == u'.' && name != u"." && name != u"..") attributes |= kAttributeHidden;
  return attributes;
}

FileStatus StatusFromStat(const struct stat& st, std::u16string_view name) {
  FileStatus status;
  status.attributes = AttributesFromStat(st, name);
  status.unixMode = static_cast<uint32_t>(st.st_mode);
  status.size = static_cast<uint64_t>(st.st_size);
  // Whole seconds only; the nanoseconds of st_mtim are dropped.
  status.lastWriteTime = static_cast<int64_t>(st.st_mtim.tv_sec);
  status.identity = internal::IdentityOf(st);
  return status;
}

}  // namespace

uint32_t GetAttributes(const std::u16string& path) {
  struct stat st {};
  if (path.empty() || internal::Stat(Narrow(path).c_str(), &st) != 0) return kInvalidAttributes;
  return AttributesFromStat(st, LastComponent(path));
}

// 0 can stand for failure because a real st_mode carries the bits of its file type and so is not
// 0.
uint32_t GetUnixMode(const std::u16string& path) {
  struct stat st {};
  if (path.empty() || internal::Stat(Narrow(path).c_str(), &st) != 0) return 0;
  return static_cast<uint32_t>(st.st_mode);
}

bool SetAttributes(const std::u16string& path, uint32_t attributes) {
  const std::string narrow = Narrow(path);
  struct stat st {};
  if (internal::Stat(narrow.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return true;  // read-only means nothing for a folder here
  mode_t mode = st.st_mode & 07777;
  // Setting read-only takes all three write bits away (0664 becomes 0444), while clearing it gives
  // back the owner's alone (0444 becomes 0644), so the two are not inverses. The chmod is skipped
  // when the mode is already right.
  mode = (attributes & kAttributeReadOnly) ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
  return mode == (st.st_mode & 07777) || ::chmod(narrow.c_str(), mode) == 0;
}

// The name itself is examined, not what a link leads to, so a symbolic link whose target is gone
// still counts as existing.
bool PathExists(const std::u16string& path) {
  struct stat st {};
  return !path.empty() && internal::LinkStat(Narrow(path).c_str(), &st) == 0;
}

Status CreateDirectory(const std::u16string& path) {
  if (internal::MakeFolder(Narrow(path).c_str(), 0777) == 0) return Status::Ok();
  return LastCallFailed(Operation::Create, path);
}

namespace {

// What DeleteFile and DeleteFileIfPresent share; absentRemoved: a path that
// cannot be examined counts as removed.
bool RemoveFile(const std::u16string& path, bool absentRemoved) {
  const std::string narrow = Narrow(path);
  struct stat st {};
  if (internal::LinkStat(narrow.c_str(), &st) != 0) return absentRemoved;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  // unlink asks for write permission on the folder, not on the file, so it would remove a
  // read-only file; the refusal has to be made here. A symbolic link is neither a folder nor a
  // regular file to LinkStat, so the link itself is removed, whatever it leads to.
  if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) {
    errno = EACCES;
    return false;
  }
  if (::unlink(narrow.c_str()) == 0) return true;
  return absentRemoved && errno == ENOENT;  // gone meanwhile
}

}  // namespace

Status DeleteFile(const std::u16string& path) {
  if (RemoveFile(path, false)) return Status::Ok();
  return LastCallFailed(Operation::Remove, path);
}

Status DeleteFileIfPresent(const std::u16string& path) {
  if (RemoveFile(path, true)) return Status::Ok();
  return LastCallFailed(Operation::Remove, path);
}

// The limit counts bytes after narrowing, not UTF-16 units; staying strictly below it leaves room
// for the closing zero byte.
bool FitsPathLimit(const std::u16string& path) { return Narrow(path).size() < kMaxPathBytes; }

std::optional<LocalTime> GetLastWriteTime(const std::u16string& path) {
  struct stat st {};
  if (internal::Stat(Narrow(path).c_str(), &st) != 0) return std::nullopt;
  return ToLocalTime(st.st_mtim.tv_sec);
}

std::optional<LocalTime> ToLocalTime(int64_t secondsSinceEpoch) {
  const auto seconds = static_cast<time_t>(secondsSinceEpoch);
  struct tm local {};
  if (::localtime_r(&seconds, &local) == nullptr) return std::nullopt;
  // struct tm counts years from 1900 and months from 0: tm_year 124 with tm_mon 0 is January 2024.
  return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

bool SetLastWriteTime(const std::u16string& path, const LocalTime& time) {
  File file = File::Open(path, FileAccess::ReadWrite, FileCreation::OpenExisting);
  return file.IsOpen() && SetLastWriteTime(file, time).ok();
}

namespace {

// Days from 1970-01-01 to the date of the proleptic Gregorian calendar.
int64_t DaysSinceEpoch(int64_t year, int64_t month, int64_t day) {
  // Years are counted from March, which puts the leap day at the end of a year; January and
  // February belong to the year before. 1970-01-01 becomes year 1969, era 4, yearOfEra 369,
  // dayOfYear 306 and dayOfEra 135080; 4 * 146097 + 135080 - 719468 is 0.
  year -= month <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // gives era -1 and yearOfEra 399, never a negative remainder.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  // Months run from March as 0 to February as 11, and (153 * m + 2) / 5 is the number of days
  // before month m: 31 for April, 306 for January.
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// How far local time is ahead of UTC at the instant, in seconds.
std::optional<int64_t> LocalOffsetAt(int64_t secondsSinceEpoch) {
  const auto seconds = static_cast<time_t>(secondsSinceEpoch);
  struct tm local {};
  if (::localtime_r(&seconds, &local) == nullptr) return std::nullopt;
  return local.tm_gmtoff;
}

}  // namespace

// The instant the local time names. glibc's mktime takes up the zone anew on
// every call (a stat of /etc/localtime when TZ is unset); localtime_r does
// not, so the offset is found through it: the offset at the time read as
// UTC, then the offset at the instant that gives, which settles it unless the
// time lies in a change of offset. A time that occurs twice gets the later
// offset's instant; one skipped by a change forward is moved by the change.
std::optional<int64_t> InstantOfLocalTime(const LocalTime& time) {
  const int64_t asUtc =
      DaysSinceEpoch(time.year, time.month, time.day) * 86400 + time.hour * 3600 + time.minute * 60 + time.second;
  const std::optional<int64_t> first = LocalOffsetAt(asUtc);
  if (!first) return std::nullopt;
  // The first offset may come from the wrong side of a change. Say the zone goes from +1 to +2
  // hours at 01:00 UTC and the local time is 01:30 that day: read as UTC it gives +2, but the
  // instant that leads to, 23:30 the day before, gives +1, and the result is 00:30 UTC, as it
  // should be.
  const std::optional<int64_t> second = LocalOffsetAt(asUtc - *first);
  if (!second) return std::nullopt;
  return asUtc - *second;
}

Status SetLastWriteTime(File& file, const LocalTime& time) {
  const std::optional<int64_t> seconds = InstantOfLocalTime(time);
  if (!seconds) return Status::Failed(Operation::SetTime, EOVERFLOW);
  return file.SetLastWriteTime(*seconds);
}

// localtime_r need not look at the zone again by itself, so this is to be called before
// conversions that should notice a changed TZ.
void TakeUpLocalTimeZone() { ::tzset(); }

std::optional<FileIdentity> GetIdentity(const std::u16string& path) {
  struct stat st {};
  if (internal::Stat(Narrow(path).c_str(), &st) != 0) return std::nullopt;
  return internal::IdentityOf(st);
}

std::optional<FileStatus> GetStatus(const std::u16string& path) {
  struct stat st {};
  if (path.empty() || internal::Stat(Narrow(path).c_str(), &st) != 0) return std::nullopt;
  return StatusFromStat(st, LastComponent(path));
}

std::optional<uint64_t> GetFileSize(const std::u16string& path) {
  struct stat st {};
  if (internal::Stat(Narrow(path).c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool IsFullPath(const std::u16string& path) { return !path.empty() && path.front() == kSeparator; }

// Works on the text alone: ".." drops the part before it without asking whether that part is a
// link, and at the root it drops nothing. With /home/u as the current folder, "x/../y/" gives
// "/home/u/y/", and an empty path gives "/home/u/". The result is empty only when the current
// folder cannot be told.
std::u16string FullPath(const std::u16string& path, Status* status) {
  std::u16string joined;
  if (!IsFullPath(path)) {
    std::vector<char> buffer(kMaxPathBytes);
    if (::getcwd(buffer.data(), buffer.size()) == nullptr) {
      if (status != nullptr) *status = LastCallFailed(Operation::Examine, path);
      return {};
    }
    joined = FileNameToUtf16(buffer.data());
    joined.push_back(kSeparator);
  }
  joined += path;
  // Noted before the split, which loses empty parts and with them the closing separator.
  const bool trailing = !joined.empty() && joined.back() == kSeparator;

  // The parts are views into joined, which must stay unchanged until full is built.
  std::vector<std::u16string_view> parts;
  std::u16string_view rest(joined);
  while (!rest.empty()) {
    const size_t cut = rest.find(kSeparator);
    const std::u16string_view part = rest.substr(0, cut);
    rest = cut == std::u16string_view::npos ? std::u16string_view() : rest.substr(cut + 1);
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::u16string full;
  for (const auto part : parts) {
    full.push_back(kSeparator);
    full += part;
  }
  if (full.empty() || trailing) full.push_back(kSeparator);
  return full;
}

// The result ends in a separator, so a name can be appended directly. A TMPDIR that is empty or
// does not lead to a folder is passed over for /tmp/.
std::u16string TemporaryFolder() {
  std::u16string folder = u"/tmp/";
  if (const char* fromEnvironment = std::getenv("TMPDIR"); fromEnvironment != nullptr && *fromEnvironment != '\0') {
    struct stat st {};
    if (internal::Stat(fromEnvironment, &st) == 0 && S_ISDIR(st.st_mode)) {
      folder = FileNameToUtf16(fromEnvironment);
      if (folder.back() != kSeparator) folder.push_back(kSeparator);
    }
  }
  return folder;
}

std::u16string NewGuid() {
  // The 16 random bytes come straight from the kernel in one call (libuuid's
  // own generator asks the system for its process and user ids each time).
  uuid_t value;
  size_t filled = 0;
  while (filled < sizeof value) {
    const ssize_t got = ::getrandom(value + filled, sizeof value - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // This fills all 16 bytes anew, so whatever getrandom delivered before does not matter.
      uuid_generate_random(value);  // no getrandom: libuuid finds another source
      break;
    }
    filled += static_cast<size_t>(got);
  }
  // The upper four bits are replaced and the lower four stay random: 0xAB becomes 0x4B.
  value[6] = static_cast<unsigned char>((value[6] & 0x0F) | 0x40);  // version 4
  value[8] = static_cast<unsigned char>((value[8] & 0x3F) | 0x80);  // RFC 4122 variant
  // 36 characters and the closing zero; the two braces make the 38 reserved below.
  char text[37];
  uuid_unparse_upper(value, text);
  std::u16string guid;
  guid.reserve(38);
  guid.push_back(u'{');
  for (const char c : std::string_view(text)) guid.push_back(static_cast<char16_t>(c));
  guid.push_back(u'}');
  return guid;
}

DirectoryListing::DirectoryListing(const std::u16string& folder) {
  handle_ = internal::OpenFolderListing(Narrow(folder).c_str());
  if (handle_ == nullptr) {
    error_ = errno;
    return;
  }
  DIR* dir = static_cast<DIR*>(handle_);
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before each call. After an error the names read so far are kept beside error_.
    errno = 0;
    const struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      error_ = errno;
      break;
    }
    // The name is copied because the next readdir may overwrite the entry. "." and ".." are not
    // filtered out here or in Next.
    names_.emplace_back(entry->d_name);
  }
  // std::string compares its chars as unsigned: the byte order of the names.
  std::sort(names_.begin(), names_.end());
}

// The handle stays open after the names are read because Next examines each entry relative to its
// descriptor.
DirectoryListing::~DirectoryListing() {
  if (handle_ != nullptr) ::closedir(static_cast<DIR*>(handle_));
}

// An entry that cannot be examined, such as one removed since the names were read, is still handed
// out, with statError set and both kind flags left as a fresh item has them. False means the end,
// or a folder that could not be opened.
bool DirectoryListing::Next(DirectoryItem& item) {
  if (handle_ == nullptr || next_ == names_.size()) return false;
  const std::string& name = names_[next_++];
  item = DirectoryItem{};
  item.name = FileNameToUtf16(name);
  struct stat st {};
  // With no flags links are followed, so a link to a folder is reported as a directory.
  if (internal::StatAt(::dirfd(static_cast<DIR*>(handle_)), name.c_str(), &st, 0) == 0) {
    item.isDirectory = S_ISDIR(st.st_mode);
    item.isRegularFile = S_ISREG(st.st_mode);
    item.status = StatusFromStat(st, item.name);
  } else {
    item.statError = errno;
  }
  return true;
}

}  // namespace velazip::platform
