#include "extract/packed_prefetch.h"

#include "container/direct_entry_reader.h"
#include "container/zip_format.h"
#include "container/zip_reader.h"

namespace velazip::Vela {
namespace {

// Decoded buffers held ahead at once, and how far ahead the workers read.
constexpr uint64_t kDecodedBytesAhead = 256ull << 20;
constexpr uint64_t kStoredBytesAhead = 64ull << 20;
constexpr size_t kMostEntriesAhead = 256;

class DirectSource final : public PackedEntrySource {
 public:
  explicit DirectSource(DirectEntryReader& reader) : reader_(reader) {}
  std::optional<std::string> LocalExtraField() override {
    if (reader_.LocalExtraField().empty()) return std::nullopt;
    return reader_.LocalExtraField();
  }
  int Read(void* buffer, unsigned size) override { return reader_.Read(buffer, size); }

 private:
  DirectEntryReader& reader_;
};

bool IsStoredFileEntry(const ZipEntryInfo& entry) {
  const bool folder = !entry.name.empty() && (entry.name.back() == '/' || entry.name.back() == '\\');
  return !folder && entry.method == kMethodStored && (entry.flags & kZipFlagEncrypted) == 0;
}

}  // namespace

PackedPrefetch::PackedPrefetch(const std::u16string& archivePath)
    : archivePath_(archivePath), budget_(kDecodedBytesAhead), pool_(DefaultWorkerCount()) {
  ZipArchiveReader reader;
  if (!reader.Open(archivePath)) return;
  for (int step = reader.GoToFirstEntry(); step == UNZ_OK; step = reader.GoToNextEntry()) {
    ZipEntryInfo entry;
    if (!reader.CurrentEntryInfo(entry)) break;
    if (IsStoredFileEntry(entry)) candidates_.push_back({reader.CurrentEntryOffset(), entry.uncompressedSize});
  }
}

PackedPrefetch::~PackedPrefetch() = default;

void PackedPrefetch::SubmitAhead() {
  while (next_ < candidates_.size() &&
         (submitted_.empty() || (storedAhead_ < kStoredBytesAhead && submitted_.size() < kMostEntriesAhead))) {
    const Candidate candidate = candidates_[next_++];
    const Pool::Ticket ticket = pool_.Submit([this, candidate]() -> std::optional<DecodedEntry> {
      DirectEntryReader reader;
      if (reader.Open(archivePath_, candidate.centralOffset) != UNZ_OK) return std::nullopt;
      DirectSource source(reader);
      DecodedEntry decoded = DecodePackedEntry(source, candidate.storedSize, {}, &budget_);
      if (decoded.ending == DecodedEntry::Ending::Deferred) return std::nullopt;
      if (decoded.ending == DecodedEntry::Ending::Decoded) decoded.crcMismatch = reader.Close() == UNZ_CRCERROR;
      return decoded;
    });
    submitted_.emplace(candidate.centralOffset, std::make_pair(ticket, candidate.storedSize));
    storedAhead_ += candidate.storedSize;
  }
}

std::optional<DecodedEntry> PackedPrefetch::Take(uint64_t centralOffset) {
  // Entries the extraction passed by (refused, skipped) are not waited for longer.
  while (!submitted_.empty() && submitted_.begin()->first < centralOffset) {
    pool_.Discard(submitted_.begin()->second.first);
    storedAhead_ -= submitted_.begin()->second.second;
    submitted_.erase(submitted_.begin());
  }
  // Candidates before this entry that were never submitted are passed by too.
  while (next_ < candidates_.size() && candidates_[next_].centralOffset < centralOffset) ++next_;
  SubmitAhead();
  const auto found = submitted_.find(centralOffset);
  if (found == submitted_.end()) return std::nullopt;
  const Pool::Ticket ticket = found->second.first;
  storedAhead_ -= found->second.second;
  submitted_.erase(found);
  std::optional<DecodedEntry> decoded = pool_.Collect(ticket);
  SubmitAhead();
  return decoded;
}

}  // namespace velazip::Vela
