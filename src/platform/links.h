// Modes and symbolic links of what extraction makes, all relative to the
// descriptors of platform::Folder and platform::File: never by a path that a
// link put in the way could lead elsewhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/file.h"
#include "platform/folder.h"

namespace velazip::platform {

// The process's file mode creation mask, read without changing it: from the
// "Umask:" line of /proc/self/status, which leaves the mask alone for every
// thread. Only where that cannot be read is it set and put back at once.
uint32_t ProcessUmask();

// Sets the permission bits (mode & 07777) of the open file.
bool SetFileMode(const File& file, uint32_t mode);

// Sets the permission bits of the folder called name in parent; false, and
// nothing changed, when something other than a folder (a link above all)
// stands at the name.
bool SetChildFolderMode(const Folder& parent, const std::u16string& name, uint32_t mode);

// Makes a symbolic link called name in folder, pointing at target (bytes as
// given, not interpreted). Whatever other than a folder stands at the name is
// replaced, as Folder::CreateFile replaces it; a folder there fails with
// EISDIR.
Status CreateLinkAt(const Folder& folder, const std::u16string& name, const std::string& target);

// A file that lives in memory only, open for reading and writing and gone
// when closed: where small entry data is taken before it is used.
File MemoryFile(Status* status = nullptr);

// What stands at a name in a folder, a link at the name not followed.
enum class ChildKind {
  Missing,  // nothing
  Folder,
  Link,   // a symbolic link, dangling or not
  Other,  // a file or any other kind
};
// Nothing when the name cannot be examined for another reason than that
// nothing stands there, errno telling why.
std::optional<ChildKind> ChildKindAt(const Folder& folder, const std::u16string& name);

// The target of the symbolic link called name in folder, bytes as stored;
// nothing when no link stands there or it cannot be read.
std::optional<std::string> ReadLinkAt(const Folder& folder, const std::u16string& name);

// Removes the symbolic link called name in folder; false, and nothing
// removed, when anything else stands there.
bool RemoveLinkAt(const Folder& folder, const std::u16string& name);

}  // namespace velazip::platform
