/*
 * Walks the central directory through a reader of its own and lists, in directory order, where the
 * entries a caller's predicate accepts lie.
 */
#include "extract/entry_prefetch.h"

#include "container/entry_names.h"
#include "container/zip_format.h"

namespace velazip {

bool IsPlainFileEntry(const ZipEntryInfo& entry) {
  return !IsFolderEntryName(entry.name, entry.versionMadeBy) && !IsEncryptedEntry(entry);
}

std::vector<PrefetchCandidate> ListPrefetchCandidates(const std::u16string& archivePath,
                                                      const std::function<bool(const ZipEntryInfo&)>& wanted) {
  std::vector<PrefetchCandidate> candidates;
  ZipArchiveReader reader;
  if (!reader.Open(archivePath)) return candidates;
  // A damaged record ends the walk just as the last entry does, so the list may be partial.
  for (ZipStatus step = reader.GoToFirstEntry(); step == ZipStatus::Ok; step = reader.GoToNextEntry()) {
    ZipEntryInfo entry;
    if (!reader.CurrentEntryInfo(entry)) break;
    // Overlap is tested only for wanted entries.
    if (wanted(entry) && !reader.CurrentEntryOverlaps()) {
      candidates.push_back({reader.CurrentEntryOffset(), entry.compressedSize, reader.CurrentEntryPlace()});
    }
  }
  return candidates;
}

}  // namespace velazip
