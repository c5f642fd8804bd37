#include "exclude.h"

#include <fnmatch.h>

namespace velazip_cli {
namespace {

constexpr std::string_view kAnyFolders = "**";

// The non-empty '/'-separated parts of `text` ("a//b/" gives a and b).
std::vector<std::string_view> SplitAtSlashes(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// One glob against one component. No component holds a '/', so '*', '?' and
// "[...]" cannot cross one; a leading '.' is matched like any other character.
bool GlobMatches(const std::string& glob, std::string_view component) {
  return ::fnmatch(glob.c_str(), std::string(component).c_str(), 0) == 0;
}

// Whether `segments` match the first `count` components exactly. reach[j]
// says that the segments so far can cover components [0, j); one pass per
// segment keeps any mix of "**" linear in the path's depth.
bool SegmentsMatch(const std::vector<std::string>& segments, const std::vector<std::string_view>& components,
                   std::size_t count) {
  std::vector<char> reach(count + 1, 0);
  reach[0] = 1;
  for (std::size_t s = 0; s < segments.size(); ++s) {
    std::vector<char> next(count + 1, 0);
    if (segments[s] == kAnyFolders) {
      // Zero or more components; a trailing "**" (everything inside) at least one.
      const std::size_t least = s + 1 == segments.size() ? 1 : 0;
      bool reached = false;
      for (std::size_t j = 0; j <= count; ++j) {
        if (j >= least && reach[j - least]) reached = true;
        next[j] = reached;
      }
    } else {
      for (std::size_t j = 0; j < count; ++j) {
        if (reach[j] && GlobMatches(segments[s], components[j])) next[j + 1] = 1;
      }
    }
    reach.swap(next);
  }
  return reach[count] != 0;
}

}  // namespace

ExcludeList::ExcludeList(const std::vector<std::string>& patterns, EntryNames entryNames) : entryNames_(entryNames) {
  for (std::string_view text : patterns) {
    Pattern pattern;
    pattern.foldersOnly = !text.empty() && text.back() == '/';
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    pattern.anchored = text.find('/') != std::string_view::npos;
    for (std::string_view part : SplitAtSlashes(text)) {
      // Two "**" in a row mean no more than one.
      if (part == kAnyFolders && !pattern.segments.empty() && pattern.segments.back() == kAnyFolders) continue;
      pattern.segments.emplace_back(part);
    }
    // "/" or "" name nothing.
    if (pattern.segments.empty()) continue;
    patterns_.push_back(std::move(pattern));
  }
}

bool ExcludeList::MatchesAny(const Components& components, std::size_t count, bool isFolder) const {
  for (const Pattern& pattern : patterns_) {
    if (pattern.foldersOnly && !isFolder) continue;
    const bool matches = pattern.anchored ? SegmentsMatch(pattern.segments, components, count)
                                          : GlobMatches(pattern.segments.front(), components[count - 1]);
    if (matches) return true;
  }
  return false;
}

bool ExcludeList::Excludes(std::string_view path, bool isFolder) const {
  if (patterns_.empty()) return false;
  const Components components = SplitAtSlashes(path);
  // The item itself and each folder above it, the top one first.
  for (std::size_t count = 1; count <= components.size(); ++count) {
    const bool folder = count < components.size() || isFolder;
    if (MatchesAny(components, count, folder)) return true;
  }
  return false;
}

bool ExcludeList::ExcludesEntry(std::string_view name, bool isFolder, NameSeparators separators) const {
  const std::string path = EntryNameAsPath(name, separators);
  if (entryNames_ == EntryNames::RelativeToFolder) return Excludes(path, isFolder);
  const std::size_t slash = path.find('/');
  // A folder entry of one component is the packed folder's own; a file of one
  // component lies in no folder, and its name is its path.
  if (slash == std::string::npos) return !isFolder && Excludes(path, false);
  return Excludes(std::string_view(path).substr(slash + 1), isFolder);
}

std::string EntryNameAsPath(std::string_view name, NameSeparators separators) {
  std::string path(name);
  if (separators == NameSeparators::SlashOrBackslash) {
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
  }
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace velazip_cli
