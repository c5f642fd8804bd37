// The depth-first walk over a source folder that both writers share.
//
// The two styles differ in what they leave out (plain: every name beginning
// with '.'; packed: only "." and ".."), whether subfolders get stored entries
// of their own, and whether the walk is traced at level 30. Either way only
// folders and regular files are walked, names that are not valid UTF-8 and
// paths too long for the platform are left out, and a folder already on the
// current walk path (a link cycle) is not entered again.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "container/zip_writer.h"
#include "platform/filesystem.h"

namespace velazip {

struct WalkStyle {
  bool leaveOutDotNames;
  bool writeFolderEntries;
  bool traceWalk;
};

inline constexpr WalkStyle kPlainWalk{true, false, false};
inline constexpr WalkStyle kPackedWalk{false, true, true};

class FolderWalk {
 public:
  using AddFileFunction = std::function<bool(const std::u16string& filePath)>;
  using FolderEntryFunction = std::function<void(const std::u16string& fullPath, const std::u16string& relativePath)>;

  // folderEntry, when given, takes each folder entry instead of the writer.
  FolderWalk(WalkStyle style, ZipArchiveWriter& writer, const std::u16string& rootFolder, AddFileFunction addFile,
             FolderEntryFunction folderEntry = {})
      : style_(style),
        writer_(writer),
        rootFolder_(rootFolder),
        addFile_(std::move(addFile)),
        folderEntry_(std::move(folderEntry)) {}

  // Walks one folder and everything below it. False only when no archive is
  // open or the folder's full path does not begin with the root folder.
  bool AddFolder(const std::u16string& folderPath, bool addFolderEntry);

  // Writes the stored entry, without data, of a folder.
  void WriteFolderEntry(const std::u16string& fullPath, const std::u16string& relativePath);

 private:
  bool LeavesOut(const platform::DirectoryItem& item) const;
  void Trace(const char16_t* format, const std::u16string& first, const std::u16string& second) const;

  WalkStyle style_;
  ZipArchiveWriter& writer_;
  const std::u16string& rootFolder_;
  AddFileFunction addFile_;
  FolderEntryFunction folderEntry_;
  std::vector<platform::FileIdentity> walkPath_;
};

}  // namespace velazip
