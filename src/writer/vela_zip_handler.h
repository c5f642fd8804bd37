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
#include "interface/progress.h"
#include "util/work_ahead_pool.h"
#include "writer/folder_walk.h"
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
  // archive cannot be created or finished, or an entry could not be written
  // whole; files that fail before their entry begins are left out.
  bool CompressFolder(const std::u16string& folder, const std::u16string& archive);

  bool OpenArchive(const std::u16string& archivePath, const std::u16string* rootPath);
  bool AddFolder(const std::u16string& folderPath, bool addFolderEntry) {
    return walk_.AddFolder(folderPath, addFolderEntry);
  }
  bool AddFile(const std::u16string& filePath);
  bool CloseArchive();

 private:
  struct EncodeResult;
  struct EncodeJob;
  struct EncodeAhead;
  using EncoderPool = WorkAheadPool<EncodeResult>;

  void WritePlan(const std::vector<PlannedItem>& plan);
  std::unique_ptr<EncodeAhead> StartEncoding(EncoderPool& pool, const std::u16string& filePath);
  bool AddFile(const std::u16string& filePath, EncodeAhead* ahead);

  ZipArchiveWriter archive_;
  std::u16string rootFolder_;
  ProgressReporter progress_;
  std::vector<PlannedItem>* plan_ = nullptr;  // set while the walk only lists
  FolderWalk walk_;
  bool damagedEntries_ = false;
};

}  // namespace velazip::Vela
