// Where a pack happens before its archive takes its name: a private folder of
// the command's own beside the target, on the same file system, so that the
// finished archive is renamed into place and nothing is ever written beside
// the folder being packed.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tree_scan.h"

namespace velazip_cli {

class PackStaging {
 public:
  // Makes the folder (mode 0700, ".velazip-" and six random characters) in
  // the folder of `target`, the full path of the archive to make, and notes
  // what is at the target now. A symbolic link at `target` stays: the file
  // it leads to is what the archive replaces, in that file's folder; when that fails, folder() is empty and
  // error() says why.
  explicit PackStaging(std::string target);
  ~PackStaging();
  PackStaging(const PackStaging&) = delete;
  PackStaging& operator=(const PackStaging&) = delete;

  const std::string& folder() const { return folder_; }
  const std::string& error() const { return error_; }

  // What the library is given to walk in place of `source`: the path
  // folder()/name, a symbolic link to the source, or, when some of its folders
  // must stay out of the walk (`hidden`, relative to the source), a copy of
  // its folders down to those, whose other items are links to the source's.
  // `folderLinks` are the links to folders inside the source (where, and to
  // which folder): one to a copied folder leads to its copy, so that the walk
  // still sees a link back up as one. Empty, with error() set, on failure.
  std::string Present(const std::string& source, const std::string& name, const std::vector<std::string>& hidden,
                      const std::vector<std::pair<std::string, ItemId>>& folderLinks);

  // Renames the finished archive `archive` to the target, with the
  // permission bits, owner and group of the file it replaces, and flushes
  // the target's folder; false with error() set, also when another file took
  // the target's place meanwhile, which stays.
  bool MoveIntoPlace(const std::string& archive);

  // Removes the folder and everything in it (the links only, never what they
  // lead to). Safe to call more than once, and from the cleanup that a second
  // signal runs while the library may still be writing inside.
  void Remove() const;

 private:
  std::string target_;                  // the file the archive replaces: the target, links followed
  std::optional<ItemId> targetBefore_;  // what was at the target (a link not followed)
  std::string folder_;
  std::string error_;
};

}  // namespace velazip_cli
