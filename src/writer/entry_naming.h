// How the writers turn source paths into entry names and entry information.
//
// Every entry name is the part of a full path that follows the writer's root
// folder, with '/' separators. Paths are compared case-sensitively.
#pragma once

#include <optional>
#include <string>

#include "container/zip_writer.h"
#include "platform/filesystem.h"

namespace velazip {

// A path that is not full is taken relative to the root folder.
std::u16string ResolvePath(const std::u16string& rootFolder, const std::u16string& path);

// True when path begins with rootFolder; rest receives what follows it.
bool SplitAtRootFolder(const std::u16string& rootFolder, const std::u16string& path, std::u16string& rest);

// The stored form of an entry name: UTF-8, or the name's own bytes when it
// holds bytes that are not UTF-8 on disk. Nothing when the conversion fails.
std::optional<EntryName> StoredEntryName(const std::u16string& name);

// Entry information for a full path: its local last-write time (and the same
// instant in UTC, for readers in other time zones) and attribute bits. A
// local time before 1980 is stored as 1980-01-01 00:00:00 and one after 2107
// as the last a zip date holds; the UTC instant stays as it is. When the attributes cannot be read, the field
// holds all bits set and the time stays zero. Every entry also gets the
// POSIX mode in the high 16 bits of the attributes, as readers expect of an
// entry made on Unix (the zip writer marks every entry so).
EntryInfo EntryFileInfoFor(const std::u16string& fullPath, const EntryName& name);
// The same from what one stat of the file already told (the walk's), without
// examining it again; a status without attributes (kInvalidAttributes) is
// that of a file that cannot be examined.
EntryInfo EntryFileInfoFor(const platform::FileStatus& status, const EntryName& name);

// The entry a file or folder gets: its stored name, time and attributes.
struct FileEntryPlan {
  EntryName name;
  EntryInfo info;
};
// The entry of an item the walk listed, named by its path below the root
// folder (for a folder, as FolderEntryName marks it). status: the walk's stat
// of the item, when it took one (attributes other than kInvalidAttributes);
// otherwise the item at fullPath is examined. Nothing when the name cannot
// be converted.
std::optional<FileEntryPlan> PlanEntry(const std::u16string& relativePath, bool isFolder,
                                       const platform::FileStatus& status, const std::u16string& fullPath);

}  // namespace velazip
