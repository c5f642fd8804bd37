// Folders, attributes, times, paths, the temporary folder and GUIDs.
//
// Attributes are Windows attribute bits derived from stat (following links):
// directory 0x10, read-only 0x1 when no write bit is set, hidden 0x2 when the
// name begins with '.', archive 0x20 for regular files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/status.h"

namespace velazip::platform {

class File;

inline constexpr uint32_t kAttributeReadOnly = 0x1;
inline constexpr uint32_t kAttributeHidden = 0x2;
inline constexpr uint32_t kAttributeDirectory = 0x10;
inline constexpr uint32_t kAttributeArchive = 0x20;
inline constexpr uint32_t kInvalidAttributes = 0xFFFFFFFF;

inline constexpr char16_t kSeparator = u'/';
// Longest path the platform takes, in bytes of its UTF-8 form with the terminator.
inline constexpr size_t kMaxPathBytes = 4096;

// kInvalidAttributes when the path cannot be examined.
uint32_t GetAttributes(const std::u16string& path);
// The POSIX file type and permission bits (st_mode), links followed; 0 when
// the path cannot be examined.
uint32_t GetUnixMode(const std::u16string& path);
// Read-only on a file clears every write bit, its absence adds the owner's;
// folders and the other bits are left alone.
bool SetAttributes(const std::u16string& path, uint32_t attributes);

bool PathExists(const std::u16string& path);  // a dangling link counts
Status CreateDirectory(const std::u16string& path);
// Removes a file (or a link). Fails for a folder (EISDIR) and for a read-only
// file (EACCES).
Status DeleteFile(const std::u16string& path);
// As DeleteFile, but a path that cannot be examined (nothing there, or a
// missing folder on the way) counts as removed: true when no file is left.
// One look at the path fewer than PathExists and DeleteFile.
Status DeleteFileIfPresent(const std::u16string& path);
// True when the path's UTF-8 form fits the platform's limit.
bool FitsPathLimit(const std::u16string& path);

// Local calendar time, month counted from 1.
struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
std::optional<LocalTime> GetLastWriteTime(const std::u16string& path);
// Opens the existing file exclusively for reading and writing and sets its
// last-write time (given as local time), keeping its last-access time.
bool SetLastWriteTime(const std::u16string& path, const LocalTime& time);
// The same on a file already open for writing.
Status SetLastWriteTime(File& file, const LocalTime& time);
// Takes up the local time zone as it stands now (TZ, /etc/localtime). The
// conversions above and ToLocalTime use the zone taken up last, or the one
// found on the process's first conversion, and look for no change
// themselves: an operation that converts many times takes the zone up once,
// at its start, instead of the system checking the zone file on each.
void TakeUpLocalTimeZone();

// Identity of a folder, for guarding against cycles made by links.
struct FileIdentity {
  uint64_t device = 0, inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> GetIdentity(const std::u16string& path);

// Everything one stat tells about a file, so that a caller examines each
// file once: its attributes (as GetAttributes), mode (as GetUnixMode), size,
// last-write time and identity.
struct FileStatus {
  uint32_t attributes = kInvalidAttributes;
  uint32_t unixMode = 0;
  uint64_t size = 0;
  int64_t lastWriteTime = 0;  // seconds since the epoch
  FileIdentity identity;
};
// Links followed; nullopt when the path cannot be examined.
std::optional<FileStatus> GetStatus(const std::u16string& path);
// The local calendar time of a last-write time; nullopt when it has none.
std::optional<LocalTime> ToLocalTime(int64_t secondsSinceEpoch);
// The instant, in seconds since the epoch, that a local calendar time names.
std::optional<int64_t> InstantOfLocalTime(const LocalTime& time);

// Size in bytes of what the path names (links followed).
std::optional<uint64_t> GetFileSize(const std::u16string& path);

// Lexical full path: a relative path is joined to the current directory, then
// "." and ".." components and repeated separators are folded. A trailing
// separator stays; links are not resolved and the path need not exist.
// Empty when the current directory cannot be read, status (when given)
// telling why.
std::u16string FullPath(const std::u16string& path, Status* status = nullptr);
bool IsFullPath(const std::u16string& path);

// $TMPDIR when it names a folder, otherwise /tmp; always with a trailing '/'.
std::u16string TemporaryFolder();

// A new random (version 4) GUID as {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
std::u16string NewGuid();

// One folder's listing, in the byte order of the names (as NTFS lists a
// folder, and so that a walk gives the same order on any file system), "."
// and ".." included. The names are read whole when the listing is opened. Kinds other than folders and regular files
// are reported as such so that walkers can leave them out. Each item is examined once, relative to the listing's own
// descriptor.
struct DirectoryItem {
  std::u16string name;
  int statError = 0;  // why the item could not be examined (a dangling link, say); 0 when it could
  bool isDirectory = false;
  bool isRegularFile = false;
  FileStatus status;  // what the listing's one stat of the item (links followed) told
};

class DirectoryListing {
 public:
  // Not open (IsOpen false) when the folder cannot be listed.
  explicit DirectoryListing(const std::u16string& folder);
  ~DirectoryListing();
  DirectoryListing(const DirectoryListing&) = delete;
  DirectoryListing& operator=(const DirectoryListing&) = delete;

  bool IsOpen() const { return handle_ != nullptr; }
  // False at the end of the listing. The names read before a failure of
  // the reading are all listed.
  bool Next(DirectoryItem& item);
  // Why the folder could not be opened or read to its end; 0 when it could.
  int Error() const { return error_; }

 private:
  void* handle_ = nullptr;
  int error_ = 0;
  std::vector<std::string> names_;  // as the file system has them, in byte order
  size_t next_ = 0;
};

}  // namespace velazip::platform
