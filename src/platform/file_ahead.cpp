#include "platform/file_ahead.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "platform/counted_calls.h"
#include "platform/error.h"
#include "platform/file_internal.h"
#include "platform/text.h"

namespace velazip::platform {
namespace {

constexpr int kCreationAttempts = 16;

}  // namespace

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
      ready_(std::exchange(other.ready_, false)) {}

FileWrittenAhead& FileWrittenAhead::operator=(FileWrittenAhead&& other) noexcept {
  if (this != &other) {
    Discard();
    file_ = std::move(other.file_);
    folder_ = std::move(other.folder_);
    writtenUnder_ = std::exchange(other.writtenUnder_, {});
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
  const int from = folder_->fd();
  // A free name, the usual case, takes the file in the one call.
  if (::renameat2(from, writtenUnder_.c_str(), to, narrow.c_str(), RENAME_NOREPLACE) == 0) {
    writtenUnder_.clear();
    return Placing::Placed;
  }
  if (errno == EXDEV) return Placing::OtherFileSystem;
  if (errno == EEXIST) {
    // What stands there is looked at as a new file's creation looks at it.
    struct stat st {};
    if (internal::StatAt(to, narrow.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return Placing::Refused;
      }
      if (S_ISREG(st.st_mode) && !internal::MayReplace(to, narrow, st)) return Placing::Refused;
    } else if (errno != ENOENT) {
      return Placing::Refused;
    }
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

Status FileWrittenAhead::CopyTo(File& to) const {
  if (CopyBytesTo(to)) return Status::Ok();
  return LastCallFailed(Operation::Write);
}

bool FileWrittenAhead::CopyBytesTo(File& to) const {
  if (!ready_) {
    errno = EBADF;
    return false;
  }
  const int fd = internal::OpenAt(folder_->fd(), writtenUnder_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  File from = internal::Unlocked(fd);
  struct stat st {};
  if (internal::DescriptorStat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (errno == 0) errno = EINVAL;
    return false;
  }
  std::vector<unsigned char> block(1 << 16);
  for (;;) {
    const int64_t read = from.Read(block.data(), block.size());
    if (read < 0) return false;
    if (read == 0) break;
    if (!to.WriteAll(block.data(), static_cast<size_t>(read))) return false;
  }
  const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  return ::futimens(internal::DescriptorOf(to), times) == 0 &&
         ::fchmod(internal::DescriptorOf(to), st.st_mode & 07777) == 0;
}

void FileWrittenAhead::Discard() {
  const internal::PreservedError keep;
  file_.Close();
  if (!writtenUnder_.empty() && folder_) ::unlinkat(folder_->fd(), writtenUnder_.c_str(), 0);
  writtenUnder_.clear();
  folder_.reset();
  ready_ = false;
}

}  // namespace velazip::platform
