// The command's own walk of the folder before packing: what the library's walk
// will meet, for the progress line's percentage, for the summary of what a
// plain archive leaves out, and for the folders the library must not see.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exclude.h"

namespace velazip_cli {

// Which file or folder a path leads to (symbolic links followed).
using ItemId = std::pair<dev_t, ino_t>;
std::optional<ItemId> IdOf(const std::string& path);

struct TreeTotals {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t dotNames = 0;      // items left out for a name beginning with '.' (plain mode)
  std::uint64_t emptyFolders = 0;  // folders holding nothing at all
  std::uint64_t specialFiles = 0;  // FIFOs, sockets, devices and links to them, which no archive holds
  std::uint64_t excluded = 0;      // files and folders --exclude leaves out, a folder counting once
  // Paths below the folder of the folders the library's walk must not enter:
  // those --exclude leaves out, and the command's own private folder.
  std::vector<std::string> hiddenFolders;
  // The symbolic links to folders met on the way: where, and to which folder.
  std::vector<std::pair<std::string, ItemId>> folderLinks;
};

// Which items the library's walk will pack, as far as the command can tell.
struct ScanRules {
  bool leaveOutDotNames = false;  // plain mode leaves out every name beginning with '.'
  ExcludeList excludes;
  std::optional<ItemId> archive;        // the archive already at the target, which is never packed
  std::optional<ItemId> privateFolder;  // where the command stages the pack
};

// Walks `folder` (a full path without a trailing '/') as the library does:
// following symbolic links, never entering a folder already on the path.
TreeTotals ScanFolder(const std::string& folder, const ScanRules& rules);

}  // namespace velazip_cli
