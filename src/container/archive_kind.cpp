/*
 * Sorts an archive by testing its file entries one after another, stopping once both kinds were
 * seen. Checks on the table's own fields come first, so an entry's data are opened only when it is
 * stored and not encrypted.
 */
#include "container/archive_kind.h"

#include "container/entry_data_reader.h"
#include "container/packed_entry.h"
#include "container/zip_format.h"

namespace velazip {

bool IsPackedEntry(const std::shared_ptr<const ZipDirectory>& directory, const ZipEntryInfo& entry,
                   std::string* sizeField) {
  if (entry.kind == EntryKind::Folder || entry.method != kMethodStored || IsEncryptedEntry(entry)) return false;
  EntryDataReader reader;
  if (reader.Open(directory, entry, 1) != ZipStatus::Ok) return false;
  // Filled before the signature test: a caller may get a field although the result is false, while
  // the earlier returns leave the string untouched.
  if (sizeField != nullptr) *sizeField = reader.LocalExtraField();
  return HasPackedSignature(reader.LocalExtraField(), reader.FirstStoredByte());
}

ArchiveKind KindOfArchive(const std::shared_ptr<const ZipDirectory>& directory) {
  if (!directory) return ArchiveKind::Unreadable;
  if (directory->entries().empty()) return ArchiveKind::Empty;
  bool sawPacked = false;
  bool sawOther = false;
  for (const ZipEntryInfo& entry : directory->entries()) {
    if (entry.kind == EntryKind::Folder) continue;
    if (IsPackedEntry(directory, entry)) {
      sawPacked = true;
    } else {
      // An entry whose data cannot be opened counts here too.
      sawOther = true;
    }
    if (sawPacked && sawOther) return ArchiveKind::Mixed;
  }
  if (sawPacked) return ArchiveKind::Packed;
  return sawOther ? ArchiveKind::Plain : ArchiveKind::FoldersOnly;
}

ArchiveKind DetectArchiveKind(const std::u16string& path) {
  std::string damage;
  return KindOfArchive(ZipDirectory::Open(path, damage));
}

}  // namespace velazip
