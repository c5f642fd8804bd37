#include "platform/file_ahead.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/counted_calls.h"
#include "platform/error.h"
#include "platform/file_internal.h"
#include "platform/text.h"

namespace velazip::platform {
namespace {

constexpr int kCreationAttempts = 16;

// Set once a file with no name could not be made or kept reachable here:
// the files after it get temporary names at once.
std::atomic<bool> unnamedUnavailable{false};
// Set once linking a descriptor itself (AT_EMPTY_PATH, which wants a right
// the process may lack) was refused: the link goes by /proc/self/fd then.
std::atomic<bool> emptyPathRefused{false};

// The open file itself, whatever name it has or lacks: a link of /proc/self/fd
// leads to the descriptor's file, never through a path of the tree.
std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// What stands at name is looked at as a new file's creation looks at it: a
// folder, a read-only or a locked file refuse.
bool MayTakeName(int folderFd, const std::string& name) {
  struct stat st {};
  if (internal::StatAt(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  return !S_ISREG(st.st_mode) || internal::MayReplace(folderFd, name, st);
}

}  // namespace

Status MayTakeNewFile(const Folder& folder, const std::u16string& name) {
  const int fd = internal::DescriptorOf(folder);
  if (fd < 0) return Status::Failed(Operation::Create, EBADF);
  if (MayTakeName(fd, Utf16ToFileName(name))) return Status::Ok();
  return LastCallFailed(Operation::Create, folder.path() + kSeparator + name);
}

std::shared_ptr<AheadFolders> AheadFolders::In(const Folder& folder, unsigned count) {
  const int held = internal::DescriptorOf(folder);
  const int parent = held < 0 ? -1 : ::fcntl(held, F_DUPFD_CLOEXEC, 0);
  if (parent < 0) return nullptr;
  std::shared_ptr<const int> parentFd(new int(parent), [](const int* fd) {
    ::close(*fd);
    delete fd;
  });
  return std::shared_ptr<AheadFolders>(new AheadFolders(std::move(parentFd), std::max(count, 1u)));
}

std::shared_ptr<const AheadFolder> AheadFolders::ForSlot(unsigned slot) {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<const AheadFolder>& folder = made_[slot % made_.size()];
  if (folder) return folder;
  for (int attempt = 0; attempt < kCreationAttempts; ++attempt) {
    std::string name = internal::NewTemporaryName();
    if (internal::MakeFolderAt(*parentFd_, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    const int fd = internal::OpenAt(*parentFd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const internal::PreservedError keep;
      ::unlinkat(*parentFd_, name.c_str(), AT_REMOVEDIR);
      return nullptr;
    }
    folder.reset(new AheadFolder(parentFd_, fd, std::move(name)));
    return folder;
  }
  return nullptr;
}

AheadFolder::~AheadFolder() {
  ::close(fd_);
  // Empty by now: every file written into it was placed or removed.
  ::unlinkat(*parentFd_, name_.c_str(), AT_REMOVEDIR);
}

FileWrittenAhead::FileWrittenAhead(FileWrittenAhead&& other) noexcept
    : file_(std::move(other.file_)),
      folder_(std::move(other.folder_)),
      writtenUnder_(std::exchange(other.writtenUnder_, {})),
      unnamed_(std::exchange(other.unnamed_, -1)),
      ready_(std::exchange(other.ready_, false)) {}

FileWrittenAhead& FileWrittenAhead::operator=(FileWrittenAhead&& other) noexcept {
  if (this != &other) {
    Discard();
    file_ = std::move(other.file_);
    folder_ = std::move(other.folder_);
    writtenUnder_ = std::exchange(other.writtenUnder_, {});
    unnamed_ = std::exchange(other.unnamed_, -1);
    ready_ = std::exchange(other.ready_, false);
  }
  return *this;
}

FileWrittenAhead FileWrittenAhead::Create(std::shared_ptr<const AheadFolder> folder, uint32_t attributes,
                                          Status* status) {
  return internal::Reported(MakeIn(std::move(folder), attributes), Operation::Create, {}, status);
}

FileWrittenAhead FileWrittenAhead::MakeIn(std::shared_ptr<const AheadFolder> folder, uint32_t attributes) {
  FileWrittenAhead ahead;
  if (!folder || folder->fd() < 0) {
    errno = EBADF;
    return ahead;
  }
  const mode_t mode = (attributes & kAttributeReadOnly) ? 0444 : 0666;
  if (!unnamedUnavailable.load(std::memory_order_relaxed)) {
    // Without O_EXCL: the file may be linked at a name later.
    const int fd = internal::OpenAt(folder->fd(), ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, mode);
    if (fd >= 0) {
      ahead.file_ = internal::Unlocked(fd);
      ahead.folder_ = std::move(folder);
      return ahead;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return ahead;
    unnamedUnavailable.store(true, std::memory_order_relaxed);
  }
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  for (int attempt = 0; attempt < kCreationAttempts; ++attempt) {
    std::string temporary = internal::NewTemporaryName();
    const int fd = internal::OpenAt(folder->fd(), temporary.c_str(), kFlags, mode);
    if (fd >= 0) {
      // Made just now, under O_EXCL: no writer can hold a lock on it yet.
      ahead.file_ = internal::Unlocked(fd);
      ahead.folder_ = std::move(folder);
      ahead.writtenUnder_ = std::move(temporary);
      return ahead;
    }
    if (errno != EEXIST) return ahead;
  }
  return ahead;  // EEXIST
}

Status FileWrittenAhead::Finish() {
  if (file_.IsOpen() && writtenUnder_.empty()) {
    // A file with no name stays reachable, to be linked at its name, through
    // a descriptor that cannot write, so that the writing one can be closed
    // and its failure told now.
    unnamed_ = ::open(DescriptorPath(internal::DescriptorOf(file_)).c_str(), O_PATH | O_CLOEXEC);
    if (unnamed_ < 0) {
      Status reopened = LastCallFailed(Operation::Open);
      if (reopened.code() == ENOENT || reopened.code() == EACCES) {
        unnamedUnavailable.store(true, std::memory_order_relaxed);
      }
      Discard();
      return reopened;
    }
  }
  // A file system may tell a failed write only when the file is closed.
  Status closed = file_.IsOpen() ? file_.Close() : Status::FromSystem(Operation::Close, EBADF);
  if (!closed.ok()) {
    Discard();
    return closed;
  }
  ready_ = true;
  return closed;
}

FileWrittenAhead::Placing FileWrittenAhead::PutInPlace(const Folder& folder, const std::u16string& name,
                                                       Status* status) {
  const Placing placing = Place(folder, name);
  if (placing == Placing::Refused && status != nullptr) {
    *status = LastCallFailed(Operation::Rename, folder.path() + kSeparator + name);
  }
  return placing;
}

FileWrittenAhead::Placing FileWrittenAhead::Place(const Folder& folder, const std::u16string& name) {
  const int to = internal::DescriptorOf(folder);
  if (!ready_ || to < 0) {
    errno = EBADF;
    return Placing::Refused;
  }
  const std::string narrow = Utf16ToFileName(name);
  if (unnamed_ >= 0) return LinkInPlace(to, narrow);
  const int from = folder_->fd();
  // A free name, the usual case, takes the file in the one call.
  if (::renameat2(from, writtenUnder_.c_str(), to, narrow.c_str(), RENAME_NOREPLACE) == 0) {
    writtenUnder_.clear();
    return Placing::Placed;
  }
  if (errno == EXDEV) return Placing::OtherFileSystem;
  if (errno == EEXIST) {
    if (!MayTakeName(to, narrow)) return Placing::Refused;
  } else if (errno != EINVAL && errno != ENOSYS) {  // a file system without RENAME_NOREPLACE: as below
    return Placing::Refused;
  }
  // A link at the name is replaced, never followed.
  if (::renameat(from, writtenUnder_.c_str(), to, narrow.c_str()) != 0) {
    return errno == EXDEV ? Placing::OtherFileSystem : Placing::Refused;
  }
  writtenUnder_.clear();
  return Placing::Placed;
}

namespace {

// Links the file of fd at name in folderFd; no lookup of a path when the
// process may link a descriptor itself.
int LinkDescriptor(int fd, const std::string& source, int folderFd, const std::string& name) {
  if (!emptyPathRefused.load(std::memory_order_relaxed)) {
    if (::linkat(fd, "", folderFd, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM) return -1;
    emptyPathRefused.store(true, std::memory_order_relaxed);
  }
  return ::linkat(AT_FDCWD, source.c_str(), folderFd, name.c_str(), AT_SYMLINK_FOLLOW);
}

}  // namespace

FileWrittenAhead::Placing FileWrittenAhead::LinkInPlace(int to, const std::string& name) {
  const std::string source = DescriptorPath(unnamed_);
  const auto placed = [this] {
    ::close(std::exchange(unnamed_, -1));
    return Placing::Placed;
  };
  // A free name, the usual case, takes the file in the one call.
  if (LinkDescriptor(unnamed_, source, to, name) == 0) return placed();
  if (errno == EXDEV) return Placing::OtherFileSystem;
  if (errno != EEXIST || !MayTakeName(to, name)) return Placing::Refused;
  // A taken name changes in one step: the file gets a temporary name beside
  // it, which then replaces what the name shows (a link there is replaced,
  // never followed).
  for (int attempt = 0; attempt < kCreationAttempts; ++attempt) {
    const std::string temporary = internal::NewTemporaryName();
    if (LinkDescriptor(unnamed_, source, to, temporary) != 0) {
      if (errno == EEXIST) continue;
      return errno == EXDEV ? Placing::OtherFileSystem : Placing::Refused;
    }
    if (::renameat(to, temporary.c_str(), to, name.c_str()) != 0) {
      const internal::PreservedError keep;
      ::unlinkat(to, temporary.c_str(), 0);
      return Placing::Refused;
    }
    return placed();
  }
  return Placing::Refused;  // EEXIST
}

int FileWrittenAhead::OpenForReading() const {
  if (unnamed_ >= 0) return ::open(DescriptorPath(unnamed_).c_str(), O_RDONLY | O_CLOEXEC);
  return internal::OpenAt(folder_->fd(), writtenUnder_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

Status FileWrittenAhead::CopyTo(File& to) const {
  if (!ready_) return Status::Failed(Operation::Read, EBADF);
  const int fd = OpenForReading();
  if (fd < 0) return LastCallFailed(Operation::Open);
  File from = internal::Unlocked(fd);
  struct stat st {};
  if (internal::DescriptorStat(fd, &st) != 0) return LastCallFailed(Operation::Examine);
  if (!S_ISREG(st.st_mode)) return Status::Failed(Operation::Examine, EINVAL);
  std::vector<unsigned char> block(1 << 16);
  for (;;) {
    Status status;
    const int64_t read = from.Read(block.data(), block.size(), &status);
    if (read < 0) return status;
    if (read == 0) break;
    status = to.WriteAll(block.data(), static_cast<size_t>(read));
    if (!status.ok()) return status;
  }
  const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  if (::futimens(internal::DescriptorOf(to), times) != 0) return LastCallFailed(Operation::SetTime);
  if (::fchmod(internal::DescriptorOf(to), st.st_mode & 07777) != 0) return LastCallFailed(Operation::SetMode);
  return Status::Ok();
}

void FileWrittenAhead::Discard() {
  const internal::PreservedError keep;
  file_.Close();
  if (unnamed_ >= 0) ::close(std::exchange(unnamed_, -1));
  if (!writtenUnder_.empty() && folder_) ::unlinkat(folder_->fd(), writtenUnder_.c_str(), 0);
  writtenUnder_.clear();
  folder_.reset();
  ready_ = false;
}

}  // namespace velazip::platform
