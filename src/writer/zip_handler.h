// ZipHandler writes plain archives: ordinary zip files of deflated entries.
// Files up to 16 MiB are deflated ahead on worker threads and stored as they
// are; larger ones are deflated by minizip as they are written. The archive
// goes beside the source folder, named after it with the extension "zip";
// entry names start with the folder's own name. Its twin for packed archives
// is Vela::VelaZipHandler (writer/vela_zip_handler.h); what the two share is
// WriterFrame.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "report/progress.h"
#include "util/work_ahead_pool.h"
#include "writer/file_entry.h"
#include "writer/source_encoding.h"
#include "writer/writer_frame.h"

namespace velazip {

class ZipHandler {
 public:
  ZipHandler();
  virtual ~ZipHandler();
  ZipHandler(const ZipHandler&) = delete;
  ZipHandler& operator=(const ZipHandler&) = delete;

  void InstallCallback(ProgressCallback callback, void* context) { frame_.InstallCallback(callback, context); }

  // Packs the folder (a relative one is taken from the current folder);
  // false when the archive cannot be created or finished, or a file the walk
  // meant to add is not in it whole (it could not be examined, opened or
  // read, or its entry not written). Each such file is logged with the
  // reason and the walk goes on: the archive holds everything else.
  bool CompressFolder(const std::u16string& folder);

  // The archive a folder packs into: the folder's last extension replaced by ".zip".
  static std::u16string ArchivePathFor(const std::u16string& folder);

 private:
  using DeflaterPool = WorkAheadPool<DeflatedSource>;
  // A file deflated ahead by the pool, and the flag that stops it.
  struct DeflateAhead {
    DeflaterPool::Ticket ticket;
    std::unique_ptr<std::atomic<bool>> cancel = std::make_unique<std::atomic<bool>>(false);
    DeflateAhead() = default;
    ~DeflateAhead();
    DeflateAhead(const DeflateAhead&) = delete;
    DeflateAhead& operator=(const DeflateAhead&) = delete;
  };

  // Adds a file in its turn: deflated ahead when ahead is given, otherwise
  // read and deflated by minizip as it is written.
  bool AddFile(const std::u16string& filePath, DeflateAhead* ahead);
  static std::string UnicodePathField(const EntryName& name);
  // Every entry is deflated, with the name's Unicode Path field in both headers.
  static EntryFormat DeflatedFormat(std::string_view unicodePathField);

  WriterFrame frame_{kPlainWalk};
};

}  // namespace velazip
