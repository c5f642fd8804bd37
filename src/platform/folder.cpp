/*
 * Makes, opens, replaces and removes entries directly below a folder held by descriptor, handing
 * that descriptor and a single name to the *at calls. Open, MakeOrOpenChild and OpenChild pass
 * their raw descriptor to Adopt, which records the identity that StillHolds later compares with
 * what stands at the name. Failures travel in errno, and only Open and OpenOrCreateChild also
 * report them as a Status. The path kept beside the descriptor serves here to name children and
 * errors, not to reach them.
 */
#include "platform/folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/counted_calls.h"
#include "platform/file_internal.h"
#include "platform/text.h"

namespace velazip::platform {
namespace {

// Adds a separator only where one is needed: "/" and "a" give "/a", and an empty folder gives the
// bare name.
std::u16string JoinName(const std::u16string& folder, const std::u16string& name) {
  if (folder.empty() || folder.back() == kSeparator) return folder + name;
  return folder + kSeparator + name;
}

}  // namespace

namespace internal {

// Whether an existing regular file may be replaced: the checks File::Open
// makes before it rewrites one.
bool MayReplace(int folderFd, const std::string& name, const struct stat& st) {
  // Judged by the mode bits, because a privileged process could open a 0444 file for writing all
  // the same.
  if ((st.st_mode & 0222) == 0) {
    errno = EACCES;
    return false;
  }
  // O_NONBLOCK: nothing at the name may make the open wait.
  const int existing = internal::OpenAt(folderFd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (existing < 0) return errno == ENOENT;  // gone meanwhile: nothing to replace
  // The lock is only a probe: LOCK_NB makes it fail at once while another writer holds the file,
  // and the close gives it up again.
  const bool unlocked = internal::Lock(existing, LOCK_EX | LOCK_NB) == 0;
  ::close(existing);
  // Set after the close, which may change errno itself.
  if (!unlocked) errno = EWOULDBLOCK;
  return unlocked;
}

}  // namespace internal

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

Folder::Folder(Folder&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)), identity_(other.identity_) {
  // Marks the source as not open, so that its destructor does not close the descriptor this object
  // now owns.
  other.fd_ = -1;
}

Folder& Folder::operator=(Folder&& other) noexcept {
  // Without this test a self-move would close the descriptor and lose it.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    identity_ = other.identity_;
    other.fd_ = -1;
  }
  return *this;
}

// Owns fd from the call on: a failure closes it here, so callers have nothing to clean up.
Folder Folder::Adopt(int fd, std::u16string path) {
  struct stat st {};
  if (internal::DescriptorStat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return Folder();
  }
  Folder folder;
  folder.fd_ = fd;
  folder.path_ = std::move(path);
  folder.identity_ = internal::IdentityOf(st);
  return folder;
}

Folder Folder::Open(const std::u16string& path, Status* status) {
  const int fd = internal::OpenPath(Utf16ToFileName(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return internal::Reported(fd < 0 ? Folder() : Adopt(fd, path), Operation::Open, path, status);
}

std::optional<FileIdentity> Folder::Identity() const {
  if (fd_ < 0) return std::nullopt;
  return identity_;
}

Folder Folder::OpenOrCreateChild(const std::u16string& name, bool* made, Status* status) const {
  Folder child = MakeOrOpenChild(name, made);
  // Written on failure only; on success the caller's status keeps its value.
  if (!child.IsOpen() && status != nullptr) *status = LastCallFailed(Operation::Create, JoinName(path_, name));
  return child;
}

Folder Folder::MakeOrOpenChild(const std::u16string& name, bool* made) const {
  if (made != nullptr) *made = false;
  if (fd_ < 0) {
    errno = EBADF;
    return Folder();
  }
  const std::string narrow = Utf16ToFileName(name);
  // Making comes first, so there is no gap between a check and the creation. EEXIST only says that
  // something is there; the open below finds out whether it is a folder.
  if (internal::MakeFolderAt(fd_, narrow.c_str(), 0777) == 0) {
    // Stays true even if the open below fails.
    if (made != nullptr) *made = true;
  } else if (errno != EEXIST) {
    return Folder();
  }
  const int child = internal::OpenAt(fd_, narrow.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (child >= 0) return Adopt(child, JoinName(path_, name));
  // Linux tells a link refused by O_NOFOLLOW as ENOTDIR when O_DIRECTORY is set.
  const int error = errno;
  struct stat st {};
  // For a link, mkdirat gives EEXIST, openat ENOTDIR, and this look turns that into ELOOP; a
  // regular file keeps ENOTDIR. The first error is saved because the stat may overwrite errno.
  errno = internal::StatAt(fd_, narrow.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) ? ELOOP : error;
  return Folder();
}

bool Folder::RemoveEmptyChild(const std::u16string& name) const {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  return ::unlinkat(fd_, Utf16ToFileName(name).c_str(), AT_REMOVEDIR) == 0;
}

File Folder::CreateFile(const std::u16string& name, uint32_t attributes) const {
  if (fd_ < 0) {
    errno = EBADF;
    return File();
  }
  const std::string narrow = Utf16ToFileName(name);
  // The mode binds later opens: the descriptor made with 0444 can still be written through.
  const mode_t mode = (attributes & kAttributeReadOnly) ? 0444 : 0666;
  // With an old file at the name, the first round gets EEXIST and unlinks it, and the second
  // creates the new one. The limit ends the contest with a process that keeps taking the name
  // again.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int fd = internal::OpenAt(fd_, narrow.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    // Made just now, under O_EXCL: no writer can hold a lock on it yet, so
    // none is taken. Another CreateFile that comes to replace it finds it
    // unlocked and unlinks the name, which StillHolds tells the writer
    // here; it never writes through it.
    if (fd >= 0) return internal::Unlocked(fd);
    if (errno != EEXIST) return File();
    struct stat st {};
    if (internal::StatAt(fd_, narrow.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      return File();
    }
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return File();
    }
    // Links and special kinds skip the check, since unlinking them removes the name and leaves a
    // link's target alone.
    if (S_ISREG(st.st_mode) && !internal::MayReplace(fd_, narrow, st)) return File();
    if (::unlinkat(fd_, narrow.c_str(), 0) != 0 && errno != ENOENT) return File();
  }
  errno = EEXIST;
  return File();
}

bool Folder::StillHoldsIdentity(const std::u16string& name, const FileIdentity& identity) const {
  struct stat atName {};
  // A link to the very same folder does not match, because the stat sees the link's own inode.
  return fd_ >= 0 && internal::StatAt(fd_, Utf16ToFileName(name).c_str(), &atName, AT_SYMLINK_NOFOLLOW) == 0 &&
         internal::IdentityOf(atName) == identity;
}

bool Folder::StillHolds(const std::u16string& name, const Folder& child) const {
  return child.IsOpen() && StillHoldsIdentity(name, child.identity_);
}

bool Folder::StillHolds(const std::u16string& name, const File& file) const {
  struct stat held {};
  const int fd = internal::DescriptorOf(file);
  // A file's identity is asked of its descriptor on each call, while a child folder's was recorded
  // by Adopt.
  return fd >= 0 && internal::DescriptorStat(fd, &held) == 0 && StillHoldsIdentity(name, internal::IdentityOf(held));
}

std::optional<FileVersion> Folder::VersionAt(const std::u16string& name) const {
  struct stat st {};
  if (fd_ < 0) {
    errno = EBADF;
    return std::nullopt;
  }
  // Flag 0 follows a link, unlike the other lookups here, so a dangling one gives nullopt.
  if (internal::StatAt(fd_, Utf16ToFileName(name).c_str(), &st, 0) != 0) return std::nullopt;
  return internal::VersionFromStat(st);
}

Folder Folder::OpenChild(const std::u16string& name) const {
  if (fd_ < 0) {
    errno = EBADF;
    return Folder();
  }
  const int child = internal::OpenAt(fd_, Utf16ToFileName(name).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return child < 0 ? Folder() : Adopt(child, JoinName(path_, name));
}

}  // namespace velazip::platform
