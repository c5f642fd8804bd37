// Faults a call may be handed for its files: the seam through which tests
// make opens, reads and writes fail with the reason they choose, without
// touching the system. A call carries at most one (Settings::faults; none in
// production, which then costs a null test per call); every file the call
// opens asks it, and so does every read and write of those files, on
// whichever thread they run. Two calls at once each see only their own.
#pragma once

#include <cstddef>
#include <string>

namespace velazip::platform {

enum class FileAccess;
enum class FileOperation { Read, Write };

class FileFaults {
 public:
  virtual ~FileFaults() = default;
  // Whether the open of path for access is to fail; *errorCode, EACCES
  // unless changed, becomes its errno. Called from any of the call's threads.
  virtual bool FailsOpen(const std::u16string& path, FileAccess access, int* errorCode) const = 0;
  // Whether a read or write of size bytes is to fail; *errorCode, EIO unless
  // changed, becomes its errno. Called from any of the call's threads.
  virtual bool Fails(FileOperation operation, size_t size, int* errorCode) const = 0;
};

// Whether faults (which may be null) fail the open; errno is then set.
bool OpenRefused(const FileFaults* faults, const std::u16string& path, FileAccess access);

}  // namespace velazip::platform
