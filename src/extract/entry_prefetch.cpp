/*
 * Picks the entries that may be read ahead, in one pass over the archive's table from a given
 * central offset on.
 */
#include "extract/entry_prefetch.h"

#include <algorithm>

#include "container/zip_format.h"

namespace velazip {

bool IsPlainFileEntry(const ZipEntryInfo& entry) { return entry.kind == EntryKind::File && !IsEncryptedEntry(entry); }

std::vector<PrefetchCandidate> ListPrefetchCandidates(const ZipDirectory& directory,
                                                      const std::function<bool(const ZipEntryInfo&)>& wanted,
                                                      uint64_t firstOffset) {
  std::vector<PrefetchCandidate> candidates;
  const std::vector<ZipEntryInfo>& entries = directory.entries();
  // The rows lie in central directory order, so their offsets rise.
  auto first =
      std::lower_bound(entries.begin(), entries.end(), firstOffset,
                       [](const ZipEntryInfo& entry, uint64_t offset) { return entry.centralOffset < offset; });
  // An offset past the last row's leaves nothing to walk, and the list comes back empty.
  for (auto row = first; row != entries.end(); ++row) {
    // The candidate keeps a pointer to the row, not a copy, so it is good only while the table's
    // rows stay where they are.
    if (wanted(*row) && !row->overlaps) candidates.push_back({row->centralOffset, row->compressedSize, &*row});
  }
  return candidates;
}

}  // namespace velazip
