// Inflates the file entries of a plain archive on worker threads ahead of the
// extraction (EntryPrefetch), which takes each result when it reaches that
// entry. Workers read an entry's stored bytes whole through an EntryDataReader
// of their own, by position from the table's one descriptor, and inflate
// them whole into a buffer (codec::WholeInflater),
// which waits within a memory budget; entries of the other methods the
// reader decodes (bzip2, LZMA, ...) stream through its decoder into the
// buffer. Only entries of at most kMostInflatedInMemory bytes are taken
// ahead, and only a flawless one is handed over: a stream that is broken,
// decodes to another size than stated or whose CRC-32 disagrees, like an
// entry whose buffers do not fit, is read in turn as without prefetching,
// which finds and tells what is wrong with it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "extract/entry_output.h"
#include "extract/entry_prefetch.h"
#include "util/memory_budget.h"
#include "util/settings.h"

namespace velazip {

// An entry's data, whole and checked against its stated size and CRC-32.
struct InflatedEntry {
  std::unique_ptr<uint8_t[]> buffer;
  uint64_t size = 0;
  BudgetShare share;  // the budget the buffer holds
  // Its file, when a worker wrote it ahead; the buffer is then gone.
  platform::FileWrittenAhead written;
};

class PlainPrefetch {
 public:
  // Takes the archive's readable file entries from its table, from the one
  // whose central record is at firstOffset on.
  // With filesAhead, workers also write each entry's file ahead.
  PlainPrefetch(std::shared_ptr<const ZipDirectory> directory, const Settings& settings, uint64_t firstOffset,
                const FilesAhead* filesAhead);
  PlainPrefetch(const PlainPrefetch&) = delete;
  PlainPrefetch& operator=(const PlainPrefetch&) = delete;

  // The data of the entry whose central record is at centralOffset, when it
  // was inflated ahead; entries before it that were never taken are dropped.
  std::optional<InflatedEntry> Take(uint64_t centralOffset) { return ahead_.Take(centralOffset); }

  // Whether this prefetch takes the entry whole: one of at most
  // kMostInflatedInMemory bytes (or less, under a smaller memory budget).
  bool TakesWhole(const ZipEntryInfo& entry) const;

 private:
  std::optional<InflatedEntry> Inflate(const PrefetchCandidate& candidate);

  // Constant once made; the jobs read them.
  const std::shared_ptr<const ZipDirectory> directory_;
  const uint64_t budgetLimit_;
  const uint64_t largestInMemory_;
  const std::optional<FilesAhead> filesAhead_;
  // Shared with the jobs; atomic inside, and within the call's budget.
  // Before the run-ahead, whose workers stop before it goes.
  MemoryBudget budget_;
  EntryPrefetch<InflatedEntry> ahead_;
};

}  // namespace velazip
