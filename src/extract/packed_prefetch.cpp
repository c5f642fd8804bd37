#include "extract/packed_prefetch.h"

#include <iterator>
#include <utility>

#include "container/direct_entry_reader.h"
#include "container/zip_format.h"
#include "container/zip_reader.h"

namespace velazip::Vela {
namespace {

// Decoded buffers held ahead at once (each of them small), and how far ahead
// the workers read.
constexpr uint64_t kDecodedBytesAhead = 256ull << 20;
constexpr uint64_t kStoredBytesAhead = 64ull << 20;
constexpr size_t kMostEntriesAhead = 256;

bool IsStoredFileEntry(const ZipEntryInfo& entry) {
  const bool folder = !entry.name.empty() && (entry.name.back() == '/' || entry.name.back() == '\\');
  return !folder && entry.method == kMethodStored && (entry.flags & kZipFlagEncrypted) == 0;
}

}  // namespace

PackedPrefetch::PackedPrefetch(const std::u16string& archivePath)
    : archivePath_(archivePath),
      window_(kStoredBytesAhead, kMostEntriesAhead),
      budget_(kDecodedBytesAhead),
      pool_(DefaultWorkerCount()) {
  ZipArchiveReader reader;
  if (!reader.Open(archivePath)) return;
  for (ZipStatus step = reader.GoToFirstEntry(); step == ZipStatus::Ok; step = reader.GoToNextEntry()) {
    ZipEntryInfo entry;
    if (!reader.CurrentEntryInfo(entry)) break;
    if (IsStoredFileEntry(entry)) candidates_.push_back({reader.CurrentEntryOffset(), entry.uncompressedSize});
  }
}

PackedPrefetch::~PackedPrefetch() {
  // The newest first: those are the ones no worker has started yet, which
  // are then dropped before a worker could take them up while an older one
  // is waited for.
  while (!submitted_.empty()) submitted_.erase(std::prev(submitted_.end()));
}

void PackedPrefetch::SubmitAhead() {
  while (next_ < candidates_.size() && window_.MayStart()) {
    const Candidate candidate = candidates_[next_++];
    Pool::Ticket ticket = pool_.Submit([this, candidate]() -> std::optional<DecodedEntry> {
      DirectEntryReader reader;
      if (reader.Open(archivePath_, candidate.centralOffset) != ZipStatus::Ok) return std::nullopt;
      DirectPackedSource source(reader);
      DecodedEntry decoded = DecodePackedEntry(source, candidate.storedSize, {}, &budget_, kMostDecodedInMemory);
      if (decoded.ending == DecodedEntry::Ending::Deferred) return std::nullopt;
      if (decoded.ending == DecodedEntry::Ending::Decoded) {
        decoded.crcMismatch = reader.Close() == ZipStatus::CrcMismatch;
      }
      return decoded;
    });
    submitted_.emplace(candidate.centralOffset, Submitted{std::move(ticket), candidate.storedSize});
    window_.Started(candidate.storedSize);
  }
}

std::optional<DecodedEntry> PackedPrefetch::Take(uint64_t centralOffset) {
  // Entries the extraction passed by (refused, skipped) are not waited for
  // longer: their tickets drop their jobs.
  while (!submitted_.empty() && submitted_.begin()->first < centralOffset) {
    window_.Finished(submitted_.begin()->second.storedSize);
    submitted_.erase(submitted_.begin());
  }
  // Candidates before this entry that were never submitted are passed by too.
  while (next_ < candidates_.size() && candidates_[next_].centralOffset < centralOffset) ++next_;
  SubmitAhead();
  const auto found = submitted_.find(centralOffset);
  if (found == submitted_.end()) return std::nullopt;
  Pool::Ticket ticket = std::move(found->second.ticket);
  window_.Finished(found->second.storedSize);
  submitted_.erase(found);
  std::optional<DecodedEntry> decoded = ticket.Collect();
  SubmitAhead();
  return decoded;
}

}  // namespace velazip::Vela
