// The file-access table handed to minizip for every archive: minizip passes
// our UTF-16 archive path through unread, and only OpenArchiveFile interprets
// it. Reading lets other openers read the archive; writing shares nothing,
// and an existing archive is emptied only once our lock on it is held.
// Positions are 64-bit, so archives of 2 GiB and more work both ways.
#pragma once

#include <ioapi.h>

#include "platform/file.h"

namespace velazip {

zlib_filefunc64_def ArchiveFileFunctions();
// The same table for an archive file already open: minizip's open takes the
// file over from opened (whatever path it passes), which must stay alive
// until minizip's open returns.
zlib_filefunc64_def ArchiveFileFunctions(platform::File& opened);

}  // namespace velazip
