// UnzipHandler reads plain archives (mode 0), the ordinary zip archives that
// ZipHandler writes: PlainEntryData writes each entry's bytes to the file in
// 64 KiB blocks, taking them inflated ahead by a PlainPrefetch or, for an
// entry it did not take ahead, as the cursor's EntryDataReader decodes them
// in turn. Its twin for
// packed archives is Vela::VelaUnzipHandler (vela_unzip_handler.h); both are
// an ExtractionDriver filled with their data step (extraction_driver.h). Its
// messages go to the utilities' receivers (product tag "KeelUtils").
#pragma once

#include <optional>
#include <string>

#include "extract/extraction_driver.h"
#include "extract/plain_prefetch.h"
#include "report/progress.h"
#include "util/settings.h"

namespace velazip {

// The plain data step: the entry's decoded bytes, block by block, with a
// phase 2 report after each. With inflating ahead on, a PlainPrefetch lives
// for each archive; an entry it took ahead was checked there, a larger one is
// inflated on a thread of its own while this one writes it, any other is read
// through the archive, whose entry close checks the CRC-32. Blocks, reports
// and what the file holds at any answer are the same every way.
class PlainEntryData final : public EntryDataStep {
 public:
  explicit PlainEntryData(const Settings& settings) : settings_(settings) {}
  void BeginArchive(const std::shared_ptr<const ZipDirectory>& directory) override;
  void EndArchive() override {
    prefetch_.reset();
    filesAhead_.Reset();
  }
  void WriteFilesAhead(const platform::Folder& destination, uint32_t umask) override {
    filesAhead_.Aim(destination, umask);
  }
  uint64_t WindowLimit() const override;
  DataStepOutcome Run(ZipArchiveReader& archive, const ZipEntryInfo& entry, EntrySink& output,
                      ProgressReporter& progress) override;
  // For the archives begun from now on.
  void SetDecodeAhead(bool decodeAhead) { decodeAhead_ = decodeAhead; }

 private:
  static DataStepOutcome WriteInflated(InflatedEntry& inflated, EntrySink& output, ProgressReporter& progress);
  static DataStepOutcome StreamInTurn(ZipArchiveReader& archive, const ZipEntryInfo& entry, EntrySink& output,
                                      ProgressReporter& progress);
  std::optional<DataStepOutcome> StreamAhead(const ZipEntryInfo& entry, EntrySink& output, ProgressReporter& progress);

  const Settings settings_;
  bool decodeAhead_ = true;
  std::shared_ptr<const ZipDirectory> directory_;  // the current archive's
  FilesAheadPlace filesAhead_;                     // the current archive's
  std::optional<PlainPrefetch> prefetch_;          // the current archive's, while inflating ahead
};

class UnzipHandler {
 public:
  explicit UnzipHandler(const Settings& settings);
  virtual ~UnzipHandler() = default;
  UnzipHandler(const UnzipHandler&) = delete;
  UnzipHandler& operator=(const UnzipHandler&) = delete;

  void InstallCallback(ProgressCallback callback, void* context) { driver_.InstallCallback(callback, context); }
  // True when every entry was extracted or skipped. A null destination means
  // the archive path without its extension.
  bool DecompressFile(const std::u16string& archivePath, const std::u16string* destinationFolder) {
    return driver_.DecompressFile(archivePath, destinationFolder);
  }
  // Entries are inflated ahead on worker threads unless that is switched
  // off; reports and logs come in archive order on this thread either way.
  void SetDecodeAhead(bool decodeAhead) { dataStep_.SetDecodeAhead(decodeAhead); }

 private:
  PlainEntryData dataStep_;  // before the driver, which uses it
  ExtractionDriver driver_;
};

}  // namespace velazip
