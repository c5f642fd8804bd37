#include "container/archive_kind.h"

#include <string_view>

#include "codec/lzma2_dictionary.h"
#include "container/packed_entry.h"
#include "container/zip_format.h"
#include "container/zip_reader.h"

namespace velazip {
namespace {

enum class EntryLook { Folder, Packed, NotPacked, Unreadable };

bool IsFolderEntryName(const std::string& name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// Digits and a NUL, as the packed writer begins the field; what follows the
// NUL (the Zip64 block minizip adds to a large entry) is not read, as the
// packed reader does not read it either. The lenient reading of
// ParseSizeExtraField alone would also take other writers' tagged fields.
bool IsSizeExtraField(std::string_view field) {
  const size_t nul = field.find('\0');
  if (nul == 0 || nul == std::string_view::npos) return false;
  for (const char c : field.substr(0, nul)) {
    if (c < '0' || c > '9') return false;
  }
  return ParseSizeExtraField(field).has_value();
}

// Reads the local extra field and the first byte of a stored entry's data.
EntryLook LookAtStoredData(ZipArchiveReader& archive) {
  if (archive.OpenCurrentEntry() != ZipStatus::Ok) return EntryLook::Unreadable;
  std::string field;
  unsigned char first = 0;
  size_t read = 0;
  const bool readable =
      archive.ReadLocalExtraField(field) == ZipStatus::Ok && archive.ReadCurrentEntry(&first, 1, read) == ZipStatus::Ok;
  archive.CloseCurrentEntry();  // only a fully read entry has its CRC checked
  if (!readable) return EntryLook::Unreadable;
  const bool packed = IsSizeExtraField(field) && read == 1 && first <= codec::kLargestDictionaryProperty;
  return packed ? EntryLook::Packed : EntryLook::NotPacked;
}

EntryLook LookAtCurrentEntry(ZipArchiveReader& archive) {
  ZipEntryInfo info;
  if (!archive.CurrentEntryInfo(info)) return EntryLook::Unreadable;
  if (IsFolderEntryName(info.name)) return EntryLook::Folder;
  if (info.method != kMethodStored || (info.flags & kZipFlagEncrypted) != 0) return EntryLook::NotPacked;
  return LookAtStoredData(archive);
}

}  // namespace

ArchiveKind DetectArchiveKind(const std::u16string& path) {
  ZipArchiveReader archive;
  uint64_t count = 0;
  if (!archive.Open(path) || !archive.EntryCount(count)) return ArchiveKind::Unreadable;
  if (count == 0) return ArchiveKind::Empty;

  bool sawPacked = false;
  bool sawFolder = false;
  for (ZipStatus at = archive.GoToFirstEntry(); at == ZipStatus::Ok; at = archive.GoToNextEntry()) {
    const EntryLook look = LookAtCurrentEntry(archive);
    if (look == EntryLook::NotPacked) return ArchiveKind::Plain;
    if (look == EntryLook::Unreadable) break;
    (look == EntryLook::Packed ? sawPacked : sawFolder) = true;
  }
  if (sawPacked) return ArchiveKind::Packed;
  return sawFolder ? ArchiveKind::FoldersOnly : ArchiveKind::Unreadable;
}

}  // namespace velazip
