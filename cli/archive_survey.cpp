#include "archive_survey.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "archive_listing.h"
#include "container/entry_names.h"
#include "container/zip_reader.h"
#include "text.h"

namespace velazip_cli {
namespace {

using velazip::ZipArchiveReader;
using velazip::ZipEntryInfo;
using velazip::ZipStatus;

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
  std::u16string name = velazip::DecodeEntryName(info.name, info.versionMadeBy);
  if (velazip::BackslashSeparatesFolders(info.versionMadeBy)) std::replace(name.begin(), name.end(), u'\\', u'/');
  std::vector<std::u16string> components;
  if (name.empty() || velazip::IsAbsoluteEntryName(name) || !velazip::ResolveEntryComponents(name, components)) {
    return std::nullopt;
  }
  // A name that resolves to its first component alone is that folder only
  // when it ends as a folder's name does.
  const bool folder = name.back() == u'/' ||
                      velazip::IsDosFolderEntry(info.versionMadeBy, info.externalAttributes, info.uncompressedSize);
  if (components.size() == 1 && !folder) return std::nullopt;
  return components;
}

}  // namespace

std::string UnreadableArchiveMessage(const std::string& path, const std::string& shown, const std::string& verb) {
  if (const auto failure = OpenFailure(path)) return "cannot open the archive " + shown + ": " + *failure;
  return "cannot " + verb + " " + shown + ": it is not a zip archive, or its end records are damaged";
}

std::optional<ArchiveSurvey> SurveyArchive(const std::string& path) {
  ZipArchiveReader archive;
  std::uint64_t stated = 0;
  if (!archive.Open(PathToUtf16(path)) || !archive.EntryCount(stated)) return std::nullopt;
  ArchiveSurvey survey;
  if (!archive.HasEntries()) return survey;

  bool shared = true;
  ZipStatus at = archive.GoToFirstEntry();
  for (; at == ZipStatus::Ok; at = archive.GoToNextEntry()) {
    ZipEntryInfo info;
    if (!archive.CurrentEntryInfo(info)) {
      at = ZipStatus::BadArchive;
      break;
    }
    ++survey.readableRecords;
    survey.hasLinks = survey.hasLinks || TypeOfEntry(info) == EntryType::Link;
    const auto components = ResolvedComponents(info);
    if (!components || components->empty() || (survey.sharedFolder && *survey.sharedFolder != components->front())) {
      shared = false;
    } else if (shared) {
      survey.sharedFolder = components->front();
    }
  }
  survey.directoryDamaged = at != ZipStatus::EndOfEntries || archive.CountDisagrees();
  survey.entries = survey.directoryDamaged ? std::max(survey.readableRecords, stated) : survey.readableRecords;
  if (!shared || survey.directoryDamaged) survey.sharedFolder.reset();
  return survey;
}

}  // namespace velazip_cli
