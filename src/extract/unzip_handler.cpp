#include "extract/unzip_handler.h"

#include <algorithm>
#include <memory>

#include "container/entry_data_reader.h"
#include "container/zip_format.h"
#include "extract/data_path_limits.h"
#include "extract/piece_channel.h"
#include "report/messages.h"

namespace velazip {

UnzipHandler::UnzipHandler(const Settings& settings)
    : dataStep_(settings), driver_(LogRoute::Utils, messages::kUnzipHandler, dataStep_, settings.faults) {}

void PlainEntryData::BeginArchive(const std::shared_ptr<const ZipDirectory>& directory) {
  prefetch_.reset();
  filesAhead_.Reset();
  directory_ = directory;
}

DataStepOutcome PlainEntryData::Run(ZipArchiveReader& archive, const ZipEntryInfo& entry, EntrySink& output,
                                    ProgressReporter& progress) {
  // An entry with the packed signature is not a plain one: written as it is
  // stored, its file would hold the raw stream.
  if (archive.CurrentEntryIsPacked()) return DataStepOutcome::DataFailure(messages::kEntryIsPacked);
  // Made when the first entry is written, with the entries from that one on:
  // a resumed extraction reads nothing ahead of those the host skipped.
  const uint64_t centralOffset = archive.CurrentEntryOffset();
  if (decodeAhead_ && !prefetch_) {
    prefetch_.emplace(directory_, settings_, centralOffset, filesAhead_.Start(settings_.workers));
  }
  if (prefetch_) {
    if (std::optional<InflatedEntry> inflated = prefetch_->Take(centralOffset)) {
      return WriteInflated(*inflated, output, progress);
    }
    if (entry.uncompressedSize > kStreamAheadFrom && !prefetch_->TakesWhole(entry)) {
      if (auto outcome = StreamAhead(archive.CurrentEntry(), output, progress)) {
        return *outcome;
      }
    }
  }
  return StreamInTurn(archive, entry, output, progress);
}

// 256 MiB (codec::kMostDecoderWindow) unless the host set the memory
// budget: then as much as that budget, where it is larger.
uint64_t PlainEntryData::WindowLimit() const {
  if (!settings_.memoryGiven || settings_.memory == nullptr) return codec::DecoderWindowLimit(std::nullopt);
  return codec::DecoderWindowLimit(settings_.memory->limit());
}

// In the blocks the archive's reading gives: the file holds what it would at
// the host's every answer.
DataStepOutcome PlainEntryData::WriteInflated(InflatedEntry& inflated, EntrySink& output, ProgressReporter& progress) {
  if (inflated.written.IsReady()) {
    // Written ahead: the same reports, then the file is put in place whole.
    // A name that cannot take it refuses it before the first report, as it
    // refuses a file written in turn before its first byte.
    if (const platform::Status free = inflated.size > 0 ? output.CheckNameAhead() : platform::Status::Ok();
        !free.ok()) {
      return DataStepOutcome::WriteFailure(free.code());
    }
    for (uint64_t at = 0; at < inflated.size; at += kBlockSize) {
      const auto read = static_cast<uint32_t>(std::min<uint64_t>(kBlockSize, inflated.size - at));
      if (progress.ReportBlock(read) != ProgressContinue) return DataStepOutcome::Abandoned();
    }
    if (const platform::Status taken = output.TakeWrittenAhead(inflated.written); !taken.ok()) {
      return DataStepOutcome::WriteFailure(taken.code());
    }
    return DataStepOutcome::Success();
  }
  for (uint64_t at = 0; at < inflated.size; at += kBlockSize) {
    const auto read = static_cast<size_t>(std::min<uint64_t>(kBlockSize, inflated.size - at));
    if (const platform::Status written = output.WriteAll(inflated.buffer.get() + at, read); !written.ok()) {
      return DataStepOutcome::WriteFailure(written.code());
    }
    if (progress.ReportBlock(static_cast<uint32_t>(read)) != ProgressContinue) return DataStepOutcome::Abandoned();
  }
  return DataStepOutcome::Success();
}

// A stream that ends before the stated size is not whole, though the
// archive's entry close, which checks only an entry read to its stated size,
// would let it pass.
DataStepOutcome PlainEntryData::StreamInTurn(ZipArchiveReader& archive, const ZipEntryInfo& entry, EntrySink& output,
                                             ProgressReporter& progress) {
  const auto block = std::make_unique<unsigned char[]>(kBlockSize);
  uint64_t total = 0;
  for (;;) {
    size_t read = 0;
    if (archive.ReadCurrentEntry(block.get(), kBlockSize, read) != ZipStatus::Ok) {
      if (archive.WindowRefused() > 0) {
        return DataStepOutcome::WindowTooLarge(archive.WindowRefused(), archive.windowLimit());
      }
      return DataStepOutcome::DataFailure();
    }
    if (read == 0) return total == entry.uncompressedSize ? DataStepOutcome::Success() : DataStepOutcome::CrcMismatch();
    total += read;
    if (const platform::Status written = output.WriteAll(block.get(), read); !written.ok()) {
      return DataStepOutcome::WriteFailure(written.code());
    }
    if (progress.ReportBlock(static_cast<uint32_t>(read)) != ProgressContinue) return DataStepOutcome::Abandoned();
  }
}

// As StreamInTurn, with the entry inflated on a thread of its own through a
// handle of its own (whose close checks the CRC-32) while this one writes
// and reports the blocks. Nothing when that handle cannot be had.
std::optional<DataStepOutcome> PlainEntryData::StreamAhead(const ZipEntryInfo& entry, EntrySink& output,
                                                           ProgressReporter& progress) {
  EntryDataReader reader;
  reader.SetWindowLimit(WindowLimit());
  if (reader.Open(directory_, entry) != ZipStatus::Ok) return std::nullopt;
  bool readFailed = false;
  bool crcMismatch = false;
  PieceProducer inflating(kStreamedBytesQueued, [&](PieceChannel& channel) {
    const auto block = std::make_unique<unsigned char[]>(kBlockSize);
    for (;;) {
      size_t read = 0;
      readFailed = reader.Read(block.get(), kBlockSize, read) != ZipStatus::Ok;
      if (readFailed) return;
      if (read == 0) break;
      if (!channel.PutData(block.get(), read)) return;
    }
    crcMismatch = reader.Close() == ZipStatus::CrcMismatch;
  });

  uint64_t total = 0;
  for (;;) {
    PieceChannel::Item item = inflating.channel().Take();
    if (item.kind == PieceChannel::Item::Kind::End) break;
    total += item.data.size();
    if (const platform::Status written = output.WriteAll(item.data.data(), item.data.size()); !written.ok()) {
      return DataStepOutcome::WriteFailure(written.code());
    }
    if (progress.ReportBlock(static_cast<uint32_t>(item.data.size())) != ProgressContinue) {
      return DataStepOutcome::Abandoned();
    }
    inflating.channel().Recycle(std::move(item.data));
  }
  inflating.Finish();
  if (readFailed && reader.windowRefused() > 0) {
    return DataStepOutcome::WindowTooLarge(reader.windowRefused(), reader.windowLimit());
  }
  if (readFailed) return DataStepOutcome::DataFailure();
  if (crcMismatch || total != entry.uncompressedSize) return DataStepOutcome::CrcMismatch();
  return DataStepOutcome::Success();
}

}  // namespace velazip
