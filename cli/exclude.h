// The --exclude patterns and the test of an item's path against them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velazip_cli {

// A pattern is an fnmatch(3) glob in which '*' and '?' also match '/'. It is
// tried against the item's whole path (relative to the packed folder, or the
// entry name in the archive), against its base name, and against each folder
// above it, so that excluding a folder leaves out everything inside it. A
// pattern ending in '/' matches folders only.
class ExcludeList {
 public:
  ExcludeList() = default;
  explicit ExcludeList(const std::vector<std::string>& patterns);

  bool IsEmpty() const { return patterns_.empty(); }
  // `path` uses '/' as separator; `isFolder` tells whether the item itself is a folder.
  bool Excludes(std::string_view path, bool isFolder) const;

 private:
  struct Pattern {
    std::string glob;
    bool foldersOnly;
  };
  bool MatchesAny(const std::string& candidate, bool candidateIsFolder) const;

  std::vector<Pattern> patterns_;
};

// An entry name as stored in an archive, written with '/' or '\', as a
// '/'-separated path without a trailing separator.
std::string EntryNameAsPath(std::string_view name);

}  // namespace velazip_cli
