// The file-access table handed to minizip for every archive: minizip passes
// our UTF-16 archive path through unread, and only OpenArchiveFile interprets
// it. Reading lets other openers read the archive; writing shares nothing,
// and an existing archive is emptied only once our lock on it is held.
// Positions are 64-bit, so archives of 2 GiB and more work both ways.
#pragma once

#include <ioapi.h>

#include "container/archive_file_hand_off.h"

namespace velazip {

// handOff must outlive the minizip handle made with the table.
zlib_filefunc64_def ArchiveFileFunctions(ArchiveFileHandOff* handOff = nullptr);

}  // namespace velazip
