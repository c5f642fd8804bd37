// A first velazipListArchive over the container's reader: each entry's name
// resolved by extraction's own rules, its kind, method, sizes, time and mode.
// It tells packed entries by the archive's kind as a whole, reads no link
// target (linkTarget stays null) and takes an entry without a UTC time's
// MS-DOS date as UTC.
#include <string>

#include "container/archive_kind.h"
#include "container/entry_names.h"
#include "container/packed_entry.h"
#include "container/zip_reader.h"
#include "extract/entry_target.h"
#include "report/logging.h"
#include "report/messages.h"
#include "velazip/velazip.h"

namespace velazip {
namespace {

constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixLink = 0120000;

int64_t DosDateAsUtc(uint32_t dosDateTime) {
  const int64_t date = dosDateTime >> 16;
  const int64_t year = 1980 + (date >> 9), month = (date >> 5) & 0xF, day = date & 0x1F;
  // Days from 1970-01-01 to the date (proleptic Gregorian, as in std::chrono).
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = y / 400;
  const int64_t yearOfEra = y - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t days = era * 146097 + yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear - 719468;
  const uint32_t time = dosDateTime & 0xFFFF;
  return days * 86400 + (time >> 11) * 3600 + ((time >> 5) & 0x3F) * 60 + (time & 0x1F) * 2;
}

uint64_t StatedPackedSize(ZipArchiveReader& archive) {
  if (archive.OpenCurrentEntry() != ZipStatus::Ok) return 0;
  std::string field;
  const bool read = archive.ReadLocalExtraField(field) == ZipStatus::Ok;
  archive.CloseCurrentEntry();
  return read ? ParseSizeExtraField(field).value_or(0) : 0;
}

int32_t ListArchive(const char16_t* archivePath, int32_t mode, VelazipEntryCallback callback, void* context) {
  if (archivePath == nullptr || callback == nullptr) return 1;
  if (mode != VELAZIP_MODE_PLAIN && mode != VELAZIP_MODE_PACKED && mode != VELAZIP_MODE_DETECT) return 1;
  const std::u16string path(archivePath);
  const bool packedArchive =
      mode == VELAZIP_MODE_PACKED || (mode == VELAZIP_MODE_DETECT && DetectArchiveKind(path) == ArchiveKind::Packed);
  ZipArchiveReader archive;
  uint64_t count = 0;
  if (!archive.Open(path) || !archive.EntryCount(count)) {
    LogMessage(LogRoute::Utils, kLevelError, u"UnzipHandler", messages::kOpenArchiveFailed, path);
    return 1;
  }
  if (!archive.HasEntries()) return 0;
  uint32_t index = 0;
  ZipStatus at = archive.GoToFirstEntry();
  for (; at == ZipStatus::Ok; at = archive.GoToNextEntry(), ++index) {
    ZipEntryInfo info;
    if (!archive.CurrentEntryInfo(info)) {
      at = ZipStatus::BadArchive;
      break;
    }
    EntryTarget target;
    const bool resolved = PlanEntryTarget(u"", info, target) == TargetRefusal::None;
    std::u16string relative = target.path;
    if (!relative.empty() && relative.back() == u'/') relative.pop_back();
    const bool unixHost = (info.versionMadeBy >> 8) == kHostUnix;
    const uint32_t unixMode = unixHost ? info.externalAttributes >> 16 : 0;

    VelazipEntry entry{};
    entry.index = index;
    entry.nameBytes = info.name.data();
    entry.nameLength = static_cast<uint32_t>(info.name.size());
    entry.path = resolved ? relative.c_str() : nullptr;
    entry.kind = target.isDirectory                        ? VELAZIP_ENTRY_FOLDER
                 : (unixMode & kUnixTypeMask) == kUnixLink ? VELAZIP_ENTRY_LINK
                                                           : VELAZIP_ENTRY_FILE;
    entry.method = static_cast<uint16_t>(info.method);
    entry.encrypted = IsEncryptedEntry(info) ? 1 : 0;
    entry.packed = packedArchive && entry.kind == VELAZIP_ENTRY_FILE ? 1 : 0;
    entry.compressedSize = info.compressedSize;
    entry.size = entry.packed ? StatedPackedSize(archive) : info.uncompressedSize;
    entry.crc32 = info.crc32;
    entry.modified = info.modifiedUtc ? *info.modifiedUtc : DosDateAsUtc(info.dosDateTime);
    entry.unixMode = unixMode;
    if (callback(context, &entry) != 0) return 0;
  }
  if (at != ZipStatus::EndOfEntries) {
    LogMessage(LogRoute::Utils, kLevelError, u"UnzipHandler", messages::kNextEntryFailed);
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace velazip

extern "C" VELAZIP_API int32_t velazipListArchive(const char16_t* archive, int32_t mode, VelazipEntryCallback callback,
                                                  void* context) {
  try {
    return velazip::ListArchive(archive, mode, callback, context);
  } catch (...) {
    return 1;
  }
}
