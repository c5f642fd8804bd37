// The --exclude patterns and the test of an item's path against them.
//
// Patterns follow gitignore's rules (without '!'), and are matched against
// the item's path inside the packed folder when packing, and against the
// entry's name as `velazip list` shows it, from the archive's root, when
// unpacking (less the folder all names begin with, where the command drops
// it from what it unpacks):
// - without a '/' a pattern matches a name at any depth ("*.o", "build");
// - a '/' at the start or in the middle anchors it at the top of the folder
//   ("/build", "sub/*.o"); a leading '/' is not part of the pattern;
// - a trailing '/' matches folders only ("build/");
// - '*' matches anything but '/', '?' one character but '/', "[...]" one of a
//   set, '\' makes the next character literal;
// - a "**" component matches any number of folders: "**/cache" in all
//   folders, "a/**/b" zero or more folders between, "docs/**" everything
//   inside docs (not docs itself);
// - a folder that matches leaves out everything below it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velazip_cli {

// What separates the components of an entry name.
enum class NameSeparators {
  SlashOrBackslash,  // a name as stored, '\' read as written on Windows
  Slash,             // a name as the library reports it: a '\' left in it is a character of the name
};

class ExcludeList {
 public:
  // How the entry names of the archive being unpacked relate to what lands
  // in the destination.
  enum class EntryNames {
    RelativeToFolder,  // as they stand: "sub/a.txt" in a packed archive, "docs/sub/a.txt" in a plain one
    BeginWithFolder,   // the first folder dropped: "docs/sub/a.txt" unpacked beside docs.zip, into docs/
  };

  ExcludeList() = default;
  explicit ExcludeList(const std::vector<std::string>& patterns, EntryNames entryNames = EntryNames::RelativeToFolder);

  bool IsEmpty() const { return patterns_.empty(); }
  // `path` is relative to the packed folder and uses '/' as separator;
  // `isFolder` tells whether the item itself is a folder.
  bool Excludes(std::string_view path, bool isFolder) const;
  // An archive entry by its name ('/', or also '\' as separators says, a
  // folder entry's trailing separator allowed), read as EntryNames says.
  bool ExcludesEntry(std::string_view name, bool isFolder,
                     NameSeparators separators = NameSeparators::SlashOrBackslash) const;

 private:
  struct Pattern {
    // Anchored: one glob per path component, "**" for any number of them.
    // Otherwise a single glob, tried against every component's name.
    std::vector<std::string> segments;
    bool anchored = false;
    bool foldersOnly = false;
  };
  using Components = std::vector<std::string_view>;

  // Whether the item made of the first `count` components matches.
  bool MatchesAny(const Components& components, std::size_t count, bool isFolder) const;

  std::vector<Pattern> patterns_;
  EntryNames entryNames_ = EntryNames::RelativeToFolder;
};

// An entry name written with the separators given, as a '/'-separated path
// without a trailing separator.
std::string EntryNameAsPath(std::string_view name, NameSeparators separators = NameSeparators::SlashOrBackslash);

}  // namespace velazip_cli
