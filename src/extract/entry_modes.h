// What an entry's external attributes say of a Unix mode. Zip tools on Unix
// keep the file's st_mode in the upper 16 bits; entries made on MS-DOS or
// Windows (and the library's older archives, made by host 0) hold none there
// and keep the rules of the MS-DOS attribute bits.
#pragma once

#include <cstdint>

#include "container/zip_reader.h"

namespace velazip {

enum class ModeKind {
  None,    // no Unix mode: the MS-DOS attribute bits apply
  File,    // a regular file's mode
  Folder,  // a folder's mode
  Link,    // a symbolic link: the entry's data is its target
};

// The kind of mode the entry holds: only entries made on Unix (host 3) or
// OS X (host 19) carry one, and only regular files, folders and links count;
// any other type bits (devices, FIFOs, sockets) are read as no mode.
ModeKind EntryModeKind(const ZipEntryInfo& entry);

// The permission bits to give what an entry with a mode makes: rwx for owner,
// group and others (never setuid, setgid or sticky), less the umask.
uint32_t PermissionsToApply(const ZipEntryInfo& entry, uint32_t umask);

}  // namespace velazip
