// Vela::VelaZipHandler writes packed archives: every file is first encoded
// into a private temporary file (a dictionary property byte and an LZMA2
// stream), which is then copied into a stored entry whose local extra field
// states the file's size; every subfolder gets an entry of its own. Entry
// names are relative to the packed folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "container/zip_writer.h"
#include "report/progress.h"
#include "util/work_ahead_pool.h"
#include "writer/file_entry.h"
#include "writer/folder_walk.h"
#include "writer/source_encoding.h"
#include "writer/write_ahead.h"

namespace velazip::Vela {

class VelaZipHandler {
 public:
  VelaZipHandler();
  virtual ~VelaZipHandler();
  VelaZipHandler(const VelaZipHandler&) = delete;
  VelaZipHandler& operator=(const VelaZipHandler&) = delete;

  void InstallCallback(ProgressCallback callback, void* context) { progress_.Install(callback, context); }

  // Packs the folder (which ends in '/') into the archive. False when the
  // archive cannot be created or finished, or a file the walk meant to add is
  // not in it whole (it could not be examined, opened, read or encoded, or
  // its entry not written). Each such file is logged with the reason and the
  // walk goes on: the archive holds everything else.
  bool CompressFolder(const std::u16string& folder, const std::u16string& archive);

  bool OpenArchive(const std::u16string& archivePath, const std::u16string* rootPath);
  bool AddFile(const std::u16string& filePath);
  bool CloseArchive();

 private:
  struct EncodeJob;
  struct EncodeAhead;
  using EncoderPool = WorkAheadPool<EncodedSource>;

  void WritePlan(const std::vector<PlannedItem>& plan);
  // Starts encoding the file on the pool; nothing for a file larger than
  // largestSize, which is encoded in its turn.
  std::unique_ptr<EncodeAhead> StartEncoding(EncoderPool& pool, const std::u16string& filePath, uint64_t largestSize);
  bool AddFile(const std::u16string& filePath, EncodeAhead* ahead);
  // Logs a file that cannot go into the archive; the add fails, and the whole.
  bool Lost(const char16_t* format, const FileEntryPlan& plan, int error);

  ZipArchiveWriter archive_;
  std::u16string rootFolder_;
  ProgressReporter progress_;
  bool lostFiles_ = false;  // a file meant for the archive is not in it whole
};

}  // namespace velazip::Vela
