// Vela::VelaZipHandler writes packed archives: every file is first encoded
// into a private temporary file, unnamed where the file system allows (a
// dictionary property byte and an LZMA2 stream), which is then copied into a stored entry whose local extra field
// states the file's size; every subfolder gets an entry of its own. Entry
// names are relative to the packed folder. Its twin for plain archives is
// ZipHandler (writer/zip_handler.h); what the two share is WriterFrame.
#pragma once

#include <string>

#include "codec/lzma2_segment.h"
#include "report/progress.h"
#include "util/settings.h"
#include "writer/writer_frame.h"

namespace velazip::Vela {

class VelaZipHandler {
 public:
  // layout cuts large files into segments encoded at once (the library's
  // own unless a test gives a smaller one).
  explicit VelaZipHandler(const Settings& settings, const codec::SegmentLayout& layout = {});
  virtual ~VelaZipHandler();
  VelaZipHandler(const VelaZipHandler&) = delete;
  VelaZipHandler& operator=(const VelaZipHandler&) = delete;

  void InstallCallback(ProgressCallback callback, void* context) { frame_.InstallCallback(callback, context); }

  // Packs the folder (which ends in '/') into the archive. False when the
  // archive cannot be created or finished, or a file the walk meant to add is
  // not in it whole (it could not be examined, opened, read or encoded, or
  // its entry not written). Each such file is logged with the reason and the
  // walk goes on: the archive holds everything else. An archive that can take
  // no more ends the walk there, and is logged and removed.
  bool CompressFolder(const std::u16string& folder, const std::u16string& archive);

 private:
  struct EncodeJob;
  struct SegmentJob;
  struct CompressingFile;
  // The packed data step: every file encoded on the pool, ahead of its turn
  // or in it, and copied into a stored entry.
  class EncodeStep;

  const Settings settings_;
  const codec::SegmentLayout layout_;
  WriterFrame frame_{kPackedWalk, settings_.faults};
};

}  // namespace velazip::Vela
