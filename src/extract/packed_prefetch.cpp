#include "extract/packed_prefetch.h"

#include <algorithm>

#include "container/direct_entry_reader.h"
#include "container/zip_format.h"
#include "extract/data_path_limits.h"

namespace velazip::Vela {
namespace {

bool IsStoredFileEntry(const ZipEntryInfo& entry) { return IsPlainFileEntry(entry) && entry.method == kMethodStored; }

// A stream decodes to about as much as it holds at the least: an entry whose
// stored bytes exceed what is decoded in memory is decoded piece by piece.
bool IsLarge(const PrefetchCandidate& candidate) { return candidate.storedSize > kMostDecodedInMemory; }

std::vector<PrefetchCandidate> SmallOnes(std::vector<PrefetchCandidate> candidates) {
  std::erase_if(candidates, IsLarge);
  return candidates;
}

std::vector<PrefetchCandidate> LargeOnes(std::vector<PrefetchCandidate> candidates) {
  std::erase_if(candidates, [](const PrefetchCandidate& candidate) { return !IsLarge(candidate); });
  return candidates;
}

}  // namespace

PackedPrefetch::PackedPrefetch(const std::u16string& archivePath, const Settings& settings, uint64_t firstOffset,
                               size_t mostRecords)
    : PackedPrefetch(archivePath, settings,
                     ListPrefetchCandidates(archivePath, IsStoredFileEntry, firstOffset, mostRecords)) {}

PackedPrefetch::PackedPrefetch(const std::u16string& archivePath, const Settings& settings,
                               const PrefetchListing& listing)
    : archivePath_(archivePath),
      largeEntries_(LargeOnes(listing.candidates)),
      covers_{{}, listing.lastOffset, listing.toTheEnd},
      budget_(std::min(kDecodedBytesAhead, settings.memory->limit()), *settings.memory),
      ahead_(SmallOnes(listing.candidates), kStoredBytesAhead, kMostBatchesAhead, settings.workers,
             [this](const PrefetchCandidate& candidate) { return Decode(candidate); }) {}

std::optional<PrefetchCandidate> PackedPrefetch::NextLargeEntry(uint64_t centralOffset) const {
  const auto found = std::lower_bound(
      largeEntries_.begin(), largeEntries_.end(), centralOffset,
      [](const PrefetchCandidate& candidate, uint64_t offset) { return candidate.centralOffset < offset; });
  if (found == largeEntries_.end()) return std::nullopt;
  return *found;
}

std::optional<DecodedEntry> PackedPrefetch::Decode(const PrefetchCandidate& candidate) {
  DirectEntryReader reader;
  if (reader.Open(archivePath_, candidate.centralOffset, candidate.place) != ZipStatus::Ok) return std::nullopt;
  DirectPackedSource source(reader);
  DecodedEntry decoded = DecodePackedEntry(source, reader.statedSize(), {}, &budget_, kMostDecodedInMemory);
  if (decoded.ending == DecodedEntry::Ending::Deferred) return std::nullopt;
  if (decoded.ending == DecodedEntry::Ending::Decoded) decoded.crcMismatch = reader.Close() == ZipStatus::CrcMismatch;
  return decoded;
}

}  // namespace velazip::Vela
