// Small file-system operations shared by the writers and the extractors. Only
// DeleteFileIfExists logs (component "FileUtils"); the others answer with their
// result alone, a status where a failure has a reason to tell.
#pragma once

#include <cstdint>
#include <string>

#include "platform/status.h"

namespace velazip {
namespace platform {
class File;
}  // namespace platform

// Ok when the path names a folder at the end; makes missing parents top down.
// A null or empty path fails (ENOENT), as does a file on the way (ENOTDIR);
// a path without a separator counts as a root.
platform::Status CreateFolderRecursive(const char16_t* path);
inline platform::Status CreateFolderRecursive(const std::u16string& path) {
  return CreateFolderRecursive(path.c_str());
}

// Gives the file the MS-DOS date and time (local time, date in the high 16
// bits) as its last-write time, keeping its last-access time. Needs exclusive
// access: a file that another handle holds locked is left unchanged.
bool SetFileTimesFromDosDate(const std::u16string& path, uint32_t dosDateTime);
// The same on a file the caller holds open for writing: the time lands on
// that file, whatever its path names by now.
bool SetFileTimesFromDosDate(platform::File& file, uint32_t dosDateTime);

// True when no file is left at the path. Folders and read-only files are not
// removed: that logs "Failed to delete file: '%s' LastError:%d" and gives false.
bool DeleteFileIfExists(const std::u16string& path);

// Joins base and more with one separator between them. Empty base or more:
// false, base unchanged.
bool AppendPath(std::u16string& base, const std::u16string& more);

// Replaces output with a new GUID text, 38 characters with braces.
bool NewGuidText(std::u16string& output);

}  // namespace velazip
