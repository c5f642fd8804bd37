// The modification time an extracted file gets from its entry.
#pragma once

#include "container/zip_reader.h"
#include "platform/file.h"

namespace velazip {

// Gives the file, open for writing, the entry's UTC time when the entry
// carries one, else its MS-DOS date read as local time; the last-access time
// stays. False when neither could be set.
bool SetEntryModificationTime(platform::File& file, const ZipEntryInfo& entry);

}  // namespace velazip
