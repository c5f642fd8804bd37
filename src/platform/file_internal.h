// What the sources of this folder share among themselves only.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/file.h"
#include "platform/filesystem.h"
#include "platform/status.h"

namespace velazip::platform::internal {

// Takes the exclusive writer's lock on a descriptor just opened for writing
// and hands it over as a File; a file that cannot be locked is closed and not
// open, errno telling why.
File LockedForWriting(int fd);
// Hands over a descriptor of a file just made with O_EXCL, open for writing,
// as a File without a lock: see Folder::CreateFile.
File Unlocked(int fd);
int DescriptorOf(const File& file);
// Whether the regular file st tells of, at name in the folder, may be
// replaced: not read-only (EACCES) and not locked by a writer (EWOULDBLOCK).
bool MayReplace(int folderFd, const std::string& name, const struct stat& st);
// A name for a file being written, kPartialFileMarker and random characters;
// it costs no system call.
std::string NewTemporaryName();
// The version a stat tells of a file.
FileVersion VersionFromStat(const struct stat& st);
// The identity (device and inode) a stat tells of a file.
// Keeps errno as it was while cleanup code (closing files, removing a
// temporary) runs between a failing call and the Status made from it.
class PreservedError {
 public:
  PreservedError() : code_(errno) {}
  ~PreservedError() { errno = code_; }
  PreservedError(const PreservedError&) = delete;
  PreservedError& operator=(const PreservedError&) = delete;

 private:
  int code_;
};

// Hands back a handle just made (a File, a Folder, a pending file); one that
// is not open fills status, when given, with the failure errno tells of.
template <class Handle>
Handle Reported(Handle handle, Operation operation, const std::u16string& path, Status* status) {
  if (!handle.IsOpen() && status != nullptr) *status = LastCallFailed(operation, path);
  return handle;
}
inline FileIdentity IdentityOf(const struct stat& st) {
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace velazip::platform::internal
