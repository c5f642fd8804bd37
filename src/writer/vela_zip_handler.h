// Vela::VelaZipHandler writes packed archives: every file is first encoded
// into a private temporary file, unnamed where the file system allows (a
// dictionary property byte and an LZMA2 stream), which is then copied into a stored entry whose local extra field
// states the file's size; every subfolder gets an entry of its own. Entry
// names are relative to the packed folder. Its twin for plain archives is
// ZipHandler (writer/zip_handler.h); what the two share is WriterFrame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "report/progress.h"
#include "util/settings.h"
#include "util/work_ahead_pool.h"
#include "writer/shared_source.h"
#include "writer/source_encoding.h"
#include "writer/writer_frame.h"

namespace velazip::Vela {

class VelaZipHandler {
 public:
  explicit VelaZipHandler(const Settings& settings);
  virtual ~VelaZipHandler();
  VelaZipHandler(const VelaZipHandler&) = delete;
  VelaZipHandler& operator=(const VelaZipHandler&) = delete;

  void InstallCallback(ProgressCallback callback, void* context) { frame_.InstallCallback(callback, context); }

  // Packs the folder (which ends in '/') into the archive. False when the
  // archive cannot be created or finished, or a file the walk meant to add is
  // not in it whole (it could not be examined, opened, read or encoded, or
  // its entry not written). Each such file is logged with the reason and the
  // walk goes on: the archive holds everything else.
  bool CompressFolder(const std::u16string& folder, const std::u16string& archive);

 private:
  struct EncodeJob;
  struct SegmentJob;
  struct EncodeAhead;
  // A job encodes a whole file or one segment of a larger one.
  using EncoderPool = WorkAheadPool<std::variant<EncodedSource, EncodedSegment>>;

  // Starts encoding the file on the pool (whole, or as all its segments);
  // nothing for a file larger than largestSize, which is encoded in its turn.
  std::unique_ptr<EncodeAhead> StartEncoding(EncoderPool& pool, const PlannedItem& file, uint64_t largestSize);
  // Adds a file in its turn: encoded ahead when ahead is given, otherwise
  // (or when the file changed while the host was asked about it) encoded now, once the host has said it wants it, its
  // segments on the pool with at most window of them submitted at once.
  bool AddFile(const std::u16string& filePath, EncodeAhead* ahead, EncoderPool& pool, size_t window);
  // Encodes a file of more than one segment into a temporary file, its
  // segments on the pool with at most window of them submitted and not yet
  // joined.
  EncodedSource EncodeInSegments(EncoderPool& pool, size_t window, const std::shared_ptr<SharedSource>& source,
                                 uint64_t size);

  const Settings settings_;
  WriterFrame frame_{kPackedWalk};
};

}  // namespace velazip::Vela
