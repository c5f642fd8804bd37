// Jobs run for an archive's file entries ahead of the extraction, which takes
// each result when it reaches that entry: the run-ahead both readers share
// (PackedPrefetch decodes, PlainPrefetch inflates). The candidates are listed
// once, in central directory order, and submitted in batches; another batch
// is submitted only while those submitted and not yet taken are within a
// RunAheadWindow of stored bytes and count, and the next one the extraction
// takes has always been submitted.
// Entries the extraction passes by (refused, skipped) are dropped with their
// jobs. A job gives nothing when the entry is to be read in turn instead.
// Nothing here reports progress or logs: the data step does both, in archive
// order, on the caller's thread.
//
// Who runs what on which thread while an archive is unpacked, how far the
// prefetches run ahead and what guards what: docs/design.md, "Threads".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "container/zip_reader.h"
#include "util/run_ahead_window.h"
#include "util/work_ahead_pool.h"

namespace velazip {

struct PrefetchCandidate {
  uint64_t centralOffset;     // where the entry's central record begins
  uint64_t storedSize;        // its stored (compressed) bytes
  const ZipEntryInfo* entry;  // its row of the archive's table
};

// The archive's file entries that wanted accepts, from the table the
// extraction reads, from the one whose central record is at firstOffset on
// (a resumed extraction lists nothing of the entries it passes by). An entry
// whose bytes meet another's is never one: it is refused when the extraction
// reaches it, and nothing of it is read ahead.
std::vector<PrefetchCandidate> ListPrefetchCandidates(const ZipDirectory& directory,
                                                      const std::function<bool(const ZipEntryInfo&)>& wanted,
                                                      uint64_t firstOffset = 0);

// True for a file entry (not a folder, not a link) that is not encrypted.
bool IsPlainFileEntry(const ZipEntryInfo& entry);

template <typename Result>
class EntryPrefetch {
 public:
  // Runs on a worker (or on the caller's thread when no worker has started
  // it by the time it is taken); it must not touch anything of the caller's.
  using Job = std::function<std::optional<Result>(const PrefetchCandidate&)>;

  // Small entries go to the workers in runs of consecutive candidates
  // (batches), so that a worker's wake-up and the hand-over are paid once
  // for many of them. The window counts batches and their stored bytes.
  EntryPrefetch(const std::vector<PrefetchCandidate>& candidates, uint64_t storedBytesAhead, size_t batchesAhead,
                unsigned workers, Job job)
      : job_(std::move(job)),
        batches_(MakeBatches(candidates)),
        window_(storedBytesAhead, batchesAhead, kFirstBatchesAhead),
        pool_(batches_.empty() ? 0 : workers) {}
  ~EntryPrefetch() {
    Stop();
    std::vector<typename Pool::Ticket> tickets;
    tickets.reserve(submitted_.size());
    for (auto& [offset, submitted] : submitted_) tickets.push_back(std::move(submitted.ticket));
    Pool::DiscardAll(tickets);
  }
  EntryPrefetch(const EntryPrefetch&) = delete;
  EntryPrefetch& operator=(const EntryPrefetch&) = delete;

  // Ends the run-ahead without waiting, as the prefetch's end begins:
  // running batches end after the entry they are at, and those no worker
  // has started never start. Entries taken afterwards are read in turn.
  void Stop() {
    stopping_.store(true, std::memory_order_relaxed);
    pool_.DropQueued();
    next_ = batches_.size();
  }

  // The result for the entry whose central record is at centralOffset, when
  // it was a candidate and its job gave one; entries before it that were
  // never taken are dropped.
  std::optional<Result> Take(uint64_t centralOffset) {
    if (!taken_.empty() && taken_.back().centralOffset < centralOffset) taken_.clear();
    if (taken_.empty()) CollectBatchOf(centralOffset);
    for (Taken& entry : taken_) {
      if (entry.centralOffset == centralOffset) return std::exchange(entry.result, std::nullopt);
    }
    return std::nullopt;
  }

 private:
  struct Batch {
    std::vector<PrefetchCandidate> members;  // consecutive candidates
    uint64_t storedSize = 0;                 // theirs in all
  };
  struct Taken {
    uint64_t centralOffset;
    std::optional<Result> result;
  };
  using Pool = WorkAheadPool<std::vector<Taken>>;
  struct Submitted {
    typename Pool::Ticket ticket;
    uint64_t storedSize;
    uint64_t lastOffset;  // of its last member
  };

  // The window opens at two batches and grows by one with each batch taken,
  // so that an extraction that ends soon after its first entry (a call
  // resumed shortly before the next damaged entry) decodes little it does
  // not write.
  static constexpr size_t kFirstBatchesAhead = 2;
  static constexpr size_t kMostInBatch = 16;
  static constexpr uint64_t kMostStoredInBatch = uint64_t{1} << 20;

  static std::vector<Batch> MakeBatches(const std::vector<PrefetchCandidate>& candidates) {
    std::vector<Batch> batches;
    for (const PrefetchCandidate& candidate : candidates) {
      if (batches.empty() || batches.back().members.size() >= kMostInBatch ||
          batches.back().storedSize + candidate.storedSize > kMostStoredInBatch) {
        batches.emplace_back();
      }
      batches.back().members.push_back(candidate);
      batches.back().storedSize += candidate.storedSize;
    }
    return batches;
  }

  // Takes up the batch that holds centralOffset, if one does; the batches
  // before it are passed by.
  void CollectBatchOf(uint64_t centralOffset) {
    while (!submitted_.empty() && submitted_.begin()->second.lastOffset < centralOffset) {
      window_.Finished(submitted_.begin()->second.storedSize);
      submitted_.erase(submitted_.begin());
    }
    while (next_ < batches_.size() && batches_[next_].members.back().centralOffset < centralOffset) ++next_;
    SubmitAhead();
    if (submitted_.empty() || submitted_.begin()->first > centralOffset) return;
    const auto found = submitted_.begin();
    typename Pool::Ticket ticket = std::move(found->second.ticket);
    window_.Finished(found->second.storedSize);
    submitted_.erase(found);
    taken_ = ticket.Collect();
    window_.Widen();
    SubmitAhead();
  }

  void SubmitAhead() {
    while (next_ < batches_.size() && window_.MayStart()) {
      const Batch& batch = batches_[next_++];
      typename Pool::Ticket ticket = pool_.Submit([this, &batch] {
        std::vector<Taken> results;
        results.reserve(batch.members.size());
        for (const PrefetchCandidate& member : batch.members) {
          if (stopping_.load(std::memory_order_relaxed)) break;
          results.push_back({member.centralOffset, job_(member)});
        }
        return results;
      });
      submitted_.emplace(batch.members.front().centralOffset,
                         Submitted{std::move(ticket), batch.storedSize, batch.members.back().centralOffset});
      window_.Started(batch.storedSize);
    }
  }

  // Constant once made; the jobs read them.
  const Job job_;
  const std::vector<Batch> batches_;   // in central directory order
  std::atomic<bool> stopping_{false};  // set once, by Stop
  // The caller's thread only.
  size_t next_ = 0;        // the first batch not yet submitted
  RunAheadWindow window_;  // the submitted, untaken batches and their stored bytes
  // Guarded by its own mutex.
  Pool pool_;
  // The caller's thread only. After the pool, so that every ticket is gone
  // before the pool is.
  std::map<uint64_t, Submitted> submitted_;  // by their first member's central offset
  std::vector<Taken> taken_;                 // the batch taken up last, until the extraction passes it
};

}  // namespace velazip
