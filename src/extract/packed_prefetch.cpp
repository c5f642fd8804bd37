/*
 * Splits the stored file entries of an archive by stored size: the small ones become decoding jobs
 * for worker threads, the large ones a sorted list that can be searched by offset. Each job opens
 * its own reader, decodes into a buffer paid for from the shared budget_ and may write the file as
 * well. A job that gives nothing leaves its entry to be decoded in turn, while a decoding that
 * failed on the data is handed over with its ending.
 */
#include "extract/packed_prefetch.h"

#include <algorithm>

#include "container/entry_data_reader.h"
#include "container/packed_entry.h"
#include "container/zip_format.h"
#include "extract/data_path_limits.h"

namespace velazip::Vela {
namespace {

bool IsStoredFileEntry(const ZipEntryInfo& entry) { return IsPlainFileEntry(entry) && entry.method == kMethodStored; }

// A stream decodes to about as much as it holds at the least: an entry whose
// stored bytes exceed what is decoded in memory is decoded piece by piece.
bool IsLarge(const PrefetchCandidate& candidate) { return candidate.storedSize > kMostDecodedInMemory; }

// Takes its own copy of the list, as LargeOnes does, because both filter the same candidates.
// Erasing keeps the order of what remains.
std::vector<PrefetchCandidate> SmallOnes(std::vector<PrefetchCandidate> candidates) {
  std::erase_if(candidates, IsLarge);
  return candidates;
}

std::vector<PrefetchCandidate> LargeOnes(std::vector<PrefetchCandidate> candidates) {
  std::erase_if(candidates, [](const PrefetchCandidate& candidate) { return !IsLarge(candidate); });
  return candidates;
}

}  // namespace

// The directory is copied into the call, not moved: the listing in the same argument list still
// reads it, and the order in which arguments are evaluated is not fixed.
PackedPrefetch::PackedPrefetch(std::shared_ptr<const ZipDirectory> directory, const Settings& settings,
                               uint64_t firstOffset, const FilesAhead* filesAhead)
    : PackedPrefetch(directory, settings, ListPrefetchCandidates(*directory, IsStoredFileEntry, firstOffset),
                     filesAhead) {}

PackedPrefetch::PackedPrefetch(std::shared_ptr<const ZipDirectory> directory, const Settings& settings,
                               const std::vector<PrefetchCandidate>& candidates, const FilesAhead* filesAhead)
    : directory_(std::move(directory)),
      largeEntries_(LargeOnes(candidates)),
      filesAhead_(filesAhead != nullptr ? std::optional<FilesAhead>(*filesAhead) : std::nullopt),
      budget_(std::min(kDecodedBytesAhead, settings.memory->limit()), *settings.memory),
      ahead_(SmallOnes(candidates), kStoredBytesAhead, kMostBatchesAhead, settings.workers,
             [this](const PrefetchCandidate& candidate) { return Decode(candidate); }) {}

std::optional<PrefetchCandidate> PackedPrefetch::NextLargeEntry(uint64_t centralOffset) const {
  // The search relies on ascending central offsets. With large entries at 100 and 300, an offset
  // of 200 or 300 finds the one at 300, and 301 finds nothing.
  const auto found = std::lower_bound(
      largeEntries_.begin(), largeEntries_.end(), centralOffset,
      [](const PrefetchCandidate& candidate, uint64_t offset) { return candidate.centralOffset < offset; });
  if (found == largeEntries_.end()) return std::nullopt;
  return *found;
}

std::optional<DecodedEntry> PackedPrefetch::Decode(const PrefetchCandidate& candidate) {
  EntryDataReader reader;
  if (reader.Open(directory_, *candidate.entry) != ZipStatus::Ok) return std::nullopt;
  // An entry without the packed signature is refused in turn, with its line.
  if (!IsSizeTextField(reader.LocalExtraField())) return std::nullopt;
  DirectPackedSource source(reader);
  // The empty report makes DecodePackedEntry record the block counts, since a worker must not
  // report progress before the entry's turn comes.
  DecodedEntry decoded = DecodePackedEntry(source, reader.statedSize(), {}, &budget_, kMostDecodedInMemory);
  // Larger than the size text said, it is decoded again in turn.
  if (decoded.ending == DecodedEntry::Ending::Deferred || decoded.ending == DecodedEntry::Ending::TooLargeForMemory) {
    return std::nullopt;
  }
  // A mismatch does not discard the entry: it is handed over with the flag set and its buffer
  // kept, but no file is written ahead for it.
  if (decoded.ending == DecodedEntry::Ending::Decoded) decoded.crcMismatch = reader.Close() == ZipStatus::CrcMismatch;
  if (filesAhead_ && decoded.ending == DecodedEntry::Ending::Decoded && !decoded.crcMismatch) {
    decoded.written = WriteFileAhead(*filesAhead_, *candidate.entry, decoded.buffer.get(), decoded.size);
    // Once the file is written the buffer's share goes back to the budget for other jobs. If it
    // could not be written, the buffer stays and the data is written from it later.
    if (decoded.written.IsReady()) {
      decoded.buffer.reset();
      decoded.share = BudgetShare();
    }
  }
  return decoded;
}

}  // namespace velazip::Vela
