// The depth-first walk over a source folder that both writers share. It only
// lists: what the archive will hold and the walk's log lines, in archive
// order, for the writer to write and emit in turn. It knows no archive.
//
// The two styles differ in what they leave out (plain: every name beginning
// with '.'; packed: only "." and ".."), whether subfolders get stored entries
// of their own, and whether the walk is traced at level 30. Either way only
// folders and regular files are walked (other kinds, such as FIFOs, sockets
// and devices, are left out with a warning line, since reading them could
// block or never end), and a folder already on the current walk path (a link
// cycle) is not entered again. Each folder's items are taken in the byte
// order of their names, so that one tree gives one archive on any file
// system. What the walk meant to add and cannot (an item it cannot examine,
// a folder it cannot list, a path too long for the platform) is listed as a
// failure line and counted as lost; a top folder that is not there, or not a
// folder, is said so.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/filesystem.h"
#include "report/messages.h"
#include "writer/writer_log.h"

namespace velazip {

struct WalkStyle {
  bool leaveOutDotNames = false;
  bool listFolderEntries = false;
  bool traceWalk = false;
  WriterLog log;
};

inline constexpr WalkStyle kPlainWalk{.leaveOutDotNames = true,
                                      .listFolderEntries = false,
                                      .traceWalk = false,
                                      .log = {LogRoute::Utils, messages::kZipHandler}};
inline constexpr WalkStyle kPackedWalk{.leaveOutDotNames = false,
                                       .listFolderEntries = true,
                                       .traceWalk = true,
                                       .log = {LogRoute::Handler, messages::kVelazipHandler}};

// One thing the walk found, in archive order: a file, a folder that gets an
// entry of its own, or a log line of the walk, emitted in its turn.
// Files and folders carry their full path, the path below the root folder
// their entry is named by, and what the walk's one stat of them told (their
// size, attributes and time), so that nothing resolves or examines them again.
struct PlannedItem {
  enum class Kind { File, Folder, Line };
  Kind kind = Kind::File;
  std::u16string path;          // files and folders: the full path
  std::u16string relativePath;  // files and folders: the path below the root folder
  std::function<void()> emit;   // lines only
  platform::FileStatus status;  // files and folders; attributes kInvalidAttributes when not known

  bool HasStatus() const { return status.attributes != platform::kInvalidAttributes; }
  // The walk's own look at the file, when it took one, spares another.
  std::optional<uint64_t> Size() const {
    return HasStatus() ? std::optional<uint64_t>(status.size) : platform::GetFileSize(path);
  }

  static PlannedItem FileItem(std::u16string fullPath, std::u16string relative, platform::FileStatus status = {}) {
    return {Kind::File, std::move(fullPath), std::move(relative), {}, status};
  }
  static PlannedItem FolderItem(std::u16string fullPath, std::u16string relative, platform::FileStatus status = {}) {
    return {Kind::Folder, std::move(fullPath), std::move(relative), {}, status};
  }
  static PlannedItem LineItem(std::function<void()> emitLine) { return {Kind::Line, {}, {}, std::move(emitLine), {}}; }
};

// How a message names a kind of file: "a FIFO", "a character device".
const char16_t* KindName(platform::FileKind kind);

struct FolderListing {
  std::vector<PlannedItem> items;  // in archive order
  bool walked = false;             // false only when the folder's full path does not begin with the root folder
  bool lost = false;               // something the walk meant to add is lost; its line is among the items
  bool folderMissing = false;      // the folder to list is not there, or not a folder; its line is among the items
};

// Lists one folder (full, or relative to rootFolder) and everything below it;
// the folder itself gets no entry. A file that is one of archiveFiles (the
// archive being written, found by device and inode whatever its name) is left
// out with a warning line in its turn; it is not lost.
FolderListing ListFolder(const std::u16string& rootFolder, const std::u16string& folder, const WalkStyle& style,
                         std::vector<platform::FileIdentity> archiveFiles = {});

// Takes the walk's items as it lists them, a run at a time and in archive
// order, emptying items; false ends the walk at once.
using PlanSink = std::function<bool(std::vector<PlannedItem>& items)>;

// The same walk, handing its items to sink as it goes instead of keeping
// them: the listing it gives holds none.
FolderListing ListFolder(const std::u16string& rootFolder, const std::u16string& folder, const WalkStyle& style,
                         std::vector<platform::FileIdentity> archiveFiles, const PlanSink& sink);

}  // namespace velazip
