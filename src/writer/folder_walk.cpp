/*
 * Turns a folder tree into an ordered list of files, folder entries and log lines. Both ListFolder
 * overloads go through ListFolderInto, which runs one FolderLister from the top folder and
 * collects the result with Take. Walk calls itself for subfolders and puts what it finds through
 * Add; log lines go in as closures, so they keep their place among the items. With a sink, Flush
 * hands the items over in runs, and an answer of false sets ended_, which stops the loops at every
 * depth.
 */
#include "writer/folder_walk.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/filesystem.h"
#include "util/file_utils.h"
#include "writer/entry_naming.h"

namespace velazip {
namespace {

// Keeps a folder on the walk path while its subtree is walked.
class WalkPathGuard {
 public:
  WalkPathGuard(std::vector<platform::FileIdentity>& path, const platform::FileIdentity& folder) : path_(path) {
    path_.push_back(folder);
  }
  // Runs on whichever return leaves Walk. Guards nest as the calls do, so the last element is the
  // one this guard pushed.
  ~WalkPathGuard() { path_.pop_back(); }
  WalkPathGuard(const WalkPathGuard&) = delete;
  WalkPathGuard& operator=(const WalkPathGuard&) = delete;

 private:
  std::vector<platform::FileIdentity>& path_;
};

// The state of a single walk: one call of Walk from outside, then one of Take. It keeps references
// to the root folder and the style, so both must outlive it.
class FolderLister {
 public:
  FolderLister(const std::u16string& rootFolder, const WalkStyle& style,
               std::vector<platform::FileIdentity> archiveFiles, const PlanSink* sink)
      : rootFolder_(rootFolder), style_(style), archiveFiles_(std::move(archiveFiles)), sink_(sink) {}

  // False only when the folder's full path does not begin with the root
  // folder. status: what the parent's listing told of the folder, null for
  // the top folder.
  bool Walk(const std::u16string& folderPath, bool listFolderEntry, const platform::FileStatus* status);
  FolderListing Take() {
    // Hands over the last run, which is shorter than a full one: of 600 items, Add passes on 256
    // twice and the remaining 88 go here.
    Flush();
    return std::move(listing_);
  }

 private:
  bool LeavesOut(const platform::DirectoryItem& item) const;
  bool IsArchiveFile(const platform::DirectoryItem& item) const;
  void Trace(const char16_t* format, const std::u16string& first, const std::u16string& second);
  template <typename... Args>
  void Lost(const char16_t* format, const Args&... args);
  void Emit(std::function<void()> emit) { Add(PlannedItem::LineItem(std::move(emit))); }
  void Add(PlannedItem item);
  // Hands the items listed so far to the sink, if there is one.
  void Flush();

  const std::u16string& rootFolder_;
  const WalkStyle& style_;
  const std::vector<platform::FileIdentity> archiveFiles_;
  const PlanSink* const sink_;  // null: the listing keeps every item
  bool ended_ = false;          // the sink has ended the walk
  std::vector<platform::FileIdentity> walkPath_;
  FolderListing listing_;
};

void FolderLister::Add(PlannedItem item) {
  // Runs big enough that handing them over costs little per item, small
  // enough that the writer soon has work.
  constexpr size_t kItemsInRun = 256;
  listing_.items.push_back(std::move(item));
  if (sink_ != nullptr && listing_.items.size() >= kItemsInRun) Flush();
}

void FolderLister::Flush() {
  if (sink_ == nullptr || ended_ || listing_.items.empty()) return;
  if (!(*sink_)(listing_.items)) ended_ = true;
  // Empties the vector whatever the sink left in it, so that no item is handed over twice and the
  // next run is counted from 0.
  listing_.items.clear();
}

bool FolderLister::Walk(const std::u16string& folderPath, bool listFolderEntry, const platform::FileStatus* status) {
  if (style_.traceWalk) {
    // Captures copies, since the line may be emitted long after this call and its strings are
    // gone.
    Emit([folderPath, listFolderEntry] {
      LogMessage(LogRoute::Handler, kLevelTrace, messages::kVelazipHandler, messages::kEnteringFolder, folderPath,
                 static_cast<int32_t>(listFolderEntry ? 1 : 0));
    });
  }
  const std::u16string folder = ResolvePath(rootFolder_, folderPath);
  std::u16string relative;
  // Only the top call's answer is used. A child's path begins with this folder's, so it cannot
  // fail here once its parent has passed.
  if (!SplitAtRootFolder(rootFolder_, folder, relative)) return false;
  if (folder.empty()) return true;
  if (!platform::FitsPathLimit(folder)) {
    Lost(messages::kPathNotAdded, folder);
    return true;
  }

  // The parent's stat already holds the identity; only the top folder is asked for here.
  const auto identity = status != nullptr ? std::optional(status->identity) : platform::GetIdentity(folder);
  // Compares with the folders above this one, not with all those visited: a link in a/b that leads
  // back to a stops here, while a folder reached from two separate branches is listed in both. The
  // test comes before the folder's own entry, so a cycle adds none.
  if (identity && std::find(walkPath_.begin(), walkPath_.end(), *identity) != walkPath_.end()) return true;
  // An unknown identity still pushes a placeholder, so that the guard's pop removes its own
  // element and not the parent's.
  const WalkPathGuard onWalkPath(walkPath_, identity.value_or(platform::FileIdentity{}));

  if (listFolderEntry && style_.listFolderEntries) {
    Add(PlannedItem::FolderItem(folder, relative, status != nullptr ? *status : platform::FileStatus{}));
  }

  platform::DirectoryListing listing(folder);
  if (!listing.IsOpen()) {
    // The folder asked for must be there: packing nothing is no success. A
    // subfolder removed since its parent was listed holds nothing to lose.
    if (status == nullptr && (listing.Error() == ENOENT || listing.Error() == ENOTDIR)) {
      listing_.folderMissing = true;
      // The error is read now, because the listing is closed by the time the line runs. This case
      // sets folderMissing but not lost.
      Emit([log = style_.log, folder, error = listing.Error()] {
        log.Error(messages::kFolderNotPacked, folder, ErrorText{error});
      });
    } else if (listing.Error() != ENOENT) {
      // Reached by any other failure of the top folder, such as a refused permission, and by a
      // subfolder that is no longer a folder (ENOTDIR). A subfolder that is gone (ENOENT) passes
      // without a line.
      Lost(messages::kFolderNotListed, folder, ErrorText{listing.Error()});
    }
    return true;
  }
  platform::DirectoryItem item;
  // ended_ is tested before the next item is fetched, so a refusal met deep in a subtree also ends
  // the loop of each folder above it.
  while (!ended_ && listing.Next(item)) {
    if (LeavesOut(item)) continue;
    std::u16string child = folder;
    if (!AppendPath(child, item.name)) {
      Lost(messages::kPathNotAdded, folder + platform::kSeparator + item.name);
      continue;
    }
    // The order of these tests matters: a failed stat is dealt with before the item's kind is
    // relied on, and the archive is recognised before the test for regular files, which it would
    // pass as well.
    if (item.statError != 0) {
      Lost(messages::kItemNotExamined, child, ErrorText{item.statError});
    } else if (item.isDirectory) {
      Trace(messages::kFoundDirectory, item.name, folder);
      // The non-null status also marks the child as not being the top folder. It points into item,
      // which stays untouched during the call because the inner Walk fills an item of its own.
      Walk(child, true, &item.status);
    } else if (IsArchiveFile(item)) {
      Emit([log = style_.log, child] { log.Warning(messages::kArchiveLeftOut, child); });
    } else if (item.isRegularFile) {
      Trace(messages::kFoundFile, item.name, folder);
      std::u16string childRelative;
      SplitAtRootFolder(rootFolder_, child, childRelative);  // child begins with folder, which begins with the root
      // child is given away here, so this has to follow the trace line and the split that read it.
      Add(PlannedItem::FileItem(std::move(child), std::move(childRelative), item.status));
    } else {
      // A FIFO, a socket, a device, or a link to one: opening or reading it
      // could wait or go on for ever.
      Emit([log = style_.log, child, kind = platform::KindOfMode(item.status.unixMode)] {
        log.Warning(messages::kNotRegularLeftOut, child, KindName(kind));
      });
    }
  }
  // The loop ends in the same way at the last item and on a failed read; the error tells them
  // apart. Items found before the failure remain part of the result.
  if (listing.Error() != 0) Lost(messages::kFolderNotListed, folder, ErrorText{listing.Error()});
  return true;
}

// A name such as .git is left out only under leaveOutDotNames. The names . and .. go in either
// style, as they lead back to this folder and its parent.
bool FolderLister::LeavesOut(const platform::DirectoryItem& item) const {
  if (item.name == u"." || item.name == u"..") return true;
  return style_.leaveOutDotNames && item.name.starts_with(u'.');
}

bool FolderLister::IsArchiveFile(const platform::DirectoryItem& item) const {
  return item.isRegularFile &&
         std::find(archiveFiles_.begin(), archiveFiles_.end(), item.status.identity) != archiveFiles_.end();
}

void FolderLister::Trace(const char16_t* format, const std::u16string& first, const std::u16string& second) {
  // Tested before the closure is built, so an untraced walk copies no strings. The format is kept
  // as a bare pointer and must outlive the listing.
  if (!style_.traceWalk) return;
  Emit([format, first, second] {
    LogMessage(LogRoute::Handler, kLevelTrace, messages::kVelazipHandler, format, first, second);
  });
}

template <typename... Args>
void FolderLister::Lost(const char16_t* format, const Args&... args) {
  // Set at once, while the line itself waits for its turn, so the flag does not depend on the line
  // being emitted.
  listing_.lost = true;
  Emit([log = style_.log, format, args...] { log.Error(format, args...); });
}

FolderListing ListFolderInto(const std::u16string& rootFolder, const std::u16string& folder, const WalkStyle& style,
                             std::vector<platform::FileIdentity> archiveFiles, const PlanSink* sink) {
  FolderLister lister(rootFolder, style, std::move(archiveFiles), sink);
  const bool walked = lister.Walk(folder, false, nullptr);
  FolderListing listing = lister.Take();
  // Set after Take, which moves the whole listing out of the lister.
  listing.walked = walked;
  return listing;
}

}  // namespace

const char16_t* KindName(platform::FileKind kind) {
  switch (kind) {
    case platform::FileKind::Regular: return u"a regular file";
    case platform::FileKind::Folder: return u"a folder";
    case platform::FileKind::Fifo: return u"a FIFO";
    case platform::FileKind::Socket: return u"a socket";
    case platform::FileKind::CharacterDevice: return u"a character device";
    case platform::FileKind::BlockDevice: return u"a block device";
    case platform::FileKind::Link: return u"a symbolic link";
    // Leaves the switch for the general wording below, which also serves a value outside the
    // enumeration.
    case platform::FileKind::Other: break;
  }
  return u"a file of another kind";
}

FolderListing ListFolder(const std::u16string& rootFolder, const std::u16string& folder, const WalkStyle& style,
                         std::vector<platform::FileIdentity> archiveFiles) {
  return ListFolderInto(rootFolder, folder, style, std::move(archiveFiles), nullptr);
}

FolderListing ListFolder(const std::u16string& rootFolder, const std::u16string& folder, const WalkStyle& style,
                         std::vector<platform::FileIdentity> archiveFiles, const PlanSink& sink) {
  return ListFolderInto(rootFolder, folder, style, std::move(archiveFiles), &sink);
}

}  // namespace velazip
