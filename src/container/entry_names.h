// How a stored entry name becomes the library's UTF-16 text.
//
// A name that is valid UTF-8 is read as UTF-8, whatever the entry's flags
// say. One that is not was written in some local code page: zip tools of
// MS-DOS, OS/2 and Windows used code page 437, so names from those hosts are
// read that way; names from any other host keep their bytes, each byte that
// is not part of valid UTF-8 escaped as the file system layer does (see
// platform/text.h), so that they unpack to the bytes they were packed from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velazip {

// The host of "version made by" (its upper byte).
inline constexpr uint32_t kHostMsDos = 0;
inline constexpr uint32_t kHostUnix = 3;
inline constexpr uint32_t kHostOsX = 19;

// The file type bits of a Unix mode, as a Unix host's external attributes
// hold it in their upper half.
inline constexpr uint32_t kModeTypeMask = 0170000;
inline constexpr uint32_t kModeFile = 0100000;
inline constexpr uint32_t kModeFolder = 0040000;
inline constexpr uint32_t kModeLink = 0120000;

// versionMadeBy is the central directory's field as stored. The name is read
// up to its first NUL.
std::u16string DecodeEntryName(std::string_view stored, uint32_t versionMadeBy);

// Whether '\' separates folders in names made by the host of versionMadeBy:
// zip tools of MS-DOS, OS/2 and Windows may write it for '/'; on Unix and
// every other host it is a character of the name, as a Linux file name may
// hold one.
bool BackslashSeparatesFolders(uint32_t versionMadeBy);

// Whether a stored entry is a folder that an archiver of MS-DOS, OS/2 or
// Windows marked by its folder attribute alone, without the trailing
// separator; such an entry has no data.
bool IsDosFolderEntry(uint32_t versionMadeBy, uint32_t externalAttributes, uint64_t uncompressedSize);

// Whether a decoded name ('/' separating its folders) is absolute: it begins
// with '/' or '\' (refused from every host: where '\' is a character of the
// name, such a name still reads as absolute elsewhere), or with a drive
// letter and ':'.
bool IsAbsoluteEntryName(const std::u16string& name);

// The decoded name's components with "." and ".." resolved, appended to
// components; false when ".." climbs above where the name starts.
bool ResolveEntryComponents(const std::u16string& name, std::vector<std::u16string>& components);

// Code page 437 to UTF-16, every byte one character.
std::u16string DecodeCodePage437(std::string_view bytes);

}  // namespace velazip
