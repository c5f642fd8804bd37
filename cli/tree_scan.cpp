/*
 * Walks a folder tree depth first and tallies what packing will meet. Walk and Visit call each
 * other: Walk lists a folder and drops dot names, Visit follows links, sorts each item by kind and
 * goes down into folders. Both add to one TreeTotals, which is moved out at the end. Items that
 * cannot be opened or read are passed over without an error.
 */
#include "tree_scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace velazip_cli {

std::optional<ItemId> IdOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return ItemId{info.st_dev, info.st_ino};
}

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

class FolderScan {
 public:
  explicit FolderScan(const ScanRules& rules) : rules_(rules) {}

  void EnterTop(const std::string& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
    // The top folder counts as on the path too, so a link below that leads back to it is not
    // entered.
    onPath_.push_back({info.st_dev, info.st_ino});
    Walk(folder, "");
  }

  TreeTotals Take() { return std::move(totals_); }

 private:
  void Walk(const std::string& folder, const std::string& relative) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return;
    bool empty = true;
    while (const dirent* item = ::readdir(dir.get())) {
      const std::string name = item->d_name;
      if (name == "." || name == "..") continue;
      empty = false;
      const std::string path = folder + "/" + name;
      if (rules_.leaveOutDotNames && name.front() == '.') {
        // Visit is not reached from here, so a private folder with a dot name goes into neither
        // dotNames nor hiddenFolders.
        if (!IsPrivateFolder(path)) ++totals_.dotNames;
        continue;
      }
      Visit(path, relative.empty() ? name : relative + "/" + name, item->d_type);
    }
    // relative is empty only for the top folder. A folder holding nothing but dot names is not
    // empty, as the flag is cleared before they are dropped.
    if (empty && !relative.empty()) ++totals_.emptyFolders;
  }

  bool IsPrivateFolder(const std::string& path) const {
    // Without the first test, an unreadable path and an unset private folder would compare equal,
    // both being nullopt.
    return rules_.privateFolder && IdOf(path) == rules_.privateFolder;
  }

  void Visit(const std::string& path, const std::string& relative, unsigned char type) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return;
    const ItemId id{info.st_dev, info.st_ino};
    if (S_ISDIR(info.st_mode)) {
      // Noted before the returns below, so links to excluded, private or looping folders are
      // recorded as well.
      if (IsLink(path, type)) totals_.folderLinks.emplace_back(relative, id);
      if (id == rules_.privateFolder) {
        totals_.hiddenFolders.push_back(relative);
        return;
      }
      if (rules_.excludes.Excludes(relative, true)) {
        ++totals_.excluded;
        totals_.hiddenFolders.push_back(relative);
        return;
      }
      // Only the folders between the top and here are held: a link back up is stopped, but a
      // folder reached by two separate links is walked and counted twice.
      if (std::find(onPath_.begin(), onPath_.end(), id) != onPath_.end()) return;
      onPath_.push_back(id);
      Walk(path, relative);
      onPath_.pop_back();
    } else if (S_ISREG(info.st_mode)) {
      if (id == rules_.archive) return;
      if (rules_.excludes.Excludes(relative, false)) {
        ++totals_.excluded;
        return;
      }
      ++totals_.files;
      totals_.bytes += static_cast<std::uint64_t>(info.st_size);
    } else if (!rules_.excludes.Excludes(relative, false)) {
      ++totals_.specialFiles;
    }
  }

  static bool IsLink(const std::string& path, unsigned char type) {
    // The directory entry's type describes the link itself, not its target. Some file systems
    // leave it unknown, and then lstat decides.
    if (type != DT_UNKNOWN) return type == DT_LNK;
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
  }

  const ScanRules& rules_;
  std::vector<ItemId> onPath_;
  TreeTotals totals_;
};

}  // namespace

TreeTotals ScanFolder(const std::string& folder, const ScanRules& rules) {
  FolderScan scan(rules);
  scan.EnterTop(folder);
  return scan.Take();
}

}  // namespace velazip_cli
