// Symbolic-link entries, as zip tools on Unix store them: an entry whose mode
// says link and whose data is the target's text. A link is made only where
// following it can never lead outside the destination.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"

namespace velazip {

// The longest target a link entry may hold (PATH_MAX less its NUL).
inline constexpr uint64_t kLongestLinkTarget = 4095;

// True when target, followed from the folder folderComponents names below the
// destination, stays inside the destination. Refused: an empty target, one
// holding a NUL, an absolute one, one whose ".." climbs above the
// destination, and one with a ".." after a name ("a/../b"): a name before it
// may be a link made by an earlier entry, where ".." would not undo it.
// Leading ".." only climb the real folders the link is made in, and names
// only descend, into folders or into links that themselves stay inside.
bool LinkTargetStaysInside(const std::vector<std::u16string>& folderComponents, const std::string& target);

// The whole content of a small file, read from its start; nothing when it
// cannot be read or is longer than limit.
std::optional<std::string> ReadSmallFile(platform::File& file, uint64_t limit);

}  // namespace velazip
