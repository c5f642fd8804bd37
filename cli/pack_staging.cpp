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

FolderNode TreeOf(const std::vector<std::string>& hidden) {
  FolderNode root;
  for (const std::string& path : hidden) {
    FolderNode* node = &root;
    std::size_t start = 0;
    while (start < path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      node = &node->children[path.substr(start, end - start)];
      start = end + 1;
    }
    node->hidden = true;
  }
  return root;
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

// Fills the folder `copy` with the items of `source`: links to them, but for
// the folders of `node` (left out when hidden, copied the same way when they
// lead to hidden ones); then gives the copy the source's mode and times,
// which a packed archive's folder entry records.
bool CopyFolders(const std::string& source, const std::string& copy, const FolderNode& node, std::string& error) {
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
      if (!CopyFolders(from, to, child->second, error)) return false;
    } else if (::symlink(from.c_str(), to.c_str()) != 0) {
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

// Which file is at a path, a link itself rather than what it leads to.
std::optional<std::pair<dev_t, ino_t>> LinkIdOf(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return std::pair{info.st_dev, info.st_ino};
}

}  // namespace

PackStaging::PackStaging(std::string target) : target_(std::move(target)), targetBefore_(LinkIdOf(target_)) {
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
                                 const std::vector<std::string>& hidden) {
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
  return CopyFolders(source, path, TreeOf(hidden), error_) ? path : std::string();
}

bool PackStaging::MoveIntoPlace(const std::string& archive) {
  if (LinkIdOf(target_) != targetBefore_) {
    error_ = "another file took its place while the archive was made";
    return false;
  }
  struct stat replaced {};
  if (targetBefore_ && ::stat(target_.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode)) {
    ::chmod(archive.c_str(), replaced.st_mode & 0777);
  }
  // Where nothing was, nothing that appears at the last moment is replaced.
  const bool moved = targetBefore_
                         ? ::rename(archive.c_str(), target_.c_str()) == 0
                         : ::renameat2(AT_FDCWD, archive.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0 ||
                               (errno == EINVAL && ::link(archive.c_str(), target_.c_str()) == 0);
  if (moved) return true;
  error_ = Reason();
  return false;
}

}  // namespace velazip_cli
