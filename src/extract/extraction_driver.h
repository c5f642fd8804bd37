// The extraction frame both readers are made of. Each reader is its handler
// class holding one ExtractionDriver, filled with the data step of its mode:
//
//   plain mode   UnzipHandler (unzip_handler.h) + PlainEntryData, which reads
//                each entry through the cursor's EntryDataReader in turn or
//                takes it inflated ahead from a PlainPrefetch (plain_prefetch.h)
//   packed mode  Vela::VelaUnzipHandler (vela_unzip_handler.h) + PackedEntryData,
//                which decodes each entry (packed_entry_decoding.h) in turn or
//                takes it decoded ahead from a PackedPrefetch (packed_prefetch.h)
//
// The frame does everything but the data step: it holds the progress record,
// opens the archive, makes the destination, visits the entries in central
// directory order, refuses names that would leave the destination
// (entry_target.h) or pass through a symbolic link, makes folders and output
// files, sends the phase 1 and phase 3 reports, checks the CRC-32 and gives
// each file its date and time, then the permission bits of an entry with a
// Unix mode (entry_modes.h; folders' once the extraction ends), and makes the
// symbolic link of a link entry when it stays inside the destination
// (link_entries.h). The destination is opened once, when it has been made,
// and everything is done through descriptors from there (FolderChain in
// folder_chain.h, platform::Folder): folders one name at a time, the file
// relative to its folder, its times and attributes on the open file, folder
// modes and links relative to their folders, so that a link put at the
// destination's path or anywhere below it at any moment never leads a write
// or a change elsewhere. What turns an
// entry's stored bytes into file content is the data step, which sends the
// phase 2 reports and tells the frame how it ended.
//
// Threads: every report to the host and every log line is made on the
// caller's thread, in archive order: the phase 2 reports by the data step,
// everything else by the frame. Work run ahead on other threads (the
// prefetches, and the decoding of a large entry into a queue) reports and
// logs nothing itself; its results are taken up when the extraction reaches
// their entries.
//
// Every message is logged by the frame, through the handler's log route at
// level 50; a data step says in its outcome what went wrong. The first failed
// entry ends the extraction; the entries before it stay extracted. Nothing of
// an entry is made before the host has said go on and its checks have passed,
// and its file stands under its name only once it is whole and checked
// (entry_output.h): a failed entry leaves what stood there as it was.
//
// The layers and threads: docs/design.md
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/method_decoders.h"
#include "container/zip_reader.h"
#include "container/zip_status.h"
#include "extract/entry_output.h"
#include "extract/entry_target.h"
#include "extract/folder_chain.h"
#include "extract/link_entries.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "report/logging.h"
#include "report/progress.h"

namespace velazip {

// What a whole packed entry leaves to be said at level 40: its size text,
// which nothing covers, disagrees with its data, or its stream was cut by
// its writer.
struct DataNote {
  enum class Kind { None, SizeTextDiffers, SizeTextSpelled, CutWhenPacked };
  Kind kind = Kind::None;
  uint64_t statedSize = 0;
  uint64_t decodedSize = 0;
};

// How a data step ended, made through the named constructors.
class DataStepOutcome {
 public:
  enum class Ending {
    Written,         // the file holds the entry's data; closing the entry judges data read through it
    CrcMismatch,     // written, but the step's own reading of the stored bytes found the CRC-32 wrong
    EarlyFailure,    // failed before the first block: no finishing steps, no phase 3 report
    DataFailure,     // the stored data could not be read or decoded
    WriteFailure,    // the file could not be written
    Abandoned,       // the host answered a block report with non-zero
    WindowTooLarge,  // the entry's decoder needs a window above the limit
  };

  static DataStepOutcome Success(DataNote note = {}) {
    DataStepOutcome outcome(Ending::Written);
    outcome.note_ = note;
    return outcome;
  }
  static DataStepOutcome CrcMismatch() { return DataStepOutcome(Ending::CrcMismatch); }
  // message, when given, is logged with the output path.
  static DataStepOutcome EarlyFailure(const char16_t* message = nullptr) {
    DataStepOutcome outcome(Ending::EarlyFailure);
    outcome.message_ = message;
    return outcome;
  }
  // message, when given, is logged with the output path instead of the
  // general one.
  static DataStepOutcome DataFailure(const char16_t* message = nullptr) {
    DataStepOutcome outcome(Ending::DataFailure);
    outcome.message_ = message;
    return outcome;
  }
  // error: the system error of the failed write.
  static DataStepOutcome WriteFailure(int error) {
    DataStepOutcome outcome(Ending::WriteFailure);
    outcome.error_ = error;
    return outcome;
  }
  static DataStepOutcome Abandoned() { return DataStepOutcome(Ending::Abandoned); }
  static DataStepOutcome WindowTooLarge(uint64_t needed, uint64_t limit) {
    DataStepOutcome outcome(Ending::WindowTooLarge);
    outcome.note_ = DataNote{DataNote::Kind::None, limit, needed};
    return outcome;
  }

  Ending ending() const { return ending_; }
  const char16_t* message() const { return message_; }  // EarlyFailure and DataFailure only
  int error() const { return error_; }                  // WriteFailure only
  const DataNote& note() const { return note_; }        // Written (and WindowTooLarge: limit, needed)

 private:
  explicit DataStepOutcome(Ending ending) : ending_(ending) {}

  Ending ending_;
  const char16_t* message_ = nullptr;
  int error_ = 0;
  DataNote note_;
};

// What turns an entry's stored bytes into file content: PlainEntryData or
// PackedEntryData.
class EntryDataStep {
 public:
  virtual ~EntryDataStep() = default;
  // Around the extraction of one archive, before it is opened and after it is
  // closed: what a step keeps for one archive lives in between.
  virtual void BeginArchive(const std::shared_ptr<const ZipDirectory>& /*directory*/) {}
  virtual void EndArchive() {}
  // Once the destination is held, until the archive ends: where small
  // entries' files may be written ahead (see entry_output.h); a step that
  // writes none ignores it.
  virtual void WriteFilesAhead(const platform::Folder& /*destination*/, uint32_t /*umask*/) {}
  // The most window an entry's decoder may hold in this step's call.
  virtual uint64_t WindowLimit() const { return codec::kMostDecoderWindow; }
  // Called with the entry's data open; writes its content into output (which
  // makes the file at its first byte), sends the entry's phase 2 reports and
  // logs nothing.
  virtual DataStepOutcome Run(ZipArchiveReader& archive, const ZipEntryInfo& entry, EntrySink& output,
                              ProgressReporter& progress) = 0;
};

class ExtractionDriver {
 public:
  // The data step must outlive the driver. faults: the call's, which the
  // archive's reads and every file's open and writes ask; with faults every
  // file is written in its turn, under its name.
  ExtractionDriver(LogRoute route, const char16_t* component, EntryDataStep& dataStep,
                   const platform::FileFaults* faults)
      : route_(route), component_(component), dataStep_(dataStep), faults_(faults) {}

  void InstallCallback(ProgressCallback callback, void* context) { progress_.Install(callback, context); }

  // True when every entry was extracted or skipped. A null destination means
  // the archive path without its extension.
  bool DecompressFile(const std::u16string& archivePath, const std::u16string* destinationFolder);
  bool OpenArchive(const std::u16string& archivePath);
  bool CloseArchive();
  bool ExtractAll(const std::u16string* destination);
  bool ExtractCurrentEntry(const std::u16string& destination);

  const std::u16string& defaultDestination() const { return defaultDestination_; }

 private:
  // Plans where the entry goes; a refusal is logged.
  bool PlanTarget(const std::u16string& destination, const ZipEntryInfo& entry, EntryTarget& target);
  // Logs why the entry is refused; false, unless there is nothing to refuse.
  bool LogRefusal(TargetRefusal refusal, const ZipEntryInfo& entry, const EntryTarget& target);
  // Writes the file through an EntryOutput, which puts it under its name
  // only once it is whole and checked.
  bool ExtractFileData(const ZipEntryInfo& entry, const EntryTarget& target);
  // Opens the current entry and runs the data step into output: whether the
  // output holds the entry's data whole, what went wrong logged (a failed
  // write left to the output when outputTellsItsFailures); nothing when the
  // step failed before its first block (no finishing steps follow).
  std::optional<bool> WriteEntryData(const ZipEntryInfo& entry, const std::u16string& path, EntrySink& output,
                                     bool outputTellsItsFailures);
  // The folder of components[0, count) of the target, made where missing,
  // and checked to stand where the chain made it; null with the failure logged.
  const platform::Folder* EnterFolders(const EntryTarget& target, size_t count);
  // The folder the target's file or folder goes into, for messages.
  static std::u16string FolderOfTarget(const EntryTarget& target);
  // The one line for each way the output of an entry fails, error being the
  // system's reason.
  void LogOutputFailure(EntryOutput::Failure failure, int error, const EntryTarget& target) const;
  // A symbolic-link entry: its data, read as a file's would be, is the
  // target; the link is made only when the target stays inside the
  // destination, by its text and by what stands on its way (link_entries.h).
  bool ExtractLink(const ZipEntryInfo& entry, const EntryTarget& target);
  // Once every entry is handled: removes each link made that now leads
  // outside through what later entries made (RemoveLinksLeadingOut), with
  // the refusal's line; true when there was none.
  bool RemoveLinksMadeToLeadOut();
  // Gives the folders of entries with a Unix mode their permissions, once
  // everything is written into them (a folder without write permission
  // takes no entries), the deepest first, through the held destination; a
  // failure changes nothing else.
  void ApplyFolderModes();
  // Logs what went wrong with the entry's data, if anything; true when the
  // file holds the entry's data whole. sizeAlone: the data read matches the
  // CRC-32 and disagrees with the stated size only.
  bool CheckDataEnding(const DataStepOutcome& outcome, const ZipStatus& closed, bool sizeAlone,
                       const std::u16string& path) const;
  // The level-40 line of a whole entry's note, if it has one.
  void LogNote(const DataNote& note, const std::u16string& path) const;

  template <typename... Args>
  void Log(const char16_t* format, const Args&... args) const {
    LogMessage(route_, kLevelError, component_, format, args...);
  }

  LogRoute route_;
  const char16_t* component_;
  EntryDataStep& dataStep_;
  const platform::FileFaults* const faults_;
  ProgressReporter progress_;
  ZipArchiveReader archive_;
  FolderChain folders_;
  std::u16string defaultDestination_;
  uint32_t umask_ = 0;  // taken once per archive opened
  struct FolderMode {
    std::vector<std::u16string> components;
    uint32_t permissions = 0;
  };
  std::vector<FolderMode> folderModes_;  // waiting for ApplyFolderModes
  MadeLinks madeLinks_;                  // by this extraction, the only links a link's target may pass
};

}  // namespace velazip
