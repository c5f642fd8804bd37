// UnzipHandler reads plain archives: minizip decodes each entry (stored or
// deflated) and the data step copies the bytes to the file in 64 KiB blocks.
// Its messages go to the utilities' receivers (product tag "KeelUtils").
#pragma once

#include <string>

#include "extract/extraction_driver.h"
#include "report/progress.h"

namespace velazip {

class PlainEntryData final : public EntryDataStep {
 public:
  DataStepOutcome Run(ZipArchiveReader& archive, const ZipEntryInfo& entry, platform::File& output,
                      ProgressReporter& progress, const std::u16string& outputPath) override;
};

class UnzipHandler {
 public:
  UnzipHandler();
  virtual ~UnzipHandler();
  UnzipHandler(const UnzipHandler&) = delete;
  UnzipHandler& operator=(const UnzipHandler&) = delete;

  void InstallCallback(ProgressCallback callback, void* context) { progress_.Install(callback, context); }
  // True when every entry was extracted or skipped. A null destination means
  // the archive path without its extension.
  bool DecompressFile(const std::u16string& archivePath, const std::u16string* destinationFolder) {
    return driver_.DecompressFile(archivePath, destinationFolder);
  }

 private:
  ProgressReporter progress_;
  PlainEntryData dataStep_;
  ExtractionDriver driver_;
};

}  // namespace velazip
