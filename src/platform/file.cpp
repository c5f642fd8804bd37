/*
 * Maps file operations onto POSIX descriptors, each owned by one File that closes it. The public
 * opens call private ones that leave their reason in errno, then turn it into a Status at once, so
 * no other system call may come between. An open for writing goes through fixed steps: open,
 * refuse a file without write bits, lock, and only then empty it if asked. Reads and writes
 * consult the injected faults before they touch the system, and retry when a signal interrupts
 * them. Stat results become a kind or a version by which callers recognise a changed file.
 */
#include "platform/file.h"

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

// A failed read or write: -1, the reason in status when given, and in
// errno for the callers that read it there.
int64_t Failed(Operation operation, int code, Status* status) {
  // The status comes first and errno last, so that nothing done while filling the status can
  // disturb the errno left to the caller.
  if (status != nullptr) *status = Status::FromSystem(operation, code);
  errno = code;
  return -1;
}

int AccessFlags(FileAccess access) {
  switch (access) {
    case FileAccess::Read: return O_RDONLY;
    case FileAccess::Write: return O_WRONLY;
    case FileAccess::ReadWrite: return O_RDWR;
  }
  // Reached only by a value outside the enum, which then gets the least access.
  return O_RDONLY;
}

bool WantsWrite(FileAccess access) { return access != FileAccess::Read; }

// Closes fd keeping the errno of the failure that made us give up on it.
int Abandon(int fd, int error) {
  ::close(fd);
  // close may overwrite errno, so the error arrives by value and is put back afterwards.
  errno = error;
  return -1;
}

// Read-only files refuse writers whoever the caller is, root included.
bool RefusesWriters(int fd) {
  // Mode 0444 & 0222 is 0 and refuses; 0644 & 0222 is 0200 and passes. A file that cannot be
  // examined does not count as refusing.
  struct stat st {};
  return internal::DescriptorStat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
}

// Tries an exclusive creation first and opens what exists second, so that *created tells reliably
// which happened. The path can change between the two calls, hence the loop, limited to four
// rounds. *created is written only on success.
int OpenForCreation(const std::string& path, int flags, mode_t mode, FileAccess access, bool* created) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    int fd = internal::OpenPath(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (fd >= 0) {
      *created = true;
      return fd;
    }
    if (errno != EEXIST) return -1;
    // O_NONBLOCK: a FIFO standing at the path must not make the open wait for
    // a reader; it fails at once (ENXIO) or at ftruncate below. The flag has
    // no effect on regular files.
    fd = internal::OpenPath(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) {
      *created = false;
      if (WantsWrite(access) && RefusesWriters(fd)) return Abandon(fd, EACCES);
      return fd;
    }
    if (errno == ELOOP) {
      // A symbolic link stands at the path: replace it rather than write through it.
      if (::unlink(path.c_str()) != 0) return -1;
      continue;
    }
    if (errno != ENOENT) return -1;  // vanished meanwhile: try again
  }
  // Four rounds went by with the path changing each time; the caller sees it as a name that is
  // taken.
  errno = EEXIST;
  return -1;
}

}  // namespace

// EACCES is the reason unless the faults put another in code. errno is touched only when the open
// is refused.
bool OpenRefused(const FileFaults* faults, const std::u16string& path, FileAccess access) {
  if (faults == nullptr) return false;
  int code = EACCES;
  if (!faults->FailsOpen(path, access, &code)) return false;
  errno = code;
  return true;
}

namespace internal {

// Takes over fd whatever happens: a failed lock closes it and returns a file that is not open,
// with the reason in errno.
File LockedForWriting(int fd) {
  if (internal::Lock(fd, LOCK_EX | LOCK_NB) != 0) {
    // The lock never waits, so an interrupted attempt is reported like a conflicting lock instead
    // of being retried.
    const int error = errno == EINTR ? EWOULDBLOCK : errno;
    return File(Abandon(fd, error));
  }
  return File(fd);
}

// Hands fd over to a File without a lock, for files just created under no reachable or contested
// name and for descriptors that only read.
File Unlocked(int fd) { return File(fd); }

// The descriptor is only lent: the File still closes it. It is -1 when the file is not open.
int DescriptorOf(const File& file) { return file.fd_; }

}  // namespace internal

// An error on this close is lost; code that must know whether its writes arrived calls Close
// itself first.
File::~File() { Close(); }

// The source gives up its descriptor, or both destructors would close the same number.
File::File(File&& other) noexcept : fd_(other.fd_), faults_(other.faults_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  // Without this test a self-assignment would close the descriptor it is about to keep.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    faults_ = other.faults_;
    other.fd_ = -1;
  }
  return *this;
}

// EIO is the failure's code unless the faults choose another. When they fail the call, errno is
// set as a real failure would set it.
bool File::Faulted(FileOperation operation, size_t size, int* code) const {
  if (faults_ == nullptr) return false;
  *code = EIO;
  if (!faults_->Fails(operation, size, code)) return false;
  errno = *code;
  return true;
}

File File::Open(const std::u16string& path, FileAccess access, FileCreation creation, uint32_t attributes,
                const FileFaults* faults, Status* status) {
  File file = SystemOpen(path, access, creation, attributes, faults);
  if (!file.IsOpen() && status != nullptr) *status = LastCallFailed(Operation::Open, path);
  // Set after the open, whose own refusal was already decided in SystemOpen; from here the faults
  // concern reads and writes. They are not owned and must outlive their use by the file.
  file.faults_ = faults;
  return file;
}

File File::SystemOpen(const std::u16string& path, FileAccess access, FileCreation creation, uint32_t attributes,
                      const FileFaults* faults) {
  if (OpenRefused(faults, path, access)) return File();
  const std::string narrow = Utf16ToFileName(path);
  // O_CLOEXEC keeps the descriptor, and the lock that lives as long as any copy of it, from
  // programs the process starts.
  const int flags = AccessFlags(access) | O_CLOEXEC;
  int fd = -1;
  bool created = false;
  switch (creation) {
    case FileCreation::OpenExisting:
      fd = internal::OpenPath(narrow.c_str(), flags);
      if (fd >= 0 && WantsWrite(access) && RefusesWriters(fd)) fd = Abandon(fd, EACCES);
      break;
    case FileCreation::CreateAlways:
      // A new file with mode 0444 can still be written through this descriptor, since the mode is
      // checked only at later opens.
      fd = OpenForCreation(narrow, flags, (attributes & 0x1) ? 0444 : 0666, access, &created);
      break;
    case FileCreation::CreateNewPrivate:
      fd = internal::OpenPath(narrow.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
      created = fd >= 0;
      break;
    case FileCreation::UnnamedTemporary:
      // O_EXCL: the file can never be linked into the folder, so nothing of
      // it outlives the process, however the process ends.
      fd = internal::OpenPath(narrow.c_str(), flags | O_TMPFILE | O_EXCL, 0600);
      created = fd >= 0;
      break;
  }
  if (fd < 0) return File();
  if (!WantsWrite(access)) return File(fd);

  if (internal::Lock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno == EINTR ? EWOULDBLOCK : errno;
    // A file we just made and could not lock is left for its other holder.
    return File(Abandon(fd, error));
  }
  // O_TRUNC in the open would empty the file before the lock is held, destroying what another
  // holder is writing. A file created here is empty already.
  if (creation == FileCreation::CreateAlways && !created && ::ftruncate(fd, 0) != 0) {
    return File(Abandon(fd, errno));
  }
  return File(fd);
}

FileKind KindOfMode(uint32_t mode) {
  // The mask drops the permission bits: 0100644 leaves 0100000, a regular file. Link can come only
  // from a stat that does not follow links.
  switch (mode & S_IFMT) {
    case S_IFREG: return FileKind::Regular;
    case S_IFDIR: return FileKind::Folder;
    case S_IFIFO: return FileKind::Fifo;
    case S_IFSOCK: return FileKind::Socket;
    case S_IFCHR: return FileKind::CharacterDevice;
    case S_IFBLK: return FileKind::BlockDevice;
    case S_IFLNK: return FileKind::Link;
    default: return FileKind::Other;
  }
}

File File::OpenRegularForReading(const std::u16string& path, FileKind* found, FileVersion* version,
                                 const FileFaults* faults, Status* status) {
  File file = OpenRegular(path, found, version, faults);
  if (!file.IsOpen() && status != nullptr) *status = LastCallFailed(Operation::Open, path);
  return file;
}

File File::OpenRegular(const std::u16string& path, FileKind* found, FileVersion* version, const FileFaults* faults) {
  // Stays Regular when the open fails for another reason, such as a missing file, so a different
  // value means that the kind was the obstacle.
  if (found != nullptr) *found = FileKind::Regular;
  if (OpenRefused(faults, path, FileAccess::Read)) return File();
  // O_NOCTTY: a terminal swapped in must not become the process's own.
  const int fd = internal::OpenPath(Utf16ToFileName(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return File();
  struct stat st {};
  // Examines the descriptor, not the path, which might name another file by now.
  if (internal::DescriptorStat(fd, &st) != 0) return File(Abandon(fd, errno));
  if (!S_ISREG(st.st_mode)) {
    if (found != nullptr) *found = KindOfMode(static_cast<uint32_t>(st.st_mode));
    return File(Abandon(fd, EINVAL));
  }
  if (version != nullptr) *version = internal::VersionFromStat(st);
  // Reads of a regular file never block anyway; the flag goes so that
  // nothing of it reaches a reader that asks the descriptor.
  const int flags = ::fcntl(fd, F_GETFL);
  // F_SETFL replaces the whole set of changeable flags, so the current ones are read first and
  // only O_NONBLOCK is taken out.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return File(Abandon(fd, errno));
  File file(fd);
  file.faults_ = faults;
  return file;
}

// Makes a single successful read, which may return fewer bytes than asked before the end of the
// file; only 0 for a nonzero size means the end. The faults are asked once per call, not again
// after an interruption.
int64_t File::Read(void* buffer, size_t size, Status* status) {
  if (fd_ < 0) return Failed(Operation::Read, EBADF, status);
  int injected = 0;
  if (Faulted(FileOperation::Read, size, &injected)) return Failed(Operation::Read, injected, status);
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return n;
    if (errno != EINTR) return Failed(Operation::Read, errno, status);
  }
}

// Repeats until the system has taken everything. If 60 of 100 bytes go out and the next write
// fails, the result is 60 and status holds the reason; if the first write fails, it is -1. An
// injected fault strikes before any byte is written.
int64_t File::Write(const void* buffer, size_t size, Status* status) {
  if (fd_ < 0) return Failed(Operation::Write, EBADF, status);
  int injected = 0;
  if (Faulted(FileOperation::Write, size, &injected)) return Failed(Operation::Write, injected, status);
  size_t done = 0;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  while (done < size) {
    const ssize_t n = ::write(fd_, bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      if (done == 0) return Failed(Operation::Write, error, status);
      // The bytes written before the failure count; its reason goes with them.
      if (status != nullptr) *status = Status::FromSystem(Operation::Write, error);
      return static_cast<int64_t>(done);
    }
    // Ends the loop rather than spinning on a write that takes nothing. The status stays
    // untouched, which WriteAll reads as a full disk.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

Status File::WriteAll(const void* buffer, size_t size) {
  Status status;
  const int64_t n = Write(buffer, size, &status);
  if (n == static_cast<int64_t>(size)) return Status::Ok();
  // A short write keeps the reason of the write that failed after it (a file
  // size limit, say); one that simply took nothing more means a full disk.
  if (status.ok()) return Status::FromSystem(Operation::Write, ENOSPC);
  return status;
}

// Moves the position that Read and Write share; ReadAt is unaffected.
Status File::Seek(int64_t offset, SeekOrigin origin) {
  const int whence = origin == SeekOrigin::Begin ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
  if (fd_ < 0) return Status::FromSystem(Operation::Seek, EBADF);
  if (::lseek(fd_, offset, whence) < 0) return LastCallFailed(Operation::Seek);
  return Status::Ok();
}

int64_t File::Tell() const { return fd_ >= 0 ? ::lseek(fd_, 0, SEEK_CUR) : -1; }

// Asks fstat instead of seeking to the end, so the file position stays where it is.
int64_t File::Size(Status* status) const {
  struct stat st {};
  if (fd_ < 0) return Failed(Operation::Examine, EBADF, status);
  if (internal::DescriptorStat(fd_, &st) != 0) return Failed(Operation::Examine, errno, status);
  return st.st_size;
}

// The time is set in whole seconds, the nanoseconds being zero. Any later write stamps the file
// anew, so this belongs after the last one.
Status File::SetLastWriteTime(int64_t secondsSinceEpoch) {
  if (fd_ < 0) return Status::FromSystem(Operation::SetTime, EBADF);
  struct timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(secondsSinceEpoch);
  if (::futimens(fd_, times) != 0) return LastCallFailed(Operation::SetTime);
  return Status::Ok();
}

Status File::ApplyReadOnlyAttribute(uint32_t attributes) {
  struct stat st {};
  if (fd_ < 0) return Status::FromSystem(Operation::Examine, EBADF);
  if (internal::DescriptorStat(fd_, &st) != 0) return LastCallFailed(Operation::Examine);
  if (!S_ISREG(st.st_mode)) return Status::Ok();
  const mode_t current = st.st_mode & 07777;
  // With the attribute 0644 becomes 0444; without it 0444 becomes 0644, and 0600 stays as it is,
  // which saves the fchmod.
  const mode_t wanted = (attributes & 0x1) ? (current & ~mode_t{0222}) : (current | S_IWUSR);
  if (wanted != current && ::fchmod(fd_, wanted) != 0) return LastCallFailed(Operation::SetMode);
  return Status::Ok();
}

Status File::Flush() {
  if (fd_ < 0) return Status::FromSystem(Operation::Flush, EBADF);
  for (;;) {
    if (::fsync(fd_) == 0) return Status::Ok();
    if (errno != EINTR) return LastCallFailed(Operation::Flush);
  }
}

Status File::Close() {
  if (fd_ < 0) return Status::Ok();
  const int fd = fd_;
  // Cleared before the close, because Linux releases the number even when close reports an error:
  // a second close could hit a file another thread has just opened. Closing again is therefore
  // harmless and returns Ok.
  fd_ = -1;
  if (::close(fd) != 0) return LastCallFailed(Operation::Close);
  return Status::Ok();
}

int64_t File::ReadAt(uint64_t offset, void* buffer, size_t size, Status* status) const {
  if (fd_ < 0) return Failed(Operation::Read, EBADF, status);
  int injected = 0;
  if (Faulted(FileOperation::Read, size, &injected)) return Failed(Operation::Read, injected, status);
  for (;;) {
    // An offset beyond the range of off_t turns negative in the cast, and pread refuses it with
    // EINVAL.
    const ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return n;
    if (errno != EINTR) return Failed(Operation::Read, errno, status);
  }
}

namespace internal {

// The change time matters besides the modification time: SetLastWriteTime can put the latter back,
// but the system itself stamps the former.
FileVersion VersionFromStat(const struct stat& st) {
  FileVersion version;
  version.device = static_cast<uint64_t>(st.st_dev);
  version.inode = static_cast<uint64_t>(st.st_ino);
  version.size = static_cast<uint64_t>(st.st_size);
  version.modifiedSeconds = st.st_mtim.tv_sec;
  version.modifiedNanoseconds = st.st_mtim.tv_nsec;
  version.changedSeconds = st.st_ctim.tv_sec;
  version.changedNanoseconds = st.st_ctim.tv_nsec;
  return version;
}

}  // namespace internal

std::optional<FileVersion> VersionOf(const File& file) {
  struct stat st {};
  const int fd = internal::DescriptorOf(file);
  if (fd < 0) {
    errno = EBADF;
    return std::nullopt;
  }
  if (internal::DescriptorStat(fd, &st) != 0) return std::nullopt;
  return internal::VersionFromStat(st);
}

// Comparing this with VersionOf an open file shows whether the path still leads to that same file,
// unchanged.
std::optional<FileVersion> VersionAt(const std::u16string& path) {
  struct stat st {};
  if (internal::Stat(Utf16ToFileName(path).c_str(), &st) != 0) return std::nullopt;
  return internal::VersionFromStat(st);
}

}  // namespace velazip::platform
