// A folder held by its descriptor. Everything made below it is made relative
// to that descriptor, one name at a time and without following a symbolic
// link at that name, so that whatever happens to the paths that led there,
// nothing lands outside the folder that was opened. The descriptor is an
// O_PATH one: it needs no read permission on the folder, as paths need none.
// The folder's identity is taken once, when it is opened: an open descriptor
// keeps naming the same folder.
#pragma once

#include <optional>
#include <string>

#include "platform/file.h"
#include "platform/filesystem.h"

namespace velazip::platform {

class Folder;
namespace internal {
int DescriptorOf(const Folder& folder);  // for the other sources of this folder (links.cpp)
}  // namespace internal

class Folder {
 public:
  Folder() = default;
  ~Folder();
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // The folder at the path; symbolic links within the path are followed (the
  // path is the caller's own). Not open on failure, status (when given)
  // telling why.
  static Folder Open(const std::u16string& path, Status* status = nullptr);

  bool IsOpen() const { return fd_ >= 0; }
  // The path it was reached by, for messages and a call's faults.
  const std::u16string& path() const { return path_; }
  std::optional<FileIdentity> Identity() const;

  // The folder called name right below this one, made when missing. Fails
  // with ELOOP when a symbolic link stands at the name (dangling or not) and
  // with ENOTDIR when something other than a folder does. made, when
  // given, tells whether this call made the folder; status, when given,
  // receives the failure, about the child's path.
  Folder OpenOrCreateChild(const std::u16string& name, bool* made = nullptr, Status* status = nullptr) const;
  // Removes the folder called name right below this one when it is empty;
  // false otherwise (errno telling why).
  bool RemoveEmptyChild(const std::u16string& name) const;

  // A new file called name, open for writing. Whatever stands at the name
  // is replaced, never written through: a file, a link, or any other kind is
  // removed first and the file made anew (O_EXCL), so that another name of a
  // replaced file keeps its contents. Refused as File::Open would refuse to
  // rewrite it: a folder (EISDIR), a read-only file (EACCES), a file another
  // writer holds locked (EWOULDBLOCK). The new file itself takes no lock:
  // made with O_EXCL, it has no writer to keep out yet, and another
  // CreateFile that comes to replace it replaces the name, not the file,
  // which StillHolds then tells.
  // attributes as for File::Open.
  File CreateFile(const std::u16string& name, uint32_t attributes) const;

  // True when name in this folder is still, without a link, the folder or
  // file given.
  bool StillHolds(const std::u16string& name, const Folder& child) const;
  bool StillHolds(const std::u16string& name, const File& file) const;

  // The version of what name in this folder names now (links followed, as
  // platform::VersionAt follows them); nullopt when it cannot be examined.
  // One name is looked up, not the path that led to the folder.
  std::optional<FileVersion> VersionAt(const std::u16string& name) const;
  // The folder called name right below this one, opened as it stands: never
  // made, a link at the name not followed (fails with ENOTDIR or ELOOP as
  // openat tells it).
  Folder OpenChild(const std::u16string& name) const;

 private:
  // Takes over a descriptor just opened; not open (errno telling why) when
  // its identity cannot be had.
  static Folder Adopt(int fd, std::u16string path);
  Folder MakeOrOpenChild(const std::u16string& name, bool* made) const;
  bool StillHoldsIdentity(const std::u16string& name, const FileIdentity& identity) const;

  friend int internal::DescriptorOf(const Folder& folder);
  int fd_ = -1;
  std::u16string path_;
  FileIdentity identity_;
};

}  // namespace velazip::platform
