#include "container/archive_kind.h"

#include "codec/lzma2_dictionary.h"
#include "container/entry_names.h"
#include "container/zip_format.h"
#include "container/zip_reader.h"

namespace velazip {
namespace {

enum class EntryLook { Folder, Packed, NotPacked, Unreadable };

// Reads the first bytes of a stored entry's data.
EntryLook LookAtStoredData(ZipArchiveReader& archive, uint64_t storedSize) {
  if (archive.OpenCurrentEntry() != ZipStatus::Ok) return EntryLook::Unreadable;
  unsigned char first[kPackedDataLookBytes] = {};
  size_t read = 0;
  size_t got = 0;
  ZipStatus status = ZipStatus::Ok;
  // A read may give fewer bytes than asked for before the end.
  while (read < sizeof first &&
         (status = archive.ReadCurrentEntry(first + read, static_cast<unsigned>(sizeof first - read), got)) ==
             ZipStatus::Ok &&
         got > 0) {
    read += got;
  }
  archive.CloseCurrentEntry();  // only a fully read entry has its CRC checked
  if (status != ZipStatus::Ok) return EntryLook::Unreadable;
  return LooksLikePackedData(first, read, storedSize) ? EntryLook::Packed : EntryLook::NotPacked;
}

EntryLook LookAtCurrentEntry(ZipArchiveReader& archive) {
  ZipEntryInfo info;
  if (!archive.CurrentEntryInfo(info)) return EntryLook::Unreadable;
  if (IsFolderEntryName(info.name, info.versionMadeBy)) return EntryLook::Folder;
  if (info.method != kMethodStored || (info.flags & kZipFlagEncrypted) != 0) return EntryLook::NotPacked;
  return LookAtStoredData(archive, info.compressedSize);
}

}  // namespace

bool LooksLikePackedData(const unsigned char* data, size_t size, uint64_t storedSize) {
  if (size < 2 || data[0] > codec::kLargestDictionaryProperty) return false;
  const unsigned control = data[1];
  if (control == 0x00) return storedSize == 2;  // an empty file: the end byte alone
  // The first chunk's header, its data and the end byte after it must fit.
  if (control == 0x01) {
    if (size < 4) return false;
    const uint64_t chunk = (uint64_t{data[2]} << 8 | data[3]) + 1;
    return 1 + 3 + chunk + 1 <= storedSize;
  }
  if (control < 0xE0 || size < kPackedDataLookBytes) return false;
  const uint64_t packed = (uint64_t{data[4]} << 8 | data[5]) + 1;
  // lc, lp and pb in one byte: (pb * 5 + lp) * 9 + lc, with lc + lp at most 4.
  const unsigned properties = data[6];
  const unsigned lc = properties % 9;
  const unsigned lp = properties / 9 % 5;
  return properties < 9 * 5 * 5 && lc + lp <= 4 && 1 + 6 + packed + 1 <= storedSize;
}

ArchiveKind DetectArchiveKind(const std::u16string& path) {
  ZipArchiveReader archive;
  uint64_t count = 0;
  if (!archive.Open(path) || !archive.EntryCount(count)) return ArchiveKind::Unreadable;
  if (!archive.HasEntries()) return ArchiveKind::Empty;

  bool sawPacked = false;
  bool sawOther = false;
  bool sawFolder = false;
  for (ZipStatus at = archive.GoToFirstEntry(); at == ZipStatus::Ok; at = archive.GoToNextEntry()) {
    const EntryLook look = LookAtCurrentEntry(archive);
    if (look == EntryLook::Unreadable) break;
    if (look == EntryLook::Packed) sawPacked = true;
    if (look == EntryLook::NotPacked) sawOther = true;
    if (look == EntryLook::Folder) sawFolder = true;
    if (sawPacked && sawOther) return ArchiveKind::Mixed;
  }
  if (sawPacked) return ArchiveKind::Packed;
  if (sawOther) return ArchiveKind::Plain;
  return sawFolder ? ArchiveKind::FoldersOnly : ArchiveKind::Unreadable;
}

}  // namespace velazip
