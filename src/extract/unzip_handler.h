// UnzipHandler reads plain archives (mode 0), the ordinary zip archives that
// ZipHandler writes: minizip decodes each entry (stored or deflated) and
// PlainEntryData copies the bytes to the file in 64 KiB blocks. Its twin for
// packed archives is Vela::VelaUnzipHandler (vela_unzip_handler.h); both are
// an ExtractionDriver filled with their data step (extraction_driver.h). Its
// messages go to the utilities' receivers (product tag "KeelUtils").
#pragma once

#include <string>

#include "extract/extraction_driver.h"
#include "report/progress.h"

namespace velazip {

// The plain data step: the archive's decoded bytes, block by block, with a
// phase 2 report after each. The archive's entry close checks the CRC-32.
class PlainEntryData final : public EntryDataStep {
 public:
  DataStepOutcome Run(ZipArchiveReader& archive, const ZipEntryInfo& entry, platform::File& output,
                      ProgressReporter& progress) override;
};

class UnzipHandler {
 public:
  UnzipHandler();
  virtual ~UnzipHandler() = default;
  UnzipHandler(const UnzipHandler&) = delete;
  UnzipHandler& operator=(const UnzipHandler&) = delete;

  void InstallCallback(ProgressCallback callback, void* context) { driver_.InstallCallback(callback, context); }
  // True when every entry was extracted or skipped. A null destination means
  // the archive path without its extension.
  bool DecompressFile(const std::u16string& archivePath, const std::u16string* destinationFolder) {
    return driver_.DecompressFile(archivePath, destinationFolder);
  }

 private:
  PlainEntryData dataStep_;  // before the driver, which uses it
  ExtractionDriver driver_;
};

}  // namespace velazip
