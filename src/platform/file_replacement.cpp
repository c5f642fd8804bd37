#include "platform/file_replacement.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/counted_calls.h"
#include "platform/file_internal.h"
#include "platform/text.h"

namespace velazip::platform {
namespace {

// A file name may hold this many bytes (NAME_MAX).
constexpr size_t kMaxNameBytes = 255;
constexpr size_t kRandomCharacters = 6;
constexpr int kCreationAttempts = 16;

std::u16string RandomCharacters() {
  static constexpr char16_t kAlphabet[] = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[kRandomCharacters] = {};
  size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the name is still tried with O_EXCL
    filled += static_cast<size_t>(got);
  }
  std::u16string text;
  for (const unsigned char byte : bytes) text.push_back(kAlphabet[byte % (sizeof kAlphabet / sizeof kAlphabet[0] - 1)]);
  return text;
}

// The temporary name beside the target: the target's name with the marker
// and random characters, or the marker alone when that would not fit in a
// file name or a path.
std::u16string TemporaryPathFor(const std::u16string& target) {
  const size_t cut = target.rfind(kSeparator) + 1;
  const std::u16string folder = target.substr(0, cut);
  std::u16string name = target.substr(cut) + kPartialFileMarker + RandomCharacters();
  if (Utf16ToFileName(name).size() > kMaxNameBytes || !FitsPathLimit(folder + name)) {
    name = kPartialFileMarker + RandomCharacters();
  }
  return folder + name;
}

// How many links in a row a target may pass through, as the kernel allows.
constexpr int kMostLinksFollowed = 40;

}  // namespace

std::string FollowLinks(std::string path) {
  for (int followed = 0; followed < kMostLinksFollowed; ++followed) {
    struct stat st {};
    if (internal::LinkStat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return path;                                 // gone meanwhile: the path is what there is
    if (static_cast<size_t>(length) >= target.size()) continue;  // grown meanwhile: read it again
    target.resize(static_cast<size_t>(length));
    if (target.empty()) return path;
    path = target.front() == '/' ? target : path.substr(0, path.rfind('/') + 1) + target;
  }
  errno = ELOOP;
  return {};
}

void FlushFolderOf(const std::string& path) {
  const size_t cut = path.rfind('/');
  const std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
  const int fd = internal::OpenPath(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  while (::fsync(fd) != 0 && errno == EINTR) {
  }
  ::close(fd);
}

namespace {

// Gives the new file the owner and group of the one it replaces, as far as
// the process may: root may give any; another user only a group of its own.
void TakeOwnership(int fd, const struct stat& replaced) {
  if (::fchown(fd, replaced.st_uid, replaced.st_gid) == 0) return;
  const int ignored = ::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid);
  (void)ignored;
}

int Fail(int error) {
  errno = error;
  return -1;
}

// Opens the regular file at the target, when one is there, and examines it
// into st; its descriptor, or -1 with errno 0 when the target holds nothing
// to lock (nothing, or a link), or -1 with errno set when it refuses writers.
int OpenExistingTarget(const std::string& target, struct stat& st, bool& isLink) {
  isLink = false;
  // O_NONBLOCK: a FIFO at the target must not make the open wait for a writer.
  const int fd = internal::OpenPath(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) isLink = true;
    return errno == ENOENT || errno == ELOOP ? Fail(0) : -1;
  }
  int refusal = 0;
  if (internal::DescriptorStat(fd, &st) != 0) {
    refusal = errno;
  } else if (S_ISDIR(st.st_mode)) {
    refusal = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    refusal = EINVAL;
  } else if ((st.st_mode & 0222) == 0) {
    refusal = EACCES;  // a read-only file refuses writers, whoever the caller is
  }
  if (refusal != 0) {
    ::close(fd);
    return Fail(refusal);
  }
  return fd;
}

// Renames only when nothing is at to; where the file system cannot tell
// rename so, a hard link does the same, and failing that a look first.
bool RenameWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return true;
  }
  if (errno != EPERM && errno != ENOTSUP) return false;
  struct stat st {};
  if (internal::LinkStat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

FileReplacement::~FileReplacement() { Abandon(); }

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : target_(std::move(other.target_)),
      temporaryPath_(std::exchange(other.temporaryPath_, {})),
      targetLock_(std::move(other.targetLock_)),
      targetIdentity_(other.targetIdentity_),
      temporaryIdentity_(other.temporaryIdentity_),
      targetWasLink_(other.targetWasLink_) {}

FileReplacement& FileReplacement::operator=(FileReplacement&& other) noexcept {
  if (this != &other) {
    Abandon();
    target_ = std::move(other.target_);
    temporaryPath_ = std::exchange(other.temporaryPath_, {});
    targetLock_ = std::move(other.targetLock_);
    targetIdentity_ = other.targetIdentity_;
    temporaryIdentity_ = other.temporaryIdentity_;
    targetWasLink_ = other.targetWasLink_;
  }
  return *this;
}

FileReplacement FileReplacement::Begin(const std::u16string& target, File& temporary, Status* status) {
  FileReplacement replacement = Start(target, temporary);
  if (!replacement.IsActive() && status != nullptr) *status = LastCallFailed(Operation::Create, target);
  return replacement;
}

FileReplacement FileReplacement::Start(const std::u16string& target, File& temporary) {
  FileReplacement replacement;
  const std::string narrowTarget = FollowLinks(Utf16ToFileName(target));
  if (narrowTarget.empty()) return FileReplacement();
  replacement.target_ = FileNameToUtf16(narrowTarget);
  struct stat targetStatus {};
  const int targetFd = OpenExistingTarget(narrowTarget, targetStatus, replacement.targetWasLink_);
  if (targetFd < 0 && errno != 0) return FileReplacement();
  if (targetFd >= 0) {
    replacement.targetLock_ = internal::LockedForWriting(targetFd);
    if (!replacement.targetLock_.IsOpen()) return FileReplacement();
    replacement.targetIdentity_ = internal::IdentityOf(targetStatus);
  }

  for (int attempt = 0; attempt < kCreationAttempts; ++attempt) {
    const std::u16string path = TemporaryPathFor(replacement.target_);
    const std::string narrow = Utf16ToFileName(path);
    const int fd = internal::OpenPath(narrow.c_str(), O_RDWR | O_CLOEXEC | O_CREAT | O_EXCL | O_NOFOLLOW,
                                      0666);  // less the umask, as any new file
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return FileReplacement();
    }
    struct stat st {};
    // From here on the replacement owns the file and removes it on failure.
    replacement.temporaryPath_ = path;
    if (targetFd >= 0) TakeOwnership(fd, targetStatus);
    if (internal::DescriptorStat(fd, &st) != 0 || (targetFd >= 0 && ::fchmod(fd, targetStatus.st_mode & 0777) != 0)) {
      const int error = errno;
      ::close(fd);
      replacement.Abandon();
      errno = error;
      return FileReplacement();
    }
    replacement.temporaryIdentity_ = internal::IdentityOf(st);
    temporary = internal::LockedForWriting(fd);
    if (!temporary.IsOpen()) {
      const int error = errno;
      replacement.Abandon();
      errno = error;
      return FileReplacement();
    }
    return replacement;
  }
  errno = EEXIST;
  return FileReplacement();
}

std::vector<FileIdentity> FileReplacement::Identities() const {
  std::vector<FileIdentity> identities;
  if (!IsActive()) return identities;
  identities.push_back(temporaryIdentity_);
  if (targetLock_.IsOpen()) identities.push_back(targetIdentity_);
  return identities;
}

Status FileReplacement::Commit() {
  if (!IsActive()) return Status::Failed(Operation::Rename, EINVAL);
  const std::string from = Utf16ToFileName(temporaryPath_);
  const std::string to = Utf16ToFileName(target_);
  bool renamed = false;
  if (targetLock_.IsOpen()) {
    // Another program may have put a file of its own at the path meanwhile.
    struct stat st {};
    if (internal::LinkStat(to.c_str(), &st) == 0 && internal::IdentityOf(st) == targetIdentity_) {
      renamed = ::rename(from.c_str(), to.c_str()) == 0;
    } else {
      errno = EEXIST;
    }
  } else if (targetWasLink_) {
    renamed = ::rename(from.c_str(), to.c_str()) == 0;
  } else {
    renamed = RenameWithoutReplacing(from, to);
  }
  if (!renamed) {
    Status failed = LastCallFailed(Operation::Rename, target_);
    Abandon();
    return failed;
  }
  temporaryPath_.clear();
  targetLock_.Close();
  FlushFolderOf(to);
  return Status::Ok();
}

void FileReplacement::Abandon() {
  if (temporaryPath_.empty()) return;
  const int saved = errno;
  ::unlink(Utf16ToFileName(temporaryPath_).c_str());
  temporaryPath_.clear();
  targetLock_.Close();
  errno = saved;
}

}  // namespace velazip::platform
