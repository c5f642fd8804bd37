// What every file entry of both writers shares: its name and information,
// its format, the copy of a file into the open entry in blocks of 64 KiB
// with a phase 2 report per block, and what the entry came to. Nothing here
// logs: the writer frame says what went wrong, once the entry is finished.
#pragma once

#include <cstdint>
#include <string_view>

#include "container/zip_format.h"
#include "container/zip_writer.h"
#include "platform/file.h"
#include "report/progress.h"
#include "writer/entry_naming.h"

namespace velazip {

enum class CopyOutcome {
  Complete,     // every byte of the source is in the entry
  Abandoned,    // the host answered non-zero in phase 2
  ReadFailed,   // the source could not be read to its end
  WriteFailed,  // the archive could not take a block
};
// Copies source, from its start, into the open entry. Whatever the outcome, the
// entry holds the blocks copied before it ended.
// error receives the system's error code of a failed read or write, copied
// the count of source bytes read and handed to the entry.
CopyOutcome CopyIntoEntry(const platform::File& source, ZipArchiveWriter& writer, ProgressReporter& progress,
                          int& error, uint64_t& copied);

struct EntryWriteResult {
  bool complete = false;       // the entry holds the whole source
  bool lost = false;           // the archive does not hold the whole file, without the host asking
  bool readFailed = false;     // the source could not be read to its end
  int readError = 0;           // the system's error code of that failure
  bool archiveFailed = false;  // the archive could not take the entry: it is damaged as a whole
  int archiveError = 0;        // the system's error code of that failure
  uint64_t sourceBytes = 0;    // the source bytes the entry holds
};
// What an entry's three steps came to: beginning it, copying into it and
// finishing it. A failed end turns a complete copy into a failed write.
// error: the system's reason for a failed copy, or for a failed beginning.
EntryWriteResult EndOfEntry(const ZipStatus& begun, CopyOutcome copied, const ZipStatus& finished, int error);

struct EntryFormat {
  int method = 0;
  int level = 0;
  std::string_view localExtraField;
  std::string_view centralExtraField;

  // Deflated by minizip (or ahead) at level, with the same extra field in both headers.
  static EntryFormat Deflated(int level, std::string_view extraField) {
    return {static_cast<int>(kMethodDeflated), level, extraField, extraField};
  }
  // Stored as written, with an extra field in the local header only.
  static EntryFormat Stored(std::string_view localExtraField) {
    return {static_cast<int>(kMethodStored), 0, localExtraField, {}};
  }
};
// Begins the entry, copies source into it and finishes it. The entry is
// finished also when beginning it failed.
EntryWriteResult WriteFileEntry(ZipArchiveWriter& writer, const FileEntryPlan& plan, const EntryFormat& format,
                                platform::File& source, ProgressReporter& progress);

}  // namespace velazip
