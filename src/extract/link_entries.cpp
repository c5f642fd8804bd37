#include "extract/link_entries.h"

#include <deque>
#include <string_view>

#include "platform/links.h"
#include "platform/text.h"

namespace velazip {
namespace {

// The most symbolic links Linux follows in one lookup (MAXSYMLINKS): a
// target that passes this many leads nowhere, as the link itself counts too.
constexpr int kMostLinksFollowed = 40;

// The '/'-separated parts of a link target, in order.
std::deque<std::string> TargetParts(std::string_view target) {
  std::deque<std::string> parts;
  size_t start = 0;
  while (start <= target.size()) {
    size_t end = target.find('/', start);
    if (end == std::string_view::npos) end = target.size();
    if (end > start) parts.emplace_back(target.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

void MadeLinks::Record(const platform::Folder& folder, Link link) {
  const std::optional<platform::FileIdentity> identity = folder.Identity();
  if (!identity || link.components.empty()) return;
  const Place place{identity->device, identity->inode, link.components.back()};
  const auto [at, added] = places_.try_emplace(place, links_.size());
  if (added) {
    links_.push_back(std::move(link));
  } else {
    links_[at->second] = std::move(link);  // made again at the same place
  }
}

std::optional<std::string> MadeLinks::TargetAt(const platform::Folder& folder, const std::u16string& name) const {
  const std::optional<platform::FileIdentity> identity = folder.Identity();
  if (!identity) return std::nullopt;
  const auto made = places_.find(Place{identity->device, identity->inode, name});
  if (made == places_.end()) return std::nullopt;
  const std::string& target = links_[made->second].target;
  // Another link put at the name since is not the one made.
  if (platform::ReadLinkAt(folder, name) != target) return std::nullopt;
  return target;
}

void MadeLinks::Clear() {
  links_.clear();
  places_.clear();
}

bool FollowedTargetStaysInside(const std::vector<const platform::Folder*>& chain, const std::string& target,
                               const MadeLinks& made) {
  if (chain.empty()) return false;
  std::vector<const platform::Folder*> at(chain);
  std::deque<platform::Folder> opened;  // the folders entered below the chain; a deque keeps them in place
  std::deque<std::string> parts = TargetParts(target);
  int linksFollowed = 0;
  while (!parts.empty()) {
    const std::string part = std::move(parts.front());
    parts.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (at.size() == 1) return false;  // above the destination
      at.pop_back();
      continue;
    }
    const std::u16string name = platform::FileNameToUtf16(part);
    const std::optional<platform::ChildKind> kind = platform::ChildKindAt(*at.back(), name);
    if (!kind) return false;
    switch (*kind) {
      case platform::ChildKind::Missing:
      case platform::ChildKind::Other:  // nothing is reached through a file
        return true;
      case platform::ChildKind::Folder: {
        platform::Folder child = at.back()->OpenChild(name);
        if (!child.IsOpen()) return false;
        opened.push_back(std::move(child));
        at.push_back(&opened.back());
        break;
      }
      case platform::ChildKind::Link: {
        const std::optional<std::string> linkTarget = made.TargetAt(*at.back(), name);
        if (!linkTarget || linkTarget->empty() || linkTarget->front() == '/') return false;
        if (++linksFollowed >= kMostLinksFollowed) return true;  // following it ends in ELOOP
        std::deque<std::string> spliced = TargetParts(*linkTarget);
        parts.insert(parts.begin(), spliced.begin(), spliced.end());
        break;
      }
    }
  }
  return true;
}

std::vector<std::u16string> RemoveLinksLeadingOut(const platform::Folder& destination, const MadeLinks& made) {
  std::vector<std::u16string> removed;
  for (const MadeLinks::Link& link : made.links()) {
    const platform::Folder* folder = &destination;
    std::deque<platform::Folder> opened;
    std::string way;  // from the destination to the link's folder
    for (size_t i = 0; folder->IsOpen() && i + 1 < link.components.size(); ++i) {
      opened.push_back(folder->OpenChild(link.components[i]));
      folder = &opened.back();
      way += platform::Utf16ToFileName(link.components[i]) + "/";
    }
    // Replaced meanwhile by a later entry: nothing of it is left to follow.
    if (!folder->IsOpen() || !made.TargetAt(*folder, link.components.back())) continue;
    // The folders on the way are real ones, made by the extraction, so the
    // link's target followed after them is followed from where it stands.
    if (FollowedTargetStaysInside({&destination}, way + link.target, made)) continue;
    platform::RemoveLinkAt(*folder, link.components.back());
    removed.push_back(link.path);
  }
  return removed;
}

bool LinkTargetStaysInside(const std::vector<std::u16string>& folderComponents, const std::string& target) {
  if (target.empty() || target.front() == '/' || target.find('\0') != std::string::npos) return false;
  size_t depth = folderComponents.size();
  bool descended = false;
  for (const std::string& part : TargetParts(target)) {
    if (part == "..") {
      if (descended || depth == 0) return false;
      --depth;
    } else if (part != ".") {
      descended = true;
    }
  }
  return true;
}

std::optional<std::string> ReadSmallFile(platform::File& file, uint64_t limit) {
  if (!file.Seek(0, platform::SeekOrigin::Begin)) return std::nullopt;
  std::string content;
  char block[1024];
  for (;;) {
    const int64_t got = file.Read(block, sizeof block);
    if (got < 0) return std::nullopt;
    if (got == 0) return content;
    content.append(block, static_cast<size_t>(got));
    if (content.size() > limit) return std::nullopt;
  }
}

}  // namespace velazip
