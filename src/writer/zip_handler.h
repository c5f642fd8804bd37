// ZipHandler writes plain archives: ordinary zip files whose file entries are
// deflated by minizip. The archive goes beside the source folder, named after
// it with the extension "zip"; entry names start with the folder's own name.
#pragma once

#include <string>

#include "container/zip_writer.h"
#include "interface/progress.h"
#include "writer/folder_walk.h"

namespace velazip {

class ZipHandler {
 public:
  ZipHandler();
  virtual ~ZipHandler();
  ZipHandler(const ZipHandler&) = delete;
  ZipHandler& operator=(const ZipHandler&) = delete;

  void InstallCallback(ProgressCallback callback, void* context) { progress_.Install(callback, context); }

  // Packs the folder; false when the archive cannot be created or finished,
  // the folder lies outside the archive's folder, or an entry could not be
  // written whole (a source read or an archive write failed part way). Files
  // that fail before their entry begins are left out without failing the whole.
  bool CompressFolder(const std::u16string& folder);

  bool OpenArchive(const std::u16string& archivePath);
  bool AddFolder(const std::u16string& folderPath) { return walk_.AddFolder(folderPath, false); }
  bool AddFile(const std::u16string& filePath);
  bool CloseArchive();

  // The archive a folder packs into: the folder's last extension replaced by ".zip".
  static std::u16string ArchivePathFor(const std::u16string& folder);

 private:
  ZipArchiveWriter archive_;
  std::u16string rootFolder_;
  ProgressReporter progress_;
  FolderWalk walk_;
  bool damagedEntries_ = false;
};

}  // namespace velazip
