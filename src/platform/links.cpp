/*
 * Reads the process's umask, sets permission bits, opens a file in memory, and makes, classifies,
 * reads and removes symbolic links. The functions that take a name get the folder's descriptor
 * through internal::DescriptorOf and work on the entry itself, not on what a link there points to.
 * They share no state and leave the descriptor open for its owner. Most failures show as false or
 * an empty optional; CreateLinkAt and MemoryFile report a Status.
 */
#include "platform/links.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "platform/counted_calls.h"
#include "platform/file_internal.h"
#include "platform/text.h"

namespace velazip::platform {

namespace internal {
// Gives -1 for a Folder that is not open. The Folder keeps ownership, so callers must not close
// the result.
int DescriptorOf(const Folder& folder) { return folder.fd_; }
}  // namespace internal

namespace {

// The octal value of the "Umask:" line of a /proc/<pid>/status text; -1
// when it has none.
long UmaskFromStatus(std::string_view status) {
  constexpr std::string_view kKey = "Umask:";
  // The key counts only at the start of a line, so the same text within another line's value is
  // not taken for it.
  size_t at = status.starts_with(kKey) ? 0 : status.find("\nUmask:");
  if (at == std::string_view::npos) return -1;
  // Steps over the newline, so that adding the key's length lands just behind the colon.
  if (status[at] == '\n') ++at;
  // Copied because strtol needs a terminated string, which a string_view does not promise. From
  // "Umask:\t0022" it skips the tab and reads 0022 as octal, which is 18.
  const std::string line(status.substr(at + kKey.size(), 16));
  char* end = nullptr;
  const long mask = std::strtol(line.c_str(), &end, 8);
  // An end that has not moved means there were no digits.
  return end == line.c_str() || mask < 0 || mask > 0777 ? -1 : mask;
}

std::string ReadProcessStatus() {
  std::string text;
  const int fd = internal::OpenPath("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char block[4096];
  // Read block by block until nothing more comes, as files under /proc do not tell their size
  // beforehand.
  for (;;) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got <= 0) break;
    text.append(block, static_cast<size_t>(got));
  }
  ::close(fd);
  return text;
}

}  // namespace

uint32_t ProcessUmask() {
  const long mask = UmaskFromStatus(ReadProcessStatus());
  if (mask >= 0) return static_cast<uint32_t>(mask);
  // umask returns the old mask only while setting a new one, hence the second call to put it back.
  const mode_t previous = ::umask(022);
  ::umask(previous);
  return static_cast<uint32_t>(previous);
}

bool SetFileMode(const File& file, uint32_t mode) {
  const int fd = internal::DescriptorOf(file);
  // The mask drops the file type, so a full st_mode of 0100644 sets 0644.
  return fd >= 0 && ::fchmod(fd, static_cast<mode_t>(mode & 07777)) == 0;
}

bool SetChildFolderMode(const Folder& parent, const std::u16string& name, uint32_t mode) {
  const int fd = internal::DescriptorOf(parent);
  if (fd < 0) return false;
  const std::string narrow = Utf16ToFileName(name);
  struct stat st {};
  if (internal::StatAt(fd, narrow.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return false;
  // With AT_SYMLINK_NOFOLLOW the name is opened without following a link and
  // changed through that descriptor: a link put there meanwhile is refused.
  return ::fchmodat(fd, narrow.c_str(), static_cast<mode_t>(mode & 07777), AT_SYMLINK_NOFOLLOW) == 0;
}

namespace {

bool MakeLinkAt(const Folder& folder, const std::u16string& name, const std::string& target) {
  const int fd = internal::DescriptorOf(folder);
  if (fd < 0) {
    errno = EBADF;
    return false;
  }
  const std::string narrow = Utf16ToFileName(name);
  // symlinkat does not replace an existing name, so EEXIST leads to the clearing below.
  if (::symlinkat(target.c_str(), fd, narrow.c_str()) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat st {};
  if (internal::StatAt(fd, narrow.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (::unlinkat(fd, narrow.c_str(), 0) != 0 && errno != ENOENT) return false;
  // Tried once more only: if the name has been taken again by now, this fails with EEXIST.
  return ::symlinkat(target.c_str(), fd, narrow.c_str()) == 0;
}

}  // namespace

Status CreateLinkAt(const Folder& folder, const std::u16string& name, const std::string& target) {
  if (MakeLinkAt(folder, name, target)) return Status::Ok();
  return LastCallFailed(Operation::Create, folder.path() + kSeparator + name);
}

File MemoryFile(Status* status) {
  // The name is a label and not a path, so several such files can exist at once.
  const int fd = ::memfd_create("velazip-entry", MFD_CLOEXEC);
  File file = fd < 0 ? File() : internal::LockedForWriting(fd);
  return internal::Reported(std::move(file), Operation::Create, {}, status);
}

std::optional<ChildKind> ChildKindAt(const Folder& folder, const std::u16string& name) {
  const int fd = internal::DescriptorOf(folder);
  if (fd < 0) {
    errno = EBADF;
    return std::nullopt;
  }
  struct stat st {};
  if (internal::StatAt(fd, Utf16ToFileName(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // An absent entry is an answer here, not a failure.
    if (errno == ENOENT) return ChildKind::Missing;
    return std::nullopt;
  }
  if (S_ISDIR(st.st_mode)) return ChildKind::Folder;
  if (S_ISLNK(st.st_mode)) return ChildKind::Link;
  return ChildKind::Other;
}

std::optional<std::string> ReadLinkAt(const Folder& folder, const std::u16string& name) {
  const int fd = internal::DescriptorOf(folder);
  if (fd < 0) {
    errno = EBADF;
    return std::nullopt;
  }
  // One byte more than the longest target, to tell a cut one.
  std::string target(PATH_MAX + 1, '\0');
  const ssize_t got = ::readlinkat(fd, Utf16ToFileName(name).c_str(), target.data(), target.size());
  // readlinkat cuts a long target without an error. With a PATH_MAX of 4096 the buffer holds 4097
  // bytes, so a result of 4097 may be cut and is refused, while 4096 is whole.
  if (got < 0 || static_cast<size_t>(got) >= target.size()) return std::nullopt;
  target.resize(static_cast<size_t>(got));
  return target;
}

bool RemoveLinkAt(const Folder& folder, const std::u16string& name) {
  // An empty optional compares unequal to Link, so a name that cannot be examined also ends here.
  if (ChildKindAt(folder, name) != ChildKind::Link) return false;
  return ::unlinkat(internal::DescriptorOf(folder), Utf16ToFileName(name).c_str(), 0) == 0;
}

}  // namespace velazip::platform
