#include "extract/entry_target.h"

#include <utility>

#include "container/entry_names.h"
#include "platform/filesystem.h"

namespace velazip {
namespace {

using platform::kSeparator;

// Hosts of "version made by" whose external attributes are MS-DOS
// attributes: MS-DOS, OS/2, Windows NTFS and VFAT.
bool HasDosAttributes(uint32_t versionMadeBy) {
  const uint32_t host = (versionMadeBy >> 8) & 0xFF;
  return host == 0 || host == 6 || host == 11 || host == 14;
}

// Archivers of those systems may store a folder without the trailing
// separator, marking it by its folder attribute alone; such an entry has no
// data.
bool IsDosFolderEntry(const ZipEntryInfo& entry) {
  return HasDosAttributes(entry.versionMadeBy) && (entry.externalAttributes & platform::kAttributeDirectory) != 0 &&
         entry.uncompressedSize == 0;
}

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// A name that begins with '\' is refused from every host: where it is a
// character of the name, such a name still reads as absolute elsewhere.
bool IsAbsoluteName(const std::u16string& name) {
  return (!name.empty() && (name.front() == kSeparator || name.front() == u'\\')) ||
         (name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == u':');
}

// The name's components with "." and ".." resolved; false when ".." climbs
// above the destination.
bool ResolveComponents(const std::u16string& name, std::vector<std::u16string>& components) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find(kSeparator, start);
    if (end == std::u16string::npos) end = name.size();
    const std::u16string part = name.substr(start, end - start);
    if (part == u"..") {
      if (components.empty()) return false;
      components.pop_back();
    } else if (!part.empty() && part != u".") {
      components.push_back(part);
    }
    start = end + 1;
  }
  return true;
}

std::u16string JoinFolder(const std::u16string& folder, const std::u16string& rest) {
  if (folder.empty() || folder.back() == kSeparator) return folder + rest;
  return folder + kSeparator + rest;
}

}  // namespace

TargetRefusal PlanEntryTarget(const std::u16string& destination, const ZipEntryInfo& entry, EntryTarget& target) {
  target.name = DecodeEntryName(entry.name, entry.versionMadeBy);
  if (BackslashSeparatesFolders(entry.versionMadeBy)) {
    for (char16_t& c : target.name) {
      if (c == u'\\') c = kSeparator;
    }
  }
  target.isDirectory = !target.name.empty() && (target.name.back() == kSeparator || IsDosFolderEntry(entry));
  target.joined = JoinFolder(destination, target.name);

  std::vector<std::u16string> components;
  if (IsAbsoluteName(target.name) || !ResolveComponents(target.name, components)) {
    return TargetRefusal::LeavesDestination;
  }
  if (components.empty() && !target.isDirectory) return TargetRefusal::BadName;

  std::u16string path = destination;
  for (const std::u16string& component : components) path = JoinFolder(path, component);
  if (target.isDirectory) path = JoinFolder(path, u"");
  if (!platform::FitsPathLimit(path)) return TargetRefusal::PathTooLong;
  target.path = std::move(path);
  target.components = std::move(components);
  return TargetRefusal::None;
}

TargetRefusal DataRefusal(const ZipEntryInfo& entry) {
  if (IsEncryptedEntry(entry)) return TargetRefusal::Encrypted;
  if (!IsReadableMethod(entry.method)) return TargetRefusal::UnsupportedMethod;
  return TargetRefusal::None;
}

}  // namespace velazip
