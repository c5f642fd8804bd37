// ZipHandler writes plain archives: ordinary zip files of deflated entries.
// Files up to 16 MiB are deflated ahead on worker threads and stored as they
// are; larger ones are deflated by minizip as they are written. The archive
// goes beside the source folder, named after it with the extension "zip";
// entry names start with the folder's own name.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codec/block_deflater.h"
#include "container/zip_writer.h"
#include "report/progress.h"
#include "util/work_ahead_pool.h"
#include "writer/file_entry.h"
#include "writer/folder_walk.h"
#include "writer/write_ahead.h"

namespace velazip {

class ZipHandler {
 public:
  ZipHandler();
  virtual ~ZipHandler();
  ZipHandler(const ZipHandler&) = delete;
  ZipHandler& operator=(const ZipHandler&) = delete;

  void InstallCallback(ProgressCallback callback, void* context) { progress_.Install(callback, context); }

  // Packs the folder (a relative one is taken from the current folder);
  // false when the archive cannot be created or finished, or a file the walk
  // meant to add is not in it whole (it could not be examined, opened or
  // read, or its entry not written). Each such file is logged with the
  // reason and the walk goes on: the archive holds everything else.
  bool CompressFolder(const std::u16string& folder);

  bool OpenArchive(const std::u16string& archivePath);
  bool AddFolder(const std::u16string& folderPath) { return walk_.AddFolder(folderPath, false); }
  bool AddFile(const std::u16string& filePath);
  bool CloseArchive();

  // The archive a folder packs into: the folder's last extension replaced by ".zip".
  static std::u16string ArchivePathFor(const std::u16string& folder);

 private:
  using DeflaterPool = WorkAheadPool<codec::DeflatedFile>;
  // A file deflated ahead by the pool, and the flag that stops it.
  struct DeflateAhead {
    DeflaterPool& pool;
    DeflaterPool::Ticket ticket = 0;
    std::unique_ptr<std::atomic<bool>> cancel = std::make_unique<std::atomic<bool>>(false);
    explicit DeflateAhead(DeflaterPool& deflaterPool) : pool(deflaterPool) {}
    ~DeflateAhead();
    DeflateAhead(const DeflateAhead&) = delete;
    DeflateAhead& operator=(const DeflateAhead&) = delete;
  };

  void WritePlan(const std::vector<PlannedItem>& plan);
  bool AddFile(const std::u16string& filePath, DeflateAhead& ahead);
  // The add's result when it does not go on; a lost file fails the whole.
  bool Refused(const FileAddStart& start);
  // Logs a source that could not be opened; the add fails, and the whole.
  bool OpenFailed(const FileEntryPlan& plan, int error);
  static std::string UnicodePathField(const EntryName& name);
  // Every entry is deflated, with the name's Unicode Path field in both headers.
  static EntryFormat DeflatedFormat(std::string_view unicodePathField);
  // The phase 3 report and the add's result, once the entry is written.
  bool FinishFileAdd(const std::u16string& filePath, const FileEntryPlan& plan, const EntryWriteResult& written);

  ZipArchiveWriter archive_;
  std::u16string rootFolder_;
  ProgressReporter progress_;
  std::vector<PlannedItem>* plan_ = nullptr;  // set while the walk only lists
  FolderWalk walk_;
  bool lostFiles_ = false;  // a file meant for the archive is not in it whole
};

}  // namespace velazip
