// Files, as the rest of the library sees them: an owning handle with
// Windows-like access and creation choices mapped onto POSIX.
//
// A file opened only for reading takes no lock: another program's lock, or a
// second path to the same file, never makes a readable file fail to open. A
// file opened for writing takes an exclusive advisory lock (flock) without
// waiting, right after the open, so that two operations never write one file
// at once; a conflicting lock fails the open with EWOULDBLOCK. Only the new
// files of Folder::CreateFile go without one (see there). Read-only files (no
// write bit at all) cannot be opened for writing, whoever the caller is
// (EACCES).
//
// The layers and threads: docs/design.md
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_faults.h"
#include "platform/status.h"

namespace velazip::platform {

class File;
namespace internal {
File LockedForWriting(int fd);
File Unlocked(int fd);
int DescriptorOf(const File& file);
}  // namespace internal

enum class FileAccess { Read, Write, ReadWrite };
enum class FileCreation {
  OpenExisting,      // the file must exist
  CreateAlways,      // create, or empty an existing file once the lock is held;
                     // a symbolic link at the path is replaced, never followed
  CreateNewPrivate,  // must not exist; mode 0600 and no link followed (temporary files)
  UnnamedTemporary,  // the path names a folder: a file without a name in it (O_TMPFILE),
                     // mode 0600, that never gets one and goes with its last descriptor;
                     // EOPNOTSUPP, EISDIR or EINVAL where the file system has no such files
};

enum class SeekOrigin { Begin, Current, End };

// What tells one version of a file from another: which file it is, its size
// and its modification and change times, to the nanosecond where the file
// system keeps them. A file rewritten in place keeps its device and inode
// but not its times; one renamed over the path is another file.
struct FileVersion {
  uint64_t device = 0, inode = 0, size = 0;
  int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
  int64_t changedSeconds = 0, changedNanoseconds = 0;
  bool operator==(const FileVersion&) const = default;
};

// What a path names, as far as a walk or a reader of sources must tell.
enum class FileKind { Regular, Folder, Fifo, Socket, CharacterDevice, BlockDevice, Link, Other };
// The kind of a POSIX mode (st_mode).
FileKind KindOfMode(uint32_t mode);

class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // The calls that can fail say why in a Status (or, where the result
  // carries data, in the status given, which a failure fills and a success
  // leaves alone); a failure that concerns the path says which.
  //
  // On failure the returned file is not open.
  // attributes: Windows attribute bits for a new file; read-only (0x1) gives
  // mode 0444 instead of 0666, both less the umask. faults, when given, may
  // refuse the open and are asked by the file's reads and writes.
  static File Open(const std::u16string& path, FileAccess access, FileCreation creation, uint32_t attributes = 0,
                   const FileFaults* faults = nullptr, Status* status = nullptr);
  // Opens a source to be read, which must be a regular file. The open itself
  // never waits (O_NONBLOCK, cleared once the file is open): a FIFO or a
  // device swapped in for the file since it was looked at cannot hold it
  // up. What the open descriptor names is examined (fstat): anything but a
  // regular file is closed again, with EINVAL and *found telling what it is.
  // version, when given, receives the open file's version from that look.
  static File OpenRegularForReading(const std::u16string& path, FileKind* found = nullptr,
                                    FileVersion* version = nullptr, const FileFaults* faults = nullptr,
                                    Status* status = nullptr);

  bool IsOpen() const { return fd_ >= 0; }
  // The faults this file's reads and writes ask from now on (null: none).
  void SetFaults(const FileFaults* faults) { faults_ = faults; }

  // Bytes read, 0 at the end of the file, -1 on error.
  int64_t Read(void* buffer, size_t size, Status* status = nullptr);
  // Bytes written (fewer only on error), -1 on error.
  int64_t Write(const void* buffer, size_t size, Status* status = nullptr);
  // Writes everything or fails; a write that takes nothing more fails with
  // ENOSPC, as a full disk does.
  Status WriteAll(const void* buffer, size_t size);
  Status Seek(int64_t offset, SeekOrigin origin);
  int64_t Tell() const;
  // The file's size in bytes, -1 on error.
  int64_t Size(Status* status = nullptr) const;
  // Sets the last-write time (seconds since the epoch) and keeps the last-access time.
  Status SetLastWriteTime(int64_t secondsSinceEpoch);
  // The read-only attribute (0x1) of a regular file: set, it clears every
  // write bit; absent, it adds the owner's. Other kinds are left alone.
  Status ApplyReadOnlyAttribute(uint32_t attributes);
  // Writes what the system still holds of the file to its disk (fsync).
  Status Flush();
  // Closes the handle; a failure when the system reports an error on close.
  Status Close();
  // Reads at offset without using or moving the file position, so that
  // several threads may read one descriptor at once. Bytes read, 0 at the
  // end of the file, -1 on error.
  int64_t ReadAt(uint64_t offset, void* buffer, size_t size, Status* status = nullptr) const;

 private:
  explicit File(int fd) : fd_(fd) {}
  friend File internal::LockedForWriting(int fd);
  friend File internal::Unlocked(int fd);
  friend int internal::DescriptorOf(const File& file);
  // The opens themselves, errno telling why they failed.
  static File SystemOpen(const std::u16string& path, FileAccess access, FileCreation creation, uint32_t attributes,
                         const FileFaults* faults);
  static File OpenRegular(const std::u16string& path, FileKind* found, FileVersion* version, const FileFaults* faults);
  // Whether the faults fail this read or write; *code is then the failure's errno.
  bool Faulted(FileOperation operation, size_t size, int* code) const;

  int fd_ = -1;
  const FileFaults* faults_ = nullptr;
};

// The version of the open file (fstat); nullopt when it cannot be examined.
std::optional<FileVersion> VersionOf(const File& file);
// The version of what the path names now (stat, links followed).
std::optional<FileVersion> VersionAt(const std::u16string& path);

}  // namespace velazip::platform
