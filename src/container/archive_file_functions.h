// The file-access table handed to minizip for every archive: minizip passes
// our UTF-16 archive path through unread, and only OpenArchiveFile interprets
// it. Reading lets other openers read the archive; writing shares nothing,
// and an existing archive is emptied only once our lock on it is held.
// Positions are 64-bit, so archives of 2 GiB and more work both ways.
#pragma once

#include <ioapi.h>

#include "platform/file.h"

namespace velazip {

// With a keeper, minizip's close of the archive writes out what is buffered
// and hands the file, still open and locked, to *keeper, so that the writer
// can finish the archive's end through the same descriptor.
zlib_filefunc64_def ArchiveFileFunctions(platform::File* keeper = nullptr);

}  // namespace velazip
