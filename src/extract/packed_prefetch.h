// Decodes the file entries of a packed archive on worker threads ahead of the
// extraction (EntryPrefetch), which takes each result when it reaches that
// entry. Workers read the stored bytes through an EntryDataReader of their
// own, by position from the table's one descriptor.
// Only small entries (kMostDecodedInMemory) are decoded ahead; their buffers
// wait within a memory budget, and an entry that is larger, whose buffer does
// not fit or that a worker could not read is decoded in turn as without
// prefetching. Entries whose stored bytes alone exceed that bound are left
// out and named by NextLargeEntry, for decoding piece by piece ahead.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extract/entry_output.h"
#include "extract/entry_prefetch.h"
#include "extract/packed_entry_decoding.h"
#include "util/memory_budget.h"
#include "util/settings.h"

namespace velazip::Vela {

class PackedPrefetch {
 public:
  // Takes the archive's stored file entries from its table, from the one
  // whose central record is at firstOffset on.
  // With filesAhead, workers also write each entry's file ahead.
  PackedPrefetch(std::shared_ptr<const ZipDirectory> directory, const Settings& settings, uint64_t firstOffset,
                 const FilesAhead* filesAhead);
  PackedPrefetch(const PackedPrefetch&) = delete;
  PackedPrefetch& operator=(const PackedPrefetch&) = delete;

  // The decoding of the entry whose central record is at centralOffset, when
  // it was prefetched; entries before it that were never taken are dropped.
  std::optional<DecodedEntry> Take(uint64_t centralOffset) { return ahead_.Take(centralOffset); }
  // The first large entry whose central record is at or after centralOffset.
  std::optional<PrefetchCandidate> NextLargeEntry(uint64_t centralOffset) const;

 private:
  PackedPrefetch(std::shared_ptr<const ZipDirectory> directory, const Settings& settings,
                 const std::vector<PrefetchCandidate>& candidates, const FilesAhead* filesAhead);
  std::optional<DecodedEntry> Decode(const PrefetchCandidate& candidate);

  // Constant once made; the jobs read it.
  const std::shared_ptr<const ZipDirectory> directory_;
  std::vector<PrefetchCandidate> largeEntries_;  // in central directory order
  std::optional<FilesAhead> filesAhead_;
  // Shared with the jobs, which take their buffers' shares of it; atomic
  // inside, and within the call's budget. Before the run-ahead, whose workers stop before it goes.
  MemoryBudget budget_;
  EntryPrefetch<DecodedEntry> ahead_;
};

}  // namespace velazip::Vela
