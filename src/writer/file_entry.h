// The steps of adding one file that both writers share: naming the entry,
// asking the host at phase 1, and copying a file into the open entry in
// blocks of 64 KiB with a phase 2 report per block.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "codec/block_deflater.h"
#include "container/zip_writer.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "report/progress.h"
#include "writer/source_encoding.h"
#include "writer/writer_log.h"

namespace velazip {

inline constexpr size_t kBlockSize = 65536;

struct FileEntryPlan {
  std::u16string fullPath;  // the file that is read
  EntryName name;
  EntryInfo info;
};

// The first steps of every add: planning the entry, then the phase 1 report.
enum class AddStart {
  Go,        // the plan is set and the add goes on
  Skipped,   // the host skipped the file: the add gives true
  Stopped,   // the host stopped: the add gives false
  NotAdded,  // the path yields no entry (outside the root folder, too long, or
             // a name that cannot be converted): logged; the add gives false
             // and the file is lost
};
struct FileAddStart {
  AddStart outcome = AddStart::NotAdded;
  std::optional<FileEntryPlan> plan;  // set for Go only

  // What the add gives when it does not go on.
  bool Result() const { return outcome == AddStart::Skipped; }
  bool Lost() const { return outcome == AddStart::NotAdded; }
};
// known: what the walk's stat told of the file, so that it is not examined
// again; null to examine it here.
FileAddStart StartFileAdd(const std::u16string& rootFolder, const std::u16string& filePath, ProgressReporter& progress,
                          const WriterLog& log, const platform::FileStatus* known = nullptr);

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

// Whether an entry that ended this way leaves a damaged archive behind: one
// holding an entry that is not the whole file, without the host asking.
constexpr bool LeavesDamagedEntry(CopyOutcome outcome) {
  return outcome == CopyOutcome::ReadFailed || outcome == CopyOutcome::WriteFailed;
}

struct EntryWriteResult {
  bool complete = false;       // the entry holds the whole source
  bool damaged = false;        // the entry holds only part of it, without the host asking
  bool lost = false;           // the archive does not hold the whole file, without the host asking
  bool archiveFailed = false;  // the archive could not take the entry: it is damaged as a whole
  int archiveError = 0;        // the system's error code of that failure
  uint64_t sourceBytes = 0;    // the source bytes the entry holds
};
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
// finished also when beginning it failed. An entry that does not end whole
// without the host asking is logged, with the system's reason.
EntryWriteResult WriteFileEntry(ZipArchiveWriter& writer, const FileEntryPlan& plan, const EntryFormat& format,
                                platform::File& source, ProgressReporter& progress, const WriterLog& log);

// The parts of a file deflated ahead after the first, in order, taken as the
// entry needs them (DeflateSourceFile gives each).
using NextDeflatedPart = std::function<DeflatedSource()>;
struct DeflatedEntryResult {
  EntryWriteResult written;
  bool sourceWhole = true;  // false: the file changed while it was read; the entry holds what was read
};
// As WriteFileEntry, for a file deflated ahead in parts: the entry gets the
// blocks' deflated bytes joined into one stream, with the same phase 2
// reports, outcomes and log lines as a file read and deflated in place. A
// part that does not continue the one before it (the file changed between
// their reads), or a later part that was read while the file changed, ends
// the entry before it, as a file that changed; a first part read so ends it
// after itself.
// expectedSize: the file's size when its parts were planned, which decides
// whether the local header gets room for 64-bit sizes.
DeflatedEntryResult WriteDeflatedEntry(ZipArchiveWriter& writer, const FileEntryPlan& plan, const EntryFormat& format,
                                       uint64_t expectedSize, const DeflatedSource& first, const NextDeflatedPart& next,
                                       ProgressReporter& progress, const WriterLog& log);

}  // namespace velazip
