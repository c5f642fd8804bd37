// A plain entry whose file was deflated ahead in parts on worker threads:
// the parts' streams joined into the entry's one stream, in their order.
#pragma once

#include <cstdint>
#include <functional>

#include "container/zip_writer.h"
#include "report/progress.h"
#include "writer/file_entry.h"
#include "writer/source_encoding.h"

namespace velazip {

// The parts of a file deflated ahead after the first, in order, taken as the
// entry needs them (DeflateSourceFile gives each).
using NextDeflatedPart = std::function<DeflatedSource()>;
struct DeflatedEntryResult {
  EntryWriteResult written;
  bool sourceWhole = true;  // false: the file changed while it was read; the entry holds what was read
};
// As WriteFileEntry, for a file deflated ahead in parts: the entry gets the
// blocks' deflated bytes joined into one stream, with the same phase 2
// reports and outcomes as a file read and deflated in place. A part that
// does not continue the one before it (the file changed between their
// reads), or a later part that was read while the file changed, ends the
// entry before it, as a file that changed; a first part read so ends it
// after itself.
// expectedSize: the file's size when its parts were planned, which decides
// whether the local header gets room for 64-bit sizes.
DeflatedEntryResult WriteDeflatedEntry(ZipArchiveWriter& writer, const FileEntryPlan& plan, const EntryFormat& format,
                                       uint64_t expectedSize, const DeflatedSource& first, const NextDeflatedPart& next,
                                       ProgressReporter& progress);

}  // namespace velazip
