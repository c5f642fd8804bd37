#pragma once

#include "platform/file.h"
#include "platform/status.h"

namespace velazip {

// What a writer hands minizip beside the path, through the table's opaque
// pointer, which minizip keeps for the handle's life: an archive file
// already open, which minizip's open takes over (whatever path it passes),
// and a keeper, to which minizip's close hands the file, still open and
// locked, once what is buffered is written, so that the writer can finish
// the archive's end through the same descriptor. Either may be null: open
// then opens the path, close closes the file. The table's calls leave the
// reason of the last one that failed in failure, since minizip passes on
// only that something did.
struct ArchiveFileHandOff {
  platform::File* opened = nullptr;
  platform::File* keeper = nullptr;
  platform::Status failure;
};

}  // namespace velazip
