#include "pack_staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "platform/file_replacement.h"

namespace velazip_cli {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

std::string Reason() { return std::strerror(errno); }

// The folders of the copy: a node per folder on the way to a hidden one.
struct FolderNode {
  std::map<std::string, FolderNode> children;
  bool hidden = false;
};

// Adds the folders of `path` (relative, '/'-separated) below `root`, the last
// one hidden when asked; whether a folder was added. Nothing goes below a
// hidden folder.
bool AddFolders(FolderNode& root, const std::string& path, bool hidden) {
  FolderNode* node = &root;
  bool added = false;
  for (std::size_t start = 0; start < path.size() && !node->hidden;) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const auto [child, inserted] = node->children.try_emplace(path.substr(start, end - start));
    added |= inserted;
    node = &child->second;
    start = end + 1;
  }
  if (hidden && node != &root) node->hidden = true;
  return added;
}

// Removes `path` and, for a folder (never followed through a link), all it
// holds; a folder's copy may carry the source's read-only mode, so each is
// opened up first.
void RemoveTree(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return;
  if (!S_ISDIR(info.st_mode)) {
    ::unlink(path.c_str());
    return;
  }
  ::chmod(path.c_str(), 0700);
  if (std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str())); dir) {
    while (const dirent* item = ::readdir(dir.get())) {
      const std::string name = item->d_name;
      if (name != "." && name != "..") RemoveTree(path + "/" + name);
    }
  }
  ::rmdir(path.c_str());
}

std::optional<ItemId> FolderIdOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return ItemId{info.st_dev, info.st_ino};
}

// A copy of the source's folders down to the hidden ones, whose other items
// are links to the source's.
class FolderCopy {
 public:
  FolderCopy(const FolderNode& root, const std::string& source, const std::string& copy) {
    NoteCopies(root, source, copy);
  }

  // Whether the folder is one of those copied.
  bool Copies(const ItemId& folder) const { return copies_.contains(folder); }

  // Fills the folder `copy` with the items of `source`: links to them, but
  // for the folders of `node` (left out when hidden, copied the same way when
  // they lead to hidden ones); then gives the copy the source's mode and
  // times, which a packed archive's folder entry records.
  bool Fill(const std::string& source, const std::string& copy, const FolderNode& node, std::string& error) const {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(source.c_str()));
    if (!dir) {
      error = "cannot list " + source + ": " + Reason();
      return false;
    }
    while (const dirent* item = ::readdir(dir.get())) {
      const std::string name = item->d_name;
      if (name == "." || name == "..") continue;
      const std::string from = source + "/" + name;
      const std::string to = copy + "/" + name;
      const auto child = node.children.find(name);
      if (child != node.children.end() && child->second.hidden) continue;
      if (child != node.children.end()) {
        if (::mkdir(to.c_str(), 0700) != 0) {
          error = "cannot create " + to + ": " + Reason();
          return false;
        }
        if (!Fill(from, to, child->second, error)) return false;
      } else if (::symlink(LinkTargetFor(from).c_str(), to.c_str()) != 0) {
        error = "cannot create " + to + ": " + Reason();
        return false;
      }
    }
    struct stat info {};
    if (::stat(source.c_str(), &info) == 0) {
      const timespec times[2] = {info.st_atim, info.st_mtim};
      ::utimensat(AT_FDCWD, copy.c_str(), times, 0);
      ::chmod(copy.c_str(), info.st_mode & 07777);
    }
    return true;
  }

 private:
  void NoteCopies(const FolderNode& node, const std::string& source, const std::string& copy) {
    if (node.hidden) return;
    if (const auto id = FolderIdOf(source)) copies_.emplace(*id, copy);
    for (const auto& [name, child] : node.children) NoteCopies(child, source + "/" + name, copy + "/" + name);
  }

  // A link inside the folder to one that is copied leads to the copy, so
  // that what is hidden stays hidden through it and a link back up is still
  // seen to be one.
  std::string LinkTargetFor(const std::string& item) const {
    const auto id = FolderIdOf(item);
    const auto copy = id ? copies_.find(*id) : copies_.end();
    return copy != copies_.end() ? copy->second : item;
  }

  std::map<ItemId, std::string> copies_;
};

// Which file is at a path, a link itself rather than what it leads to.
std::optional<ItemId> LinkIdOf(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return ItemId{info.st_dev, info.st_ino};
}

}  // namespace

PackStaging::PackStaging(std::string target)
    : target_(velazip::platform::FollowLinks(target)), targetBefore_(LinkIdOf(target_)) {
  if (target_.empty()) {
    error_ = target + ": " + Reason();
    return;
  }
  const std::string targetFolder = target_.substr(0, target_.rfind('/'));
  std::string pattern = targetFolder + "/.velazip-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    error_ = "cannot create a folder of its own in " + (targetFolder.empty() ? "/" : targetFolder) + ": " + Reason();
    return;
  }
  folder_ = pattern;
}

PackStaging::~PackStaging() { Remove(); }

void PackStaging::Remove() const {
  if (!folder_.empty()) RemoveTree(folder_);
}

std::string PackStaging::Present(const std::string& source, const std::string& name,
                                 const std::vector<std::string>& hidden,
                                 const std::vector<std::pair<std::string, ItemId>>& folderLinks) {
  const std::string path = folder_ + "/" + name;
  if (hidden.empty()) {
    if (::symlink(source.c_str(), path.c_str()) == 0) return path;
    error_ = "cannot create " + path + ": " + Reason();
    return {};
  }
  if (::mkdir(path.c_str(), 0700) != 0) {
    error_ = "cannot create " + path + ": " + Reason();
    return {};
  }
  FolderNode tree;
  for (const std::string& folder : hidden) AddFolders(tree, folder, true);
  // A link to a copied folder must sit in a copied folder itself, where it
  // can lead to the copy; each folder copied for that may be the target of
  // more links.
  for (bool grown = true; grown;) {
    grown = false;
    const FolderCopy copy(tree, source, path);
    for (const auto& [relative, target] : folderLinks) {
      const std::size_t slash = relative.rfind('/');
      if (copy.Copies(target) && slash != std::string::npos)
        grown |= AddFolders(tree, relative.substr(0, slash), false);
    }
  }
  return FolderCopy(tree, source, path).Fill(source, path, tree, error_) ? path : std::string();
}

bool PackStaging::MoveIntoPlace(const std::string& archive) {
  if (LinkIdOf(target_) != targetBefore_) {
    error_ = "another file took its place while the archive was made";
    return false;
  }
  // The archive keeps the mode of the one it replaces, and its owner and
  // group as far as this user may give them (root any; others a group of
  // their own).
  struct stat replaced {};
  if (targetBefore_ && ::stat(target_.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode)) {
    if (::chown(archive.c_str(), replaced.st_uid, replaced.st_gid) != 0) {
      const int ignored = ::chown(archive.c_str(), static_cast<uid_t>(-1), replaced.st_gid);
      (void)ignored;
    }
    ::chmod(archive.c_str(), replaced.st_mode & 0777);
  }
  // Where nothing was, nothing that appears at the last moment is replaced.
  const bool moved = targetBefore_
                         ? ::rename(archive.c_str(), target_.c_str()) == 0
                         : ::renameat2(AT_FDCWD, archive.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0 ||
                               (errno == EINVAL && ::link(archive.c_str(), target_.c_str()) == 0);
  if (moved) {
    velazip::platform::FlushFolderOf(target_);
    return true;
  }
  error_ = Reason();
  return false;
}

}  // namespace velazip_cli
