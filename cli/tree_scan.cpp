#include "tree_scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace velazip_cli {
namespace {

using FolderId = std::pair<dev_t, ino_t>;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

class FolderScan {
 public:
  explicit FolderScan(const ScanRules& rules) : rules_(rules) {}

  void Walk(const std::string& folder, const std::string& relative) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return;
    while (const dirent* item = ::readdir(dir.get())) {
      const std::string name = item->d_name;
      if (name == "." || name == "..") continue;
      if (rules_.leaveOutDotNames && name.front() == '.') continue;
      Visit(folder + "/" + name, relative.empty() ? name : relative + "/" + name);
    }
  }

  void EnterTop(const std::string& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
    onPath_.push_back({info.st_dev, info.st_ino});
    Walk(folder, "");
  }

  TreeTotals totals() const { return totals_; }

 private:
  void Visit(const std::string& path, const std::string& relative) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
      if (rules_.excludes.Excludes(relative, true)) return;
      const FolderId id{info.st_dev, info.st_ino};
      if (std::find(onPath_.begin(), onPath_.end(), id) != onPath_.end()) return;
      onPath_.push_back(id);
      Walk(path, relative);
      onPath_.pop_back();
    } else if (S_ISREG(info.st_mode)) {
      if (rules_.excludes.Excludes(relative, false)) return;
      if (std::find(rules_.leaveOut.begin(), rules_.leaveOut.end(), path) != rules_.leaveOut.end()) return;
      ++totals_.files;
      totals_.bytes += static_cast<std::uint64_t>(info.st_size);
    }
  }

  const ScanRules& rules_;
  std::vector<FolderId> onPath_;
  TreeTotals totals_;
};

}  // namespace

TreeTotals ScanFolder(const std::string& folder, const ScanRules& rules) {
  FolderScan scan(rules);
  scan.EnterTop(folder);
  return scan.totals();
}

}  // namespace velazip_cli
