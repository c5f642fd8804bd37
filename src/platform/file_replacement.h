// A file's new version, written under a temporary name in the file's own
// folder and renamed over it only once it is whole. Until then the file at
// the target path stays exactly as it was: after a failure, and after the
// process is killed, which leaves the temporary file behind under a name
// that says what it is (the target's name followed by kPartialFileMarker
// and six random characters). Every way out the process survives removes it.
//
// Two writers of one file: the file already at the target is locked (flock,
// exclusive, without waiting) for the whole write, so that a second writer
// is refused at once, as one that opens a locked file for writing is. With
// nothing at the target yet there is nothing to lock; the writer that
// finishes second then finds a file where there was none and does not
// replace it: the first whole archive stays.
//
// A symbolic link at the target stays a link: the file it leads to is what
// is replaced, and the temporary file is made beside that file. The new
// version is flushed to the disk before it takes the name (by its writer)
// and the folder after, so that a power loss leaves the one version or the
// other. Another hard link to the file replaced keeps its old bytes.
#pragma once

#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/filesystem.h"

namespace velazip::platform {

inline constexpr char16_t kPartialFileMarker[] = u".velazip-partial-";

// The file a path (its bytes) stands for: the path itself, or, where a
// symbolic link stands there, what the link leads to, link after link. A
// link's relative target is taken from the link's own folder and left for
// the kernel to resolve. Empty, errno ELOOP, after too many links in a row.
std::string FollowLinks(std::string path);
// After a rename into the folder of path: the folder's new entry goes to
// the disk too (fsync), so that the file is found under its name after a
// power loss. A file system that cannot flush a folder has nothing to do.
void FlushFolderOf(const std::string& path);

class FileReplacement {
 public:
  FileReplacement() = default;
  ~FileReplacement();
  FileReplacement(FileReplacement&& other) noexcept;
  FileReplacement& operator=(FileReplacement&& other) noexcept;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Follows the links at the full path target to the file they lead to,
  // locks that file when there is one and creates the temporary file beside
  // it (O_EXCL, no link followed, locked), opened for reading and writing
  // into temporary. It gets the permission bits of the file it replaces, or
  // those of a new file (0666 less the umask), and its owner and group where
  // the process may give them. Refused:
  // a target another writer holds locked (EWOULDBLOCK), a folder (EISDIR), a
  // read-only file (EACCES) and other kinds than regular files and links
  // (EINVAL). Not active on failure, status (when given) telling why.
  static FileReplacement Begin(const std::u16string& target, File& temporary, Status* status = nullptr);

  bool IsActive() const { return !temporaryPath_.empty(); }
  const std::u16string& temporaryPath() const { return temporaryPath_; }
  // The temporary file and the file it replaces (when a regular one was
  // there): what the new version must not hold.
  std::vector<FileIdentity> Identities() const;

  // Renames the temporary file (closed, and flushed, by now) over the
  // target and flushes the folder. The target must still be what it was
  // when the write began: the file locked then, or nothing; otherwise it is
  // left alone (EEXIST) and the temporary file removed. Afterwards the
  // replacement is no longer active.
  Status Commit();
  // Removes the temporary file; the target is left as it was.
  void Abandon();

 private:
  static FileReplacement Start(const std::u16string& target, File& temporary);

  std::u16string target_;         // the file replaced: the target, with its links followed
  std::u16string temporaryPath_;  // empty when not active
  File targetLock_;               // open on the regular file found at the target, holding its lock
  FileIdentity targetIdentity_;   // of that file
  FileIdentity temporaryIdentity_;
  bool targetWasLink_ = false;  // a link came to stand at the target once it was followed: it is replaced
};

}  // namespace velazip::platform
