// The depth-first walk over a source folder that both writers share.
//
// The two styles differ in what they leave out (plain: every name beginning
// with '.'; packed: only "." and ".."), whether subfolders get stored entries
// of their own, and whether the walk is traced at level 30. Either way only
// folders and regular files are walked (other kinds, such as FIFOs, are left
// out, since reading them could block), and a folder already on the current
// walk path (a link cycle) is not entered again. What the walk meant to add
// and cannot (an item it cannot examine, a folder it cannot list, a path too
// long for the platform) is logged with the reason and counted as lost.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "container/zip_writer.h"
#include "platform/filesystem.h"
#include "report/messages.h"
#include "writer/file_entry.h"

namespace velazip {

struct WalkStyle {
  bool leaveOutDotNames;
  bool writeFolderEntries;
  bool traceWalk;
  WriterLog log;
};

inline constexpr WalkStyle kPlainWalk{true, false, false, {LogRoute::Utils, messages::kZipHandler}};
inline constexpr WalkStyle kPackedWalk{false, true, true, {LogRoute::Handler, messages::kVelazipHandler}};

class FolderWalk {
 public:
  using AddFileFunction = std::function<bool(const std::u16string& filePath)>;
  using FolderEntryFunction = std::function<void(const std::u16string& fullPath, const std::u16string& relativePath)>;
  // Takes each log line of the walk (a trace line or a failure) as a call
  // that emits it, so that a writer that lists first can emit it in turn.
  using LineFunction = std::function<void(std::function<void()> emit)>;

  // folderEntry, when given, takes each folder entry instead of the writer;
  // line, when given, each log line instead of the logger.
  FolderWalk(WalkStyle style, ZipArchiveWriter& writer, const std::u16string& rootFolder, AddFileFunction addFile,
             FolderEntryFunction folderEntry = {}, LineFunction line = {})
      : style_(style),
        writer_(writer),
        rootFolder_(rootFolder),
        addFile_(std::move(addFile)),
        folderEntry_(std::move(folderEntry)),
        line_(std::move(line)) {}

  // Walks one folder and everything below it. False only when no archive is
  // open or the folder's full path does not begin with the root folder.
  bool AddFolder(const std::u16string& folderPath, bool addFolderEntry);

  // Writes the stored entry, without data, of a folder.
  void WriteFolderEntry(const std::u16string& fullPath, const std::u16string& relativePath);

  // Whether anything the walk meant to add was lost since the count was reset.
  bool LostItems() const { return lostItems_; }
  void ResetLostItems() { lostItems_ = false; }

 private:
  bool LeavesOut(const platform::DirectoryItem& item) const;
  void Trace(const char16_t* format, const std::u16string& first, const std::u16string& second);
  template <typename... Args>
  void Lost(const char16_t* format, const Args&... args);
  void Emit(std::function<void()> emit);

  WalkStyle style_;
  ZipArchiveWriter& writer_;
  const std::u16string& rootFolder_;
  AddFileFunction addFile_;
  FolderEntryFunction folderEntry_;
  LineFunction line_;
  std::vector<platform::FileIdentity> walkPath_;
  bool lostItems_ = false;
};

}  // namespace velazip
