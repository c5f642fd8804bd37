// Decodes the file entries of a packed archive on worker threads ahead of the
// extraction, which takes each result when it reaches that entry. Workers
// read the stored bytes with their own handle on the archive. Only small
// entries (kMostDecodedInMemory) are decoded ahead; their buffers wait within
// a memory budget, and an entry that is larger, whose buffer does not fit or
// that a worker could not read is decoded in turn as without prefetching.
// Nothing here reports progress or logs: the data step does both, in archive
// order, on the caller's thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "extract/packed_entry_decoding.h"
#include "util/memory_budget.h"
#include "util/run_ahead_window.h"
#include "util/work_ahead_pool.h"

namespace velazip::Vela {

class PackedPrefetch {
 public:
  // Lists the archive's stored file entries through a second reading of its
  // central directory; an archive that cannot be listed prefetches nothing.
  explicit PackedPrefetch(const std::u16string& archivePath);
  ~PackedPrefetch();
  PackedPrefetch(const PackedPrefetch&) = delete;
  PackedPrefetch& operator=(const PackedPrefetch&) = delete;

  // The decoding of the entry whose central record is at centralOffset, when
  // it was prefetched; entries before it that were never taken are dropped.
  std::optional<DecodedEntry> Take(uint64_t centralOffset);

 private:
  struct Candidate {
    uint64_t centralOffset;
    uint64_t storedSize;
  };
  using Pool = WorkAheadPool<std::optional<DecodedEntry>>;
  struct Submitted {
    Pool::Ticket ticket;
    uint64_t storedSize;
  };

  void SubmitAhead();

  // Constant once made; the jobs read it.
  const std::u16string archivePath_;
  // The caller's thread only.
  std::vector<Candidate> candidates_;  // in central directory order
  size_t next_ = 0;                    // the first candidate not yet submitted
  RunAheadWindow window_;              // the submitted, untaken ones and their stored bytes
  // Shared with the jobs, which take their buffers' shares of it; atomic inside.
  MemoryBudget budget_;
  // Guarded by its own mutex; its workers stop before the budget goes.
  Pool pool_;
  // The caller's thread only. After the pool, so that every ticket is gone
  // before the pool is.
  std::map<uint64_t, Submitted> submitted_;  // by central offset
};

}  // namespace velazip::Vela
