#include "extract/entry_target.h"

#include <utility>

#include "container/entry_names.h"
#include "platform/filesystem.h"

namespace velazip {
namespace {

using platform::kSeparator;

std::u16string JoinFolder(const std::u16string& folder, const std::u16string& rest) {
  if (folder.empty() || folder.back() == kSeparator) return folder + rest;
  return folder + kSeparator + rest;
}

}  // namespace

TargetRefusal PlanEntryTarget(const std::u16string& destination, const ZipEntryInfo& entry, EntryTarget& target) {
  // The table resolved the name and the kind (container/zip_directory.h).
  target.name = entry.decodedName;
  target.isDirectory = !target.name.empty() && entry.kind == EntryKind::Folder;
  target.joined = JoinFolder(destination, target.name);

  std::vector<std::u16string> components;
  if (IsAbsoluteEntryName(target.name) || !ResolveEntryComponents(target.name, components)) {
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
