#include "exclude.h"

#include <fnmatch.h>

namespace velazip_cli {

ExcludeList::ExcludeList(const std::vector<std::string>& patterns) {
  for (std::string glob : patterns) {
    bool foldersOnly = false;
    while (glob.size() > 1 && glob.back() == '/') {
      glob.pop_back();
      foldersOnly = true;
    }
    if (!glob.empty()) patterns_.push_back({std::move(glob), foldersOnly});
  }
}

bool ExcludeList::MatchesAny(const std::string& candidate, bool candidateIsFolder) const {
  for (const Pattern& pattern : patterns_) {
    if (pattern.foldersOnly && !candidateIsFolder) continue;
    if (::fnmatch(pattern.glob.c_str(), candidate.c_str(), 0) == 0) return true;
  }
  return false;
}

bool ExcludeList::Excludes(std::string_view path, bool isFolder) const {
  if (patterns_.empty() || path.empty()) return false;
  // Each step looks at one component: the path up to its end, and the component alone.
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    const bool last = end == std::string_view::npos;
    if (last) end = path.size();
    if (end > start) {
      const bool folder = !last || isFolder;
      if (MatchesAny(std::string(path.substr(0, end)), folder)) return true;
      if (start > 0 && MatchesAny(std::string(path.substr(start, end - start)), folder)) return true;
    }
    if (last) break;
    start = end + 1;
  }
  return false;
}

std::string EntryNameAsPath(std::string_view name) {
  std::string path(name);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace velazip_cli
