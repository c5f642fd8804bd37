#include "extract/entry_prefetch.h"

#include "container/zip_format.h"

namespace velazip {

bool IsPlainFileEntry(const ZipEntryInfo& entry) { return entry.kind == EntryKind::File && !IsEncryptedEntry(entry); }

std::vector<PrefetchCandidate> ListPrefetchCandidates(const ZipDirectory& directory,
                                                      const std::function<bool(const ZipEntryInfo&)>& wanted) {
  std::vector<PrefetchCandidate> candidates;
  for (const ZipEntryInfo& entry : directory.entries()) {
    if (wanted(entry) && !entry.overlaps) candidates.push_back({entry.centralOffset, entry.compressedSize, &entry});
  }
  return candidates;
}

}  // namespace velazip
