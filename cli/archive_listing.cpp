/*
 * Builds the listing of an archive from the library's listing callback and formats its modes,
 * methods and times as text. ListArchive passes a ListingRun through velazipListArchive; TakeEntry
 * adds one entry per call and notes packed and other files as well as links without a target. From
 * those notes ListArchive settles the archive's kind, and then NameLinkProblems opens the archive
 * again to find out why each such link could not be read. That second pass needs the kind, and
 * relies on entry indexes matching positions in the list.
 */
#include "archive_listing.h"

#include <cstdio>

#include "archive_check.h"
#include "container/zip_reader.h"
#include "library_log.h"
#include "platform/filesystem.h"
#include "text.h"
#include "velazip/velazip.h"

namespace velazip_cli {
namespace {

using velazip::ArchiveKind;

constexpr std::uint32_t kFileTypeMask = 0170000;
// The longest target a link may have (PATH_MAX less its NUL).
constexpr std::uint64_t kLongestLinkTarget = 4095;

// A mode without type bits, such as 0644, falls to the default and shows '-', as a regular file's
// 0100644 does.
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
  // Bit 0 tests 0400, the user's read bit, and bit 8 tests 0001, execute for others; 0644 gives
  // "rw-r--r--".
  for (int bit = 0; bit < 9; ++bit) text += (mode & (0400u >> bit)) != 0 ? kRwx[bit] : '-';
  // Runs after the nine letters are in place, because it reads the execute letter it replaces:
  // 04755 gives "-rwsr-xr-x", while 04644, with no execute bit, gives "-rwSr--r--".
  const auto special = [&text](std::size_t at, bool set, char lower) {
    if (!set) return;
    text[at] = text[at] == '-' ? static_cast<char>(lower - 'a' + 'A') : lower;
  };
  special(3, (mode & 04000) != 0, 's');
  special(6, (mode & 02000) != 0, 's');
  special(9, (mode & 01000) != 0, 't');
  return text;
}

}  // namespace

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
  // Links count as files here; only folders are left out.
  for (const ListedEntry& entry : entries) files += entry.isFolder ? 0 : 1;
  return files;
}

std::string ModeString(std::uint32_t unixMode, bool isFolder) {
  // With a mode present isFolder is ignored, and the type letter comes from the mode's own bits.
  if (unixMode != 0) return UnixModeString(unixMode);
  return isFolder ? "drwxr-xr-x" : "-rw-r--r--";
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
  // ReadEntryData in archive_check.cpp recognises a nameless method by the "method " at the start,
  // so the two must change together.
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

// The date is the high half and the time the low half. A date of 23959 splits into 46, 12 and 23,
// which is 2026-12-23; a time of 44925 splits into 21, 59 and 29, which is 21:59:58, as seconds
// are stored halved.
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
  // The casts keep the values because a negative year has already been turned away above.
  const auto part = [](int value) { return static_cast<unsigned>(value); };
  return FormatTime(part(local->year), part(local->month), part(local->day), part(local->hour), part(local->minute),
                    part(local->second), iso);
}

namespace {

// The context handed to TakeEntry on each call. unreadLinks has to be in the archive's order,
// since NameLinkProblems goes through it once, alongside the entries.
struct ListingRun {
  ArchiveListing listing;
  bool sawPacked = false;
  bool sawOther = false;
  std::vector<std::uint32_t> unreadLinks;  // links whose target the listing could not give
};

// Why a link's target could not be read: its data read again, as test reads it.
std::string LinkProblem(velazip::ZipArchiveReader& archive, bool packed) {
  const velazip::ZipEntryInfo& info = archive.CurrentEntry();
  // Turns away a stated size above 4159 without decoding. Sizes from 4096 to 4159 get past this,
  // and the count of decoded bytes below decides.
  if (info.uncompressedSize > kLongestLinkTarget + 64) return "its data is longer than any link target";
  std::uint64_t size = 0;
  // Counts the bytes and keeps none. It stops at the piece that passes 4095, so a stated size that
  // is too small does not lead to decoding a long stream to its end.
  const DataReading reading = ReadEntryData(archive, info, packed, [&size](const std::uint8_t*, std::size_t bytes) {
    size += bytes;
    return size <= kLongestLinkTarget;
  });
  // Has to come before the problem is looked at: a reading stopped by the sink has an empty
  // problem and would get the last, vaguer answer.
  if (size > kLongestLinkTarget) return "its data is longer than any link target";
  if (!reading.problem.empty()) return reading.problem;
  return "its data is no link target";
}

// The problems of the links the listing gave no target for.
void NameLinkProblems(const std::string& archivePath, ListingRun& run) {
  velazip::ZipArchiveReader archive;
  // When the archive cannot be opened again, the links keep an empty linkProblem.
  if (run.unreadLinks.empty() || !archive.Open(PathToUtf16(archivePath))) return;
  const bool packed = run.listing.kind == ArchiveKind::Packed;
  size_t next = 0;
  for (velazip::ZipStatus at = archive.GoToFirstEntry(); at == velazip::ZipStatus::Ok && next < run.unreadLinks.size();
       at = archive.GoToNextEntry()) {
    // With unread links 2 and 5, entries 0 and 1 are passed over, 2 is handled and next moves on
    // to 5. An index out of order would be waited for in vain, and the links after it would get no
    // reason.
    if (archive.CurrentEntry().index != run.unreadLinks[next]) continue;
    run.listing.entries[run.unreadLinks[next++]].linkProblem = LinkProblem(archive, packed);
  }
}

std::string FromUtf16(const char16_t* text) { return text != nullptr ? Utf16ToPath(text) : std::string(); }

int32_t TakeEntry(void* context, const VelazipEntry* listed) {
  auto& run = *static_cast<ListingRun*>(context);
  ListedEntry entry;
  // Copied by length, so a zero byte within a stored name does not cut it short.
  entry.name.assign(listed->nameBytes, listed->nameLength);
  entry.isFolder = listed->kind == VELAZIP_ENTRY_FOLDER;
  entry.isLink = listed->kind == VELAZIP_ENTRY_LINK;
  if (entry.isLink && listed->linkTarget != nullptr) entry.linkTarget = FromUtf16(listed->linkTarget);
  // A null target marks the link for the second pass; its linkTarget stays unset, unlike that of a
  // link whose target is empty text.
  if (entry.isLink && listed->linkTarget == nullptr) run.unreadLinks.push_back(listed->index);
  entry.mode = ModeString(listed->unixMode, entry.isFolder);
  entry.size = listed->size;
  entry.packedSize = listed->compressedSize;
  entry.modifiedUtc = listed->modified;
  entry.method = listed->method;
  entry.encrypted = listed->encrypted != 0;
  // Folders have no say, so packed files beside folders still make a packed archive and not a
  // mixed one.
  if (!entry.isFolder) (listed->packed != 0 ? run.sawPacked : run.sawOther) = true;
  run.listing.entries.push_back(std::move(entry));
  return 0;
}

}  // namespace

std::optional<ArchiveListing> ListArchive(const std::string& archivePath) {
  ListingRun run;
  // Lives until the function returns, so it spans the second pass over the links as well as the
  // listing call.
  const LibraryErrorsUnshown unshown;
  // A damaged directory is listed as far as it can be read, then fails.
  if (velazipListArchive(PathToUtf16(archivePath).c_str(), VELAZIP_MODE_DETECT, TakeEntry, &run) != 0) {
    // A failure before any entry arrived gives nothing at all; after at least one, the entries are
    // kept and marked as truncated.
    if (run.listing.entries.empty()) return std::nullopt;
    run.listing.truncated = true;
  }
  ArchiveListing& listing = run.listing;
  if (listing.entries.empty()) {
    listing.kind = ArchiveKind::Empty;
  } else if (run.sawPacked) {
    listing.kind = run.sawOther ? ArchiveKind::Mixed : ArchiveKind::Packed;
  } else {
    // Neither flag is set although there are entries, so all of them are folders.
    listing.kind = run.sawOther ? ArchiveKind::Plain : ArchiveKind::FoldersOnly;
  }
  // Comes after the kind is settled, because the kind decides whether link data is decoded as
  // packed.
  NameLinkProblems(archivePath, run);
  // The listing is a member of run, so without the move the return would copy all entries.
  return std::move(run.listing);
}

}  // namespace velazip_cli
