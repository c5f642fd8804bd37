#include "writer/folder_walk.h"

#include <algorithm>
#include <cerrno>

#include "container/packed_entry.h"
#include "report/logging.h"
#include "report/messages.h"
#include "util/file_utils.h"
#include "util/string_utils.h"
#include "writer/entry_naming.h"

namespace velazip {
namespace {

// Keeps a folder on the walk path while its subtree is walked.
class WalkPathGuard {
 public:
  WalkPathGuard(std::vector<platform::FileIdentity>& path, const platform::FileIdentity& folder) : path_(path) {
    path_.push_back(folder);
  }
  ~WalkPathGuard() { path_.pop_back(); }
  WalkPathGuard(const WalkPathGuard&) = delete;
  WalkPathGuard& operator=(const WalkPathGuard&) = delete;

 private:
  std::vector<platform::FileIdentity>& path_;
};

}  // namespace

bool FolderWalk::AddFolder(const std::u16string& folderPath, bool addFolderEntry) {
  if (!writer_.IsOpen()) return false;
  if (style_.traceWalk) {
    Emit([folderPath, addFolderEntry] {
      LogMessage(LogRoute::Handler, kLevelTrace, messages::kVelazipHandler, messages::kEnteringFolder, folderPath,
                 static_cast<int32_t>(addFolderEntry ? 1 : 0));
    });
  }
  const std::u16string folder = ResolvePath(rootFolder_, folderPath);
  std::u16string relative;
  if (!SplitAtRootFolder(rootFolder_, folder, relative)) return false;
  if (folder.empty()) return true;
  if (!platform::FitsPathLimit(folder)) {
    Lost(messages::kPathNotAdded, folder);
    return true;
  }

  const auto identity = platform::GetIdentity(folder);
  if (identity && std::find(walkPath_.begin(), walkPath_.end(), *identity) != walkPath_.end()) return true;
  const WalkPathGuard onWalkPath(walkPath_, identity.value_or(platform::FileIdentity{}));

  if (addFolderEntry && style_.writeFolderEntries) {
    if (folderEntry_) {
      folderEntry_(folder, relative);
    } else {
      WriteFolderEntry(folder, relative);
    }
  }

  platform::DirectoryListing listing(folder);
  // A folder that is not there (the top folder, or one removed meanwhile)
  // holds nothing to lose.
  if (!listing.IsOpen()) {
    if (listing.Error() != ENOENT) Lost(messages::kFolderNotListed, folder, ErrorText{listing.Error()});
    return true;
  }
  platform::DirectoryItem item;
  while (listing.Next(item)) {
    if (LeavesOut(item)) continue;
    std::u16string child = folder;
    if (!AppendPath(child, item.name)) {
      Lost(messages::kPathNotAdded, folder + platform::kSeparator + item.name);
      continue;
    }
    if (item.statError != 0) {
      Lost(messages::kItemNotExamined, child, ErrorText{item.statError});
    } else if (item.isDirectory) {
      Trace(messages::kFoundDirectory, item.name, folder);
      AddFolder(child, true);
    } else if (item.isRegularFile) {
      Trace(messages::kFoundFile, item.name, folder);
      addFile_(child);
    }
  }
  if (listing.Error() != 0) Lost(messages::kFolderNotListed, folder, ErrorText{listing.Error()});
  return true;
}

bool FolderWalk::LeavesOut(const platform::DirectoryItem& item) const {
  if (item.name == u"." || item.name == u"..") return true;
  if (style_.leaveOutDotNames && item.name.starts_with(u'.')) return true;
  return item.statError == 0 && !item.isDirectory && !item.isRegularFile;
}

void FolderWalk::WriteFolderEntry(const std::u16string& fullPath, const std::u16string& relativePath) {
  auto name = StoredEntryName(relativePath);
  if (!name) return;
  name->bytes = FolderEntryName(name->bytes);
  const zip_fileinfo info = EntryFileInfoFor(fullPath, *name);
  // Without data the entry is complete at once; the results change nothing.
  writer_.BeginEntry(*name, info, {}, kMethodStored, 0, 0);
  writer_.EndEntry();
}

void FolderWalk::Trace(const char16_t* format, const std::u16string& first, const std::u16string& second) {
  if (!style_.traceWalk) return;
  Emit([format, first, second] {
    LogMessage(LogRoute::Handler, kLevelTrace, messages::kVelazipHandler, format, first, second);
  });
}

template <typename... Args>
void FolderWalk::Lost(const char16_t* format, const Args&... args) {
  lostItems_ = true;
  Emit([log = style_.log, format, args...] { log.Error(format, args...); });
}

void FolderWalk::Emit(std::function<void()> emit) {
  if (line_) {
    line_(std::move(emit));
  } else {
    emit();
  }
}

}  // namespace velazip
