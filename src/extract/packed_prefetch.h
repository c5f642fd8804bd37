// Decodes the file entries of a packed archive on worker threads ahead of the
// extraction, which takes each result when it reaches that entry. Workers
// read the stored bytes with their own handle on the archive; the decoded
// buffers wait within a memory budget, and an entry whose buffer does not
// fit (or that a worker could not read) is decoded in turn as without
// prefetching. Nothing here reports progress or logs: the data step does
// both, in archive order, on the caller's thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "extract/packed_entry_decoding.h"
#include "util/memory_budget.h"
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

  void SubmitAhead();

  std::u16string archivePath_;
  std::vector<Candidate> candidates_;  // in central directory order
  size_t next_ = 0;                    // the first candidate not yet submitted
  uint64_t storedAhead_ = 0;           // stored bytes of the submitted, untaken ones
  MemoryBudget budget_;
  std::map<uint64_t, std::pair<Pool::Ticket, uint64_t>> submitted_;  // by central offset: ticket, stored size
  Pool pool_;  // last: its workers stop before the budget goes
};

}  // namespace velazip::Vela
