#include "extract/entry_prefetch.h"

#include "container/entry_names.h"
#include "container/zip_format.h"

namespace velazip {

bool IsPlainFileEntry(const ZipEntryInfo& entry) {
  return !IsFolderEntryName(entry.name, entry.versionMadeBy) && !IsEncryptedEntry(entry);
}

PrefetchListing ListPrefetchCandidates(const std::u16string& archivePath,
                                       const std::function<bool(const ZipEntryInfo&)>& wanted, uint64_t firstOffset,
                                       size_t mostRecords) {
  PrefetchListing listing;
  ZipArchiveReader reader;
  if (!reader.Open(archivePath)) return listing;
  ZipStatus step = firstOffset == 0 ? reader.GoToFirstEntry() : reader.GoToEntryAt(firstOffset);
  for (size_t looked = 0; step == ZipStatus::Ok; step = reader.GoToNextEntry()) {
    if (looked++ == mostRecords) {
      listing.toTheEnd = false;
      break;
    }
    listing.lastOffset = reader.CurrentEntryOffset();
    ZipEntryInfo entry;
    if (!reader.CurrentEntryInfo(entry)) break;
    if (wanted(entry) && !reader.CurrentEntryOverlaps()) {
      listing.candidates.push_back({reader.CurrentEntryOffset(), entry.compressedSize, reader.CurrentEntryPlace()});
    }
  }
  return listing;
}

}  // namespace velazip
