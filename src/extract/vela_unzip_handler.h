// Vela::VelaUnzipHandler reads packed archives: each file entry's stored data
// is a dictionary property byte and an LZMA2 stream, decoded whole into one
// buffer sized from the size text of the local extra field and written to the
// file in one piece. Its messages go to the handler function (product tag
// "VELAZIP").
#pragma once

#include <string>

#include "extract/extraction_driver.h"
#include "interface/progress.h"

namespace velazip::Vela {

class PackedEntryData final : public EntryDataStep {
 public:
  DataStepOutcome Run(ZipArchiveReader& archive, const ZipEntryInfo& entry, platform::File& output,
                      ProgressReporter& progress, const std::u16string& outputPath) override;
};

class VelaUnzipHandler {
 public:
  VelaUnzipHandler();
  virtual ~VelaUnzipHandler();
  VelaUnzipHandler(const VelaUnzipHandler&) = delete;
  VelaUnzipHandler& operator=(const VelaUnzipHandler&) = delete;

  void InstallCallback(ProgressCallback callback, void* context) { progress_.Install(callback, context); }
  bool DecompressFile(const std::u16string& archivePath, const std::u16string* destinationFolder) {
    return driver_.DecompressFile(archivePath, destinationFolder);
  }

 private:
  ProgressReporter progress_;
  PackedEntryData dataStep_;
  ExtractionDriver driver_;
};

// The most bytes an LZMA2 stream of the given length can decode to: every
// chunk of at least six bytes yields at most 2 MiB.
uint64_t MaxLzma2Output(uint64_t streamLength);

}  // namespace velazip::Vela
