// Symbolic-link entries, as zip tools on Unix store them: an entry whose mode
// says link and whose data is the target's text. A link is made only where
// following it can never lead outside the destination.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/folder.h"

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

// The links one extraction has made, in the order made: where, and with
// which target.
class MadeLinks {
 public:
  struct Link {
    std::vector<std::u16string> components;  // below the destination, the link's name last
    std::u16string path;                     // for messages
    std::string target;
  };

  // folder is the one the link was made in, components.back() its name.
  void Record(const platform::Folder& folder, Link link);
  // The target of the link this extraction made at name in folder, when the
  // link standing there now still holds it; nothing for any other link.
  std::optional<std::string> TargetAt(const platform::Folder& folder, const std::u16string& name) const;
  const std::vector<Link>& links() const { return links_; }
  void Clear();

 private:
  struct Place {
    uint64_t device = 0, inode = 0;  // the folder's
    std::u16string name;
    auto operator<=>(const Place&) const = default;
  };
  std::vector<Link> links_;
  std::map<Place, size_t> places_;  // into links_
};

// True when target, followed from chain.back() over what stands below the
// destination now, passes only through real folders, names nothing stands at
// yet, and links this extraction made (made), whose own targets are followed
// in turn; false at any other link. chain holds the destination first, then
// each folder down to the one the link is made in. For a target that
// LinkTargetStaysInside passed: a link that stood there before the
// extraction may lead anywhere, while one made by the archive was checked
// the same way when it was made. Where nothing stands yet, a later entry can
// only make a folder, a file, or a link checked in its turn, and later
// entries never follow links; what such a link then leads to is checked
// once every entry is written (RemoveLinksLeadingOut). A way through more of
// the extraction's own links than Linux follows in one lookup leads nowhere
// and passes.
bool FollowedTargetStaysInside(const std::vector<const platform::Folder*>& chain, const std::string& target,
                               const MadeLinks& made);

// Follows every link made again, once nothing more is made: a name that was
// missing when a link was checked may since have become a link of the
// archive's leading to a folder where a link stood before the extraction.
// Each link that now leads through such a link is removed (when it still
// stands); their paths are given, in the order the links were made.
std::vector<std::u16string> RemoveLinksLeadingOut(const platform::Folder& destination, const MadeLinks& made);

// The whole content of a small file, read from its start; nothing when it
// cannot be read or is longer than limit.
std::optional<std::string> ReadSmallFile(platform::File& file, uint64_t limit);

}  // namespace velazip
