#include "platform/machine.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <sstream>
#include <string_view>
#include <thread>

#include "platform/counted_calls.h"

namespace velazip::platform {
namespace {

constexpr uint64_t kNoLimit = UINT64_MAX;

std::string Joined(const std::string& root, std::string_view path) {
  std::string joined = root;
  while (!joined.empty() && joined.back() == '/') joined.pop_back();
  if (path.empty() || path.front() != '/') joined.push_back('/');
  joined.append(path);
  return joined;
}

// The text of a small file of the kernel's (such files report no size);
// none when it cannot be opened.
std::optional<std::string> SmallFileText(const std::string& path) {
  constexpr size_t kMostRead = 1u << 20;
  const int fd = internal::OpenPath(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  while (text.size() < kMostRead) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return text;
}

std::optional<std::string> FirstLine(const std::string& path) {
  std::optional<std::string> text = SmallFileText(path);
  if (!text || text->empty()) return std::nullopt;
  text->resize(std::min(text->size(), text->find('\n')));
  return text;
}

std::optional<uint64_t> WholeNumber(std::string_view text) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// One control-group hierarchy of the process: the folder that holds its own
// group's files, and the hierarchy's mount point, where the walk up ends.
struct GroupFolder {
  std::string mountPoint;
  std::string own;
};

// The hierarchy a line of /proc/self/cgroup belongs to: the unified one
// (cgroup v2) or a v1 one holding the named controller.
struct Hierarchy {
  bool unified;
  std::string_view controller;  // v1 only
};

bool HasController(std::string_view list, std::string_view controller) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    if (list.substr(0, comma) == controller) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// The process's group path in the hierarchy, from proc/self/cgroup
// ("id:controllers:path" lines; the unified one is "0::path").
std::optional<std::string> GroupPath(const std::string& root, const Hierarchy& wanted) {
  std::istringstream in(SmallFileText(Joined(root, "proc/self/cgroup")).value_or(""));
  std::string line;
  while (std::getline(in, line)) {
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
    const bool matches = wanted.unified ? line.compare(0, first, "0") == 0 && controllers.empty()
                                        : HasController(controllers, wanted.controller);
    if (matches) return line.substr(second + 1);
  }
  return std::nullopt;
}

// Where the hierarchy is mounted, from proc/self/mountinfo: each line has
// "id parent device root mountpoint options ... - type source superoptions".
// The group path is relative to the mount's own root.
std::optional<GroupFolder> MountedFolder(const std::string& root, const Hierarchy& wanted,
                                         const std::string& groupPath) {
  std::istringstream in(SmallFileText(Joined(root, "proc/self/mountinfo")).value_or(""));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, mountRoot, mountPoint;
    if (!(fields >> id >> parent >> device >> mountRoot >> mountPoint)) continue;
    std::string field;
    while (fields >> field && field != "-") {
    }
    std::string type, source, superOptions;
    if (!(fields >> type >> source >> superOptions)) continue;
    const bool matches =
        wanted.unified ? type == "cgroup2" : type == "cgroup" && HasController(superOptions, wanted.controller);
    if (!matches) continue;
    std::string_view relative = groupPath;
    if (mountRoot != "/" && relative.starts_with(mountRoot)) relative.remove_prefix(mountRoot.size());
    const std::string mounted = Joined(root, mountPoint);
    return GroupFolder{mounted, Joined(mounted, relative)};
  }
  return std::nullopt;
}

std::optional<GroupFolder> FolderOf(const std::string& root, const Hierarchy& wanted) {
  const std::optional<std::string> path = GroupPath(root, wanted);
  if (!path) return std::nullopt;
  if (auto mounted = MountedFolder(root, wanted, *path)) return mounted;
  // Without mountinfo, the usual place.
  const std::string usual = Joined(root, wanted.unified ? "sys/fs/cgroup" : Joined("sys/fs/cgroup", wanted.controller));
  return GroupFolder{usual, Joined(usual, *path)};
}

// The smallest limit that read gives for a file of the process's group and
// of each group above it, up to the hierarchy's root.
template <typename Read>
uint64_t SmallestAlongPath(const std::string& root, const Hierarchy& wanted, const char* fileName, Read read) {
  const std::optional<GroupFolder> folder = FolderOf(root, wanted);
  if (!folder) return kNoLimit;
  uint64_t smallest = kNoLimit;
  std::string at = folder->own;
  for (;;) {
    while (at.size() > 1 && at.back() == '/') at.pop_back();
    if (const std::optional<std::string> line = FirstLine(Joined(at, fileName)))
      smallest = std::min(smallest, read(*line));
    if (at.size() <= folder->mountPoint.size()) break;
    const size_t slash = at.rfind('/');
    if (slash == std::string::npos || slash < folder->mountPoint.size()) break;
    at.resize(slash);
  }
  return smallest;
}

// "max" or a byte count.
uint64_t MemoryLimitOf(const std::string& line) { return WholeNumber(line).value_or(kNoLimit); }

// "quota period" in microseconds, or "max period": processors' worth of
// time, rounded up.
uint64_t ProcessorQuotaOf(const std::string& line) {
  const size_t space = line.find(' ');
  if (space == std::string::npos) return kNoLimit;
  const std::optional<uint64_t> quota = WholeNumber(std::string_view(line).substr(0, space));
  const std::optional<uint64_t> period = WholeNumber(std::string_view(line).substr(space + 1));
  if (!quota || !period || *period == 0) return kNoLimit;
  return std::max<uint64_t>(1, (*quota + *period - 1) / *period);
}

unsigned AffinityProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned reported = std::thread::hardware_concurrency();
  return reported > 0 ? reported : 1;
}

}  // namespace

unsigned UsableProcessorCount(const ControlGroupRoot& groups) {
  const uint64_t quota = SmallestAlongPath(groups.root, {true, {}}, "cpu.max", ProcessorQuotaOf);
  return static_cast<unsigned>(std::min<uint64_t>(AffinityProcessorCount(), quota));
}

uint64_t UsableMemoryBytes(const ControlGroupRoot& groups) {
  const uint64_t physical = PhysicalMemoryBytes();
  uint64_t usable = physical != 0 ? physical : kNoLimit;
  usable = std::min(usable, SmallestAlongPath(groups.root, {true, {}}, "memory.max", MemoryLimitOf));
  usable = std::min(usable, SmallestAlongPath(groups.root, {false, "memory"}, "memory.limit_in_bytes", MemoryLimitOf));
  return usable == kNoLimit ? 0 : usable;
}

uint64_t PhysicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

std::optional<std::string> EnvironmentVariable(const char* name) {
  // The library reads its settings once per call, on the caller's thread; it
  // never changes the environment itself.
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace velazip::platform
