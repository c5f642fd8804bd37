// Vela::VelaUnzipHandler reads packed archives (mode 1), the ones
// VelaZipHandler writes: each file entry's stored data is a dictionary
// property byte and an LZMA2 stream, which PackedEntryData decodes with its
// output bounded by the size text of the local extra field: a small entry
// whole into memory and then into the file, a larger one piece by piece
// straight into the file. Its twin for plain archives is UnzipHandler
// (unzip_handler.h); both are an ExtractionDriver filled with their data step
// (extraction_driver.h). Its messages go to the handler function (product tag
// "VELAZIP").
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "extract/extraction_driver.h"
#include "extract/packed_entry_decoding.h"
#include "extract/packed_prefetch.h"
#include "extract/packed_stream_ahead.h"
#include "report/progress.h"
#include "util/settings.h"

namespace velazip::Vela {

// The packed data step. With decoding ahead on, a PackedPrefetch lives for
// each archive and decodes its entries on worker threads; an entry it did not
// decode is decoded here in turn, a large one on a thread of its own while
// this one writes the pieces. Either way its block reports are made here,
// when the extraction reaches it; the frame drops the file of a failed entry.
class PackedEntryData final : public EntryDataStep {
 public:
  explicit PackedEntryData(const Settings& settings) : settings_(settings) {}
  void BeginArchive(const std::shared_ptr<const ZipDirectory>& directory) override;
  void EndArchive() override {
    streamAhead_.reset();
    prefetch_.reset();
    filesAhead_.Reset();
  }
  void WriteFilesAhead(const platform::Folder& destination, uint32_t umask) override {
    filesAhead_.Aim(destination, umask);
  }
  DataStepOutcome Run(ZipArchiveReader& archive, const ZipEntryInfo& entry, EntrySink& output,
                      ProgressReporter& progress) override;
  // For the archives begun from now on.
  void SetDecodeAhead(bool decodeAhead) { decodeAhead_ = decodeAhead; }

 private:
  using Ending = DecodedEntry::Ending;
  // What a decoding's ending comes to as the data step's outcome, and so
  // the line the frame logs: the one mapping of the endings, whichever way
  // the entry was decoded. crcMismatch and note count for Decoded only,
  // writeError (the system's reason) for WriteFailure only.
  static DataStepOutcome OutcomeOf(Ending ending, bool crcMismatch = false, const DataNote& note = {},
                                   int writeError = 0);
  // What a whole entry leaves to be said of its size text or its stream.
  static DataNote NoteOf(const PackedNotes& notes, uint64_t statedSize, bool exactText);
  DataStepOutcome StreamLargeEntry(ZipArchiveReader& archive, const DecodedEntry& bound, EntrySink& output,
                                   ProgressReporter& progress);
  // As StreamLargeEntry, with the entry decoded on another thread.
  DataStepOutcome WriteStreamed(PackedStreamAhead& streamed, EntrySink& output, ProgressReporter& progress);
  // The large entry decoding ahead for the entry at centralOffset, if any;
  // one for an entry passed by is dropped, and the next large entry after
  // this one is started.
  std::unique_ptr<PackedStreamAhead> TakeStreamAhead(uint64_t centralOffset);

  const Settings settings_;
  bool decodeAhead_ = true;
  std::shared_ptr<const ZipDirectory> directory_;   // the current archive's
  FilesAheadPlace filesAhead_;                      // the current archive's
  std::optional<PackedPrefetch> prefetch_;          // the current archive's, while decoding ahead
  std::unique_ptr<PackedStreamAhead> streamAhead_;  // the next large entry's, while decoding ahead
  uint64_t largeLookedAt_ = 0;                      // the last large entry started ahead (or tried)
};

class VelaUnzipHandler {
 public:
  explicit VelaUnzipHandler(const Settings& settings);
  virtual ~VelaUnzipHandler() = default;
  VelaUnzipHandler(const VelaUnzipHandler&) = delete;
  VelaUnzipHandler& operator=(const VelaUnzipHandler&) = delete;

  void InstallCallback(ProgressCallback callback, void* context) { driver_.InstallCallback(callback, context); }
  // True when every entry was extracted or skipped. A null destination means
  // the archive path without its extension.
  bool DecompressFile(const std::u16string& archivePath, const std::u16string* destinationFolder) {
    return driver_.DecompressFile(archivePath, destinationFolder);
  }
  // Entries are decoded ahead on worker threads unless that is switched off;
  // reports and logs come in archive order on this thread either way.
  void SetDecodeAhead(bool decodeAhead) { dataStep_.SetDecodeAhead(decodeAhead); }

 private:
  PackedEntryData dataStep_;  // before the driver, which uses it
  ExtractionDriver driver_;
};

}  // namespace velazip::Vela
