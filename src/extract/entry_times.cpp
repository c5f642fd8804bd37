#include "extract/entry_times.h"

#include "util/file_utils.h"

namespace velazip {

bool SetEntryModificationTime(platform::File& file, const ZipEntryInfo& entry) {
  // A time the file system cannot hold leaves the MS-DOS date to stand.
  if (entry.modifiedUtc && file.SetLastWriteTime(*entry.modifiedUtc)) return true;
  return SetFileTimesFromDosDate(file, entry.dosDateTime);
}

}  // namespace velazip
