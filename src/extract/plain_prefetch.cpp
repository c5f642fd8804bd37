/*
 * Reads and decodes whole entries on worker threads, so that the extraction finds them ready. The
 * constructor fixes the size limits and lists the entries TakesWhole accepts; Inflate then runs
 * once per job, with the budget shared between jobs. It takes a share before each allocation,
 * decodes by method, checks the CRC-32 and may write the file. Any failure on the way gives
 * nothing, and buffers and shares are released as the job returns.
 */
#include "extract/plain_prefetch.h"

#include <algorithm>
#include <new>

#include "codec/crc32.h"
#include "codec/whole_inflater.h"
#include "container/entry_data_reader.h"
#include "container/packed_entry.h"
#include "container/zip_format.h"
#include "extract/data_path_limits.h"

namespace velazip {
namespace {

// Asks for at least one byte, so an entry of size 0 gets a buffer too and null means a failed
// allocation.
std::unique_ptr<uint8_t[]> TryAllocate(uint64_t size) {
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[static_cast<size_t>(std::max<uint64_t>(size, 1))]);
}

// The other methods stream through the reader's decoder, which holds its own
// bounded input and finds data that goes on beyond the stated size; the
// caller checks the CRC-32.
bool DecodeWhole(EntryDataReader& reader, uint8_t* buffer, uint64_t size) {
  constexpr unsigned kMostPerRead = 1u << 30;
  uint64_t at = 0;
  for (;;) {
    size_t read = 0;
    // The cap keeps the count within an unsigned: 2.5 GiB is asked for as 1 GiB, 1 GiB and 0.5
    // GiB. Once at equals size, one more Read follows with a count of 0, and an error it gives
    // still fails the entry.
    const auto want = static_cast<unsigned>(std::min<uint64_t>(kMostPerRead, size - at));
    if (reader.Read(buffer + at, want, read) != ZipStatus::Ok) return false;
    if (read == 0) break;
    at += read;
  }
  return at == size;
}

}  // namespace

// The order of the members matters: listing the candidates for ahead_ calls TakesWhole, which
// needs largestInMemory_ set by then. Halving the limit leaves room for a deflated entry's stored
// bytes beside its output: a budget of 64 MiB takes no entry above 32 MiB.
PlainPrefetch::PlainPrefetch(std::shared_ptr<const ZipDirectory> directory, const Settings& settings,
                             uint64_t firstOffset, const FilesAhead* filesAhead)
    : directory_(std::move(directory)),
      budgetLimit_(std::min(kInflatedBytesAhead, settings.memory->limit())),
      largestInMemory_(std::min(kMostInflatedInMemory, budgetLimit_ / 2)),
      filesAhead_(filesAhead != nullptr ? std::optional<FilesAhead>(*filesAhead) : std::nullopt),
      budget_(budgetLimit_, *settings.memory),
      ahead_(ListPrefetchCandidates(
                 *directory_, [this](const ZipEntryInfo& entry) { return TakesWhole(entry); }, firstOffset),
             kStoredBytesAhead, kMostBatchesAhead, settings.workers,
             [this](const PrefetchCandidate& candidate) { return Inflate(candidate); }) {}

bool PlainPrefetch::TakesWhole(const ZipEntryInfo& entry) const {
  if (!IsPlainFileEntry(entry) || !IsReadableMethod(entry.method)) return false;
  return entry.uncompressedSize <= largestInMemory_;
}

std::optional<InflatedEntry> PlainPrefetch::Inflate(const PrefetchCandidate& candidate) {
  EntryDataReader reader;
  if (reader.Open(directory_, *candidate.entry) != ZipStatus::Ok) return std::nullopt;
  const uint64_t size = reader.statedSize();
  const uint64_t storedSize = reader.statedStoredSize();
  const bool deflated = reader.method() == kMethodDeflated;
  const bool stored = reader.method() == kMethodStored;
  // An entry with the packed signature is refused in turn, with its line.
  if (stored && HasPackedSignature(reader.LocalExtraField(), reader.FirstStoredByte())) return std::nullopt;

  InflatedEntry inflated;
  inflated.share = budget_.TryTake(size);
  // A refused share ends the job instead of waiting, so jobs that hold shares cannot block one
  // another.
  if (!inflated.share) return std::nullopt;
  inflated.buffer = TryAllocate(size);
  if (!inflated.buffer) return std::nullopt;
  inflated.size = size;
  if (deflated) {
    // The stored bytes of a deflated entry are held only while it inflates.
    const BudgetShare inputShare = budget_.TryTake(storedSize);
    if (!inputShare) return std::nullopt;
    const std::unique_ptr<uint8_t[]> input = TryAllocate(storedSize);
    if (!input || !reader.ReadStoredBytes(input.get(), static_cast<size_t>(storedSize))) return std::nullopt;
    codec::WholeInflater inflater;
    // The output must come to exactly the stated size; a shorter or longer stream gives nothing.
    if (!inflater.InflateExactly(input.get(), static_cast<size_t>(storedSize), inflated.buffer.get(),
                                 static_cast<size_t>(size))) {
      return std::nullopt;
    }
  } else if (stored) {
    if (!reader.ReadStoredBytes(inflated.buffer.get(), static_cast<size_t>(size))) return std::nullopt;
  } else if (!DecodeWhole(reader, inflated.buffer.get(), size)) {
    return std::nullopt;
  }
  // Checked here for every method, and before any file is written, so a file written ahead holds
  // only data that matched.
  if (codec::Crc32(inflated.buffer.get(), static_cast<size_t>(size)) != reader.statedCrc()) return std::nullopt;
  if (filesAhead_) {
    inflated.written = WriteFileAhead(*filesAhead_, *candidate.entry, inflated.buffer.get(), size);
    // A file that was not written ahead is no failure: the checked buffer is handed over instead,
    // together with its share.
    if (inflated.written.IsReady()) {
      inflated.buffer.reset();
      inflated.share = BudgetShare();
    }
  }
  return inflated;
}

}  // namespace velazip
