/*
 * Turns an entry's name into the path it is written to, or into a reason to refuse it. The path is
 * rebuilt from the resolved components, while the name as stored is joined only for messages.
 * Encryption and method are judged apart from the name.
 */
#include "extract/entry_target.h"

#include <utility>

#include "container/entry_names.h"
#include "platform/filesystem.h"

namespace velazip {
namespace {

using platform::kSeparator;

// Puts rest below path, with one separator between them.
void AppendBelow(std::u16string& path, std::u16string_view rest) {
  // An empty path gets no separator, which would make it absolute.
  if (!path.empty() && path.back() != kSeparator) path += kSeparator;
  path += rest;
}

std::u16string JoinFolder(const std::u16string& folder, std::u16string_view rest) {
  std::u16string joined;
  joined.reserve(folder.size() + 1 + rest.size());
  joined = folder;
  AppendBelow(joined, rest);
  return joined;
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
  // A folder entry without components is the destination itself and passes.
  if (components.empty() && !target.isDirectory) return TargetRefusal::BadName;

  std::u16string path;
  path.reserve(destination.size() + 2 + target.name.size());
  path = destination;
  for (const std::u16string& component : components) AppendBelow(path, component);
  // An empty rest adds just the closing separator: "out/a" becomes "out/a/".
  if (target.isDirectory) AppendBelow(path, u"");
  if (!platform::FitsPathLimit(path)) return TargetRefusal::PathTooLong;
  // Moved in only after the last check, so a refusal leaves both fields untouched.
  target.path = std::move(path);
  target.components = std::move(components);
  return TargetRefusal::None;
}

TargetRefusal DataRefusal(const ZipEntryInfo& entry) {
  // Asked first: an encrypted entry with an unreadable method counts as Encrypted.
  if (IsEncryptedEntry(entry)) return TargetRefusal::Encrypted;
  if (!IsReadableMethod(entry.method)) return TargetRefusal::UnsupportedMethod;
  return TargetRefusal::None;
}

}  // namespace velazip
