#include "extract/link_entries.h"

#include <string_view>

namespace velazip {

bool LinkTargetStaysInside(const std::vector<std::u16string>& folderComponents, const std::string& target) {
  if (target.empty() || target.front() == '/' || target.find('\0') != std::string::npos) return false;
  size_t depth = folderComponents.size();
  bool descended = false;
  const std::string_view text(target);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(start, end - start);
    if (part == "..") {
      if (descended || depth == 0) return false;
      --depth;
    } else if (!part.empty() && part != ".") {
      descended = true;
    }
    start = end + 1;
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
