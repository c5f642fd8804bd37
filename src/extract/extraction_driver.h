// The extraction work that both readers share: opening the archive, making
// the destination, visiting the entries in central directory order, refusing
// names that would leave the destination or pass through a symbolic link,
// making folders and output files, the phase 1 and phase 3 reports, the CRC-32
// check and the entry's date and time. What turns an entry's stored bytes into
// file content is the reader's data step.
//
// Every message goes through the reader's log route at level 50. The first
// failed entry ends the extraction; nothing already written is rolled back.
#pragma once

#include <cstdint>
#include <string>

#include "container/zip_reader.h"
#include "platform/file.h"
#include "report/logging.h"
#include "report/progress.h"

namespace velazip {

// What a data step reports back to the driver.
struct DataStepOutcome {
  enum class Failure { None, Data, Write, Host };
  // True when the step failed before its first block and closed the file
  // itself: the entry fails at once, without finishing steps or phase 3.
  bool early = false;
  Failure failure = Failure::None;
  int code = 0;     // 0 for success
  int error = 0;    // the system error of a failed write
  // A step that read the stored bytes with a reader of its own reports their
  // CRC-32 here; otherwise the archive's entry close tells.
  bool crcMismatch = false;

  static DataStepOutcome Success() { return {}; }
  static DataStepOutcome EarlyFailure() { return {true, Failure::Data, -1, 0}; }
};

class EntryDataStep {
 public:
  virtual ~EntryDataStep() = default;
  // Called with the output file open for writing and the entry's data open.
  virtual DataStepOutcome Run(ZipArchiveReader& archive, const ZipEntryInfo& entry, platform::File& output,
                              ProgressReporter& progress, const std::u16string& outputPath) = 0;
};

class ExtractionDriver {
 public:
  ExtractionDriver(LogRoute route, const char16_t* component, EntryDataStep& dataStep, ProgressReporter& progress)
      : route_(route), component_(component), dataStep_(dataStep), progress_(progress) {}

  bool DecompressFile(const std::u16string& archivePath, const std::u16string* destinationFolder);
  bool OpenArchive(const std::u16string& archivePath);
  bool CloseArchive();
  bool ExtractAll(const std::u16string* destination);
  bool ExtractCurrentEntry(const std::u16string& destination);

  const std::u16string& defaultDestination() const { return defaultDestination_; }

 private:
  struct EntryTarget;
  bool PlanTarget(const std::u16string& destination, const ZipEntryInfo& entry, EntryTarget& target);
  bool ExtractFileData(const ZipEntryInfo& entry, const EntryTarget& target);

  template <typename... Args>
  void Log(const char16_t* format, const Args&... args) const {
    LogMessage(route_, kLevelError, component_, format, args...);
  }

  LogRoute route_;
  const char16_t* component_;
  EntryDataStep& dataStep_;
  ProgressReporter& progress_;
  ZipArchiveReader archive_;
  std::u16string defaultDestination_;
};

}  // namespace velazip
