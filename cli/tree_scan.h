// The quick walk before packing that gives the progress line its percentage.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exclude.h"

namespace velazip_cli {

struct TreeTotals {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Which items the library's walk will pack, as far as the command can tell.
struct ScanRules {
  bool leaveOutDotNames = false;  // plain mode leaves out every name beginning with '.'
  ExcludeList excludes;
  std::vector<std::string> leaveOut;  // full paths the command itself skips (the archive)
};

// Counts the regular files below `folder` (a full path without a trailing
// '/') and their sizes, following symbolic links but never entering a folder
// that is already on the path walked, as the library does.
TreeTotals ScanFolder(const std::string& folder, const ScanRules& rules);

}  // namespace velazip_cli
