#include "archive_listing.h"

#include <cstdio>

#include "archive_check.h"
#include "container/entry_names.h"
#include "container/packed_entry.h"
#include "container/zip_reader.h"
#include "platform/filesystem.h"
#include "text.h"

namespace velazip_cli {
namespace {

using velazip::ArchiveKind;
using velazip::ZipArchiveReader;
using velazip::ZipEntryInfo;
using velazip::ZipStatus;

constexpr std::uint32_t kFileTypeMask = 0170000;
constexpr std::uint32_t kTypeLink = 0120000;
constexpr std::uint32_t kHostOsX = 19;
// The longest target a link may have (PATH_MAX less its NUL).
constexpr std::uint64_t kLongestLinkTarget = 4095;

bool HasUnixMode(std::uint32_t versionMadeBy, std::uint32_t externalAttributes) {
  return (versionMadeBy >> 8) == velazip::kHostUnix && (externalAttributes >> 16) != 0;
}

char FileTypeLetter(std::uint32_t mode) {
  switch (mode & kFileTypeMask) {
    case 0040000: return 'd';
    case 0120000: return 'l';
    case 0010000: return 'p';
    case 0140000: return 's';
    case 0020000: return 'c';
    case 0060000: return 'b';
    default: return '-';
  }
}

// rwx for each of user, group and others, with setuid, setgid and sticky
// shown in the execute places as ls shows them.
std::string UnixModeString(std::uint32_t mode) {
  std::string text(1, FileTypeLetter(mode));
  static constexpr const char* kRwx = "rwxrwxrwx";
  for (int bit = 0; bit < 9; ++bit) text += (mode & (0400u >> bit)) != 0 ? kRwx[bit] : '-';
  const auto special = [&text](std::size_t at, bool set, char lower) {
    if (!set) return;
    text[at] = text[at] == '-' ? static_cast<char>(lower - 'a' + 'A') : lower;
  };
  special(3, (mode & 04000) != 0, 's');
  special(6, (mode & 02000) != 0, 's');
  special(9, (mode & 01000) != 0, 't');
  return text;
}

// A packed file entry's size text, read from its local extra field.
std::uint64_t SizeTextOfCurrentEntry(ZipArchiveReader& archive) {
  if (archive.OpenCurrentEntry() != ZipStatus::Ok) return 0;
  std::string field;
  const bool read = archive.ReadLocalExtraField(field) == ZipStatus::Ok;
  archive.CloseCurrentEntry();
  if (!read) return 0;
  return velazip::ParseSizeExtraField(field).value_or(0);
}

bool IsFolderEntry(const ZipEntryInfo& info) {
  if (velazip::IsFolderEntryName(info.name, info.versionMadeBy)) return true;
  // Zip tools of MS-DOS and Windows may mark a folder by its attribute alone.
  return !HasUnixMode(info.versionMadeBy, info.externalAttributes) &&
         (info.externalAttributes & velazip::platform::kAttributeDirectory) != 0 && info.uncompressedSize == 0;
}

// Unix hosts and OS X store the Unix mode, as unpacking reads it.
bool IsLinkEntry(const ZipEntryInfo& info) {
  const std::uint32_t host = (info.versionMadeBy >> 8) & 0xFF;
  return (host == velazip::kHostUnix || host == kHostOsX) &&
         ((info.externalAttributes >> 16) & kFileTypeMask) == kTypeLink;
}

// The target a link entry holds as its data, read to its end and checked;
// a target longer than any path is no target.
void ReadLinkTarget(ZipArchiveReader& archive, const ZipEntryInfo& info, bool packed, ListedEntry& entry) {
  // Room for the target's text, encoded or not (a packed entry's stored bytes
  // hold a few more than the text).
  if (info.uncompressedSize > kLongestLinkTarget + 64) {
    entry.linkProblem = "its data is longer than any link target";
    return;
  }
  std::string target;
  bool tooLong = false;
  const DataReading reading = ReadEntryData(archive, info, packed, [&](const std::uint8_t* data, std::size_t size) {
    tooLong = target.size() + size > kLongestLinkTarget;
    if (!tooLong) target.append(reinterpret_cast<const char*>(data), size);
    return !tooLong;
  });
  if (tooLong) {
    entry.linkProblem = "its data is longer than any link target";
  } else if (!reading.problem.empty()) {
    entry.linkProblem = reading.problem;
  } else {
    entry.linkTarget = std::move(target);
  }
}

}  // namespace

EntryType TypeOfEntry(const ZipEntryInfo& info) {
  if (IsFolderEntry(info)) return EntryType::Folder;
  return IsLinkEntry(info) ? EntryType::Link : EntryType::File;
}

std::uint64_t ArchiveListing::TotalSize() const {
  std::uint64_t total = 0;
  for (const ListedEntry& entry : entries) total += entry.size;
  return total;
}

std::uint64_t ArchiveListing::TotalPackedSize() const {
  std::uint64_t total = 0;
  for (const ListedEntry& entry : entries) total += entry.packedSize;
  return total;
}

std::uint64_t ArchiveListing::FileCount() const {
  std::uint64_t files = 0;
  for (const ListedEntry& entry : entries) files += entry.isFolder ? 0 : 1;
  return files;
}

std::string ModeString(std::uint32_t versionMadeBy, std::uint32_t externalAttributes, bool isFolder) {
  if (HasUnixMode(versionMadeBy, externalAttributes)) return UnixModeString(externalAttributes >> 16);
  if (isFolder) return "drwxr-xr-x";
  return (externalAttributes & velazip::platform::kAttributeReadOnly) != 0 ? "-r--r--r--" : "-rw-r--r--";
}

std::string MethodName(std::uint32_t method) {
  struct Named {
    std::uint32_t method;
    const char* name;
  };
  // The methods of the zip format's own table that writers use.
  static constexpr Named kNames[] = {
      {0, "stored"}, {1, "shrunk"}, {6, "implode"}, {8, "deflate"},  {9, "deflate64"}, {12, "bzip2"}, {14, "lzma"},
      {93, "zstd"},  {95, "xz"},    {96, "jpeg"},   {97, "wavpack"}, {98, "ppmd"},     {99, "aes"},
  };
  for (const Named& named : kNames) {
    if (named.method == method) return named.name;
  }
  return "method " + std::to_string(method);
}

namespace {

std::string FormatTime(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
                       bool iso) {
  char text[64];
  if (iso) {
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", year, month, day, hour, minute, second);
  } else {
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", year, month, day, hour, minute);
  }
  return text;
}

}  // namespace

std::string FormatDosDateTime(std::uint32_t dosDateTime, bool iso) {
  const unsigned date = dosDateTime >> 16;
  const unsigned time = dosDateTime & 0xFFFF;
  return FormatTime(1980 + (date >> 9), (date >> 5) & 0xF, date & 0x1F, time >> 11, (time >> 5) & 0x3F,
                    (time & 0x1F) * 2, iso);
}

std::string FormatEntryTime(const ListedEntry& entry, bool iso) {
  const auto local = entry.modifiedUtc ? velazip::platform::ToLocalTime(*entry.modifiedUtc) : std::nullopt;
  // A time before year 0 or beyond the calendar's reach leaves the MS-DOS date to stand.
  if (!local || local->year < 0) return FormatDosDateTime(entry.dosDateTime, iso);
  const auto part = [](int value) { return static_cast<unsigned>(value); };
  return FormatTime(part(local->year), part(local->month), part(local->day), part(local->hour), part(local->minute),
                    part(local->second), iso);
}

std::optional<ArchiveListing> ListArchive(const std::string& archivePath) {
  const std::u16string path = PathToUtf16(archivePath);
  ArchiveListing listing;
  listing.kind = velazip::DetectArchiveKind(path);
  ZipArchiveReader archive;
  std::uint64_t count = 0;
  if (!archive.Open(path) || !archive.EntryCount(count)) return std::nullopt;
  if (!archive.HasEntries()) return listing;

  const bool packed = listing.kind == ArchiveKind::Packed;
  ZipStatus at = archive.GoToFirstEntry();
  for (; at == ZipStatus::Ok; at = archive.GoToNextEntry()) {
    ZipEntryInfo info;
    if (!archive.CurrentEntryInfo(info)) {
      at = ZipStatus::BadArchive;
      break;
    }
    ListedEntry entry;
    entry.name = info.name;
    const EntryType type = TypeOfEntry(info);
    entry.isFolder = type == EntryType::Folder;
    entry.isLink = type == EntryType::Link;
    entry.mode = ModeString(info.versionMadeBy, info.externalAttributes, entry.isFolder);
    entry.size = packed && !entry.isFolder ? SizeTextOfCurrentEntry(archive) : info.uncompressedSize;
    entry.packedSize = info.compressedSize;
    entry.dosDateTime = info.dosDateTime;
    entry.modifiedUtc = info.modifiedUtc;
    entry.method = info.method;
    entry.encrypted = velazip::IsEncryptedEntry(info);
    if (entry.isLink) ReadLinkTarget(archive, info, packed, entry);
    listing.entries.push_back(std::move(entry));
  }
  // An end record that counts otherwise is damage too, though every entry is listed.
  listing.truncated = at != ZipStatus::EndOfEntries || archive.CountDisagrees();
  return listing;
}

}  // namespace velazip_cli
