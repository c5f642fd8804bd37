#include "archive_survey.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "container/archive_kind.h"
#include "container/entry_names.h"
#include "container/packed_entry.h"
#include "container/zip_directory.h"
#include "text.h"

namespace velazip_cli {
namespace {

using velazip::EntryKind;
using velazip::ZipEntryInfo;

// The system's reason why the file cannot be opened for reading; none when it can.
std::optional<std::string> OpenFailure(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string(std::strerror(errno));
  ::close(fd);
  return std::nullopt;
}

// The components of an entry's name as the library resolves them below the
// destination ("a/./b/../c" -> a, c); none when the name is absolute or
// climbs above the destination.
std::optional<std::vector<std::u16string>> ResolvedComponents(const ZipEntryInfo& info) {
  const std::u16string& name = info.decodedName;
  std::vector<std::u16string> components;
  if (name.empty() || velazip::IsAbsoluteEntryName(name) || !velazip::ResolveEntryComponents(name, components)) {
    return std::nullopt;
  }
  // A name that resolves to its first component alone is that folder only
  // when the entry is a folder's.
  if (components.size() == 1 && info.kind != EntryKind::Folder) return std::nullopt;
  return components;
}

}  // namespace

std::string UnreadableArchiveMessage(const std::string& path, const std::string& shown, const std::string& verb) {
  if (const auto failure = OpenFailure(path)) return "cannot open the archive " + shown + ": " + *failure;
  std::string damage;
  velazip::ZipDirectory::Open(PathToUtf16(path), damage);
  if (damage.empty()) damage = "it is not a zip archive, or its end records are damaged";
  return "cannot " + verb + " " + shown + ": " + damage;
}

ArchiveSurvey SurveyArchive(const velazip::ZipDirectory& directory) {
  ArchiveSurvey survey;
  bool shared = true;
  for (const ZipEntryInfo& info : directory.entries()) {
    survey.hasLinks = survey.hasLinks || info.kind == EntryKind::Link;
    const auto components = ResolvedComponents(info);
    if (!components || components->empty() || (survey.sharedFolder && *survey.sharedFolder != components->front())) {
      shared = false;
    } else if (shared) {
      survey.sharedFolder = components->front();
    }
  }
  survey.readableRecords = directory.entries().size();
  survey.directoryDamaged = directory.damageKind() != velazip::ZipDirectory::Damage::None;
  survey.entries = survey.readableRecords;
  if (survey.directoryDamaged) survey.entries = std::max(survey.entries, directory.statedCount().value_or(0));
  if (!shared || survey.directoryDamaged) survey.sharedFolder.reset();
  return survey;
}

std::uint64_t ExpectedBytes(const std::shared_ptr<const velazip::ZipDirectory>& directory, bool packed) {
  std::uint64_t total = 0;
  for (const ZipEntryInfo& info : directory->entries()) {
    if (info.kind == EntryKind::Folder) continue;
    std::string sizeField;
    if (packed && velazip::IsPackedEntry(directory, info, &sizeField)) {
      total += velazip::ParseSizeExtraField(sizeField).value_or(0);
    } else {
      total += info.uncompressedSize;
    }
  }
  return total;
}

}  // namespace velazip_cli
