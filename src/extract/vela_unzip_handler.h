// Vela::VelaUnzipHandler reads packed archives: each file entry's stored data
// is a dictionary property byte and an LZMA2 stream, decoded whole into one
// buffer sized from the size text of the local extra field and written to the
// file in one piece. Its messages go to the handler function (product tag
// "VELAZIP").
#pragma once

#include <string>

#include "extract/extraction_driver.h"
#include "extract/packed_entry_decoding.h"
#include "extract/packed_prefetch.h"
#include "report/progress.h"

namespace velazip::Vela {

class PackedEntryData final : public EntryDataStep {
 public:
  DataStepOutcome Run(ZipArchiveReader& archive, const ZipEntryInfo& entry, platform::File& output,
                      ProgressReporter& progress, const std::u16string& outputPath) override;
  // Entries the prefetch decoded ahead are taken from it; null decodes each in turn.
  void UsePrefetch(PackedPrefetch* prefetch) { prefetch_ = prefetch; }

 private:
  PackedPrefetch* prefetch_ = nullptr;
};

class VelaUnzipHandler {
 public:
  VelaUnzipHandler();
  virtual ~VelaUnzipHandler();
  VelaUnzipHandler(const VelaUnzipHandler&) = delete;
  VelaUnzipHandler& operator=(const VelaUnzipHandler&) = delete;

  void InstallCallback(ProgressCallback callback, void* context) { progress_.Install(callback, context); }
  // Entries are decoded ahead on worker threads unless that is switched off;
  // reports and logs come in archive order on this thread either way.
  bool DecompressFile(const std::u16string& archivePath, const std::u16string* destinationFolder);
  void SetDecodeAhead(bool decodeAhead) { decodeAhead_ = decodeAhead; }

 private:
  ProgressReporter progress_;
  PackedEntryData dataStep_;
  ExtractionDriver driver_;
  bool decodeAhead_ = true;
};

}  // namespace velazip::Vela
