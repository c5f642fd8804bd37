#include "extract/vela_unzip_handler.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "container/zip_format.h"
#include "extract/data_path_limits.h"
#include "extract/piece_channel.h"
#include "report/messages.h"

namespace velazip::Vela {
namespace {

using Ending = DecodedEntry::Ending;

// Reports one stored block's decoded bytes; false when the host answered non-zero.
bool ReportDecoded(ProgressReporter& progress, uint64_t decoded) {
  // A phase 2 count is 32 bits; a block that decodes to more is reported in parts.
  do {
    const auto part = static_cast<uint32_t>(std::min<uint64_t>(decoded, std::numeric_limits<uint32_t>::max()));
    if (progress.ReportBlock(part) != ProgressContinue) return false;
    decoded -= part;
  } while (decoded > 0);
  return true;
}

}  // namespace

VelaUnzipHandler::VelaUnzipHandler(const Settings& settings)
    : dataStep_(settings), driver_(LogRoute::Handler, messages::kVelaUnzipHandler, dataStep_, settings.faults) {}

void PackedEntryData::BeginArchive(const std::shared_ptr<const ZipDirectory>& directory) {
  streamAhead_.reset();
  prefetch_.reset();
  filesAhead_.Reset();
  largeLookedAt_ = 0;
  directory_ = directory;
}

DataStepOutcome PackedEntryData::Run(ZipArchiveReader& archive, const ZipEntryInfo& entry, EntrySink& output,
                                     ProgressReporter& progress) {
  // Decoded as a packed one, a plain entry would be read as what it is not.
  if (archive.CurrentEntryHasOtherExtraField() || entry.method != kMethodStored) {
    return DataStepOutcome::DataFailure(messages::kEntryNotPacked);
  }
  const uint64_t centralOffset = archive.CurrentEntryOffset();
  // Made when the first entry is written, with the entries from that one on:
  // a resumed extraction reads nothing ahead of those the host skipped.
  if (decodeAhead_ && !prefetch_) {
    prefetch_.emplace(directory_, settings_, centralOffset, filesAhead_.Start(settings_.workers));
  }
  std::unique_ptr<PackedStreamAhead> streamed = TakeStreamAhead(centralOffset);
  std::optional<DecodedEntry> decoded;
  if (prefetch_) decoded = prefetch_->Take(centralOffset);
  if (decoded) {
    // Decoded ahead: its block reports are made now, as they would have been.
    for (const uint64_t block : decoded->blocks) {
      if (!ReportDecoded(progress, block)) {
        decoded->ending = Ending::Abandoned;
        break;
      }
    }
  } else {
    // Its blocks are reported once it is decoded, as an entry decoded ahead
    // has them reported: one whose stream turns out larger than its size
    // text said is decoded again, piece by piece, and reported then.
    OpenEntryPackedSource source(archive);
    decoded = DecodePackedEntry(source, entry.uncompressedSize, {}, nullptr, kMostDecodedInMemory);
    if (decoded->ending == Ending::TooLargeForMemory) {
      if (archive.OpenCurrentEntry() != ZipStatus::Ok) return DataStepOutcome::DataFailure();
      return StreamLargeEntry(archive, *decoded, output, progress);
    }
    for (const uint64_t block : decoded->blocks) {
      if (decoded->ending != Ending::Decoded) break;
      if (!ReportDecoded(progress, block)) decoded->ending = Ending::Abandoned;
    }
    if (decoded->ending == Ending::Deferred) {
      if (prefetch_) {
        // Started ahead from the same extra field, it bounds the output the same way.
        if (!streamed || streamed->capacity() != decoded->capacity) {
          streamed.reset();
          streamed = PackedStreamAhead::Start(directory_, archive.CurrentEntry());
        }
        if (streamed && streamed->capacity() == decoded->capacity) return WriteStreamed(*streamed, output, progress);
      }
      return StreamLargeEntry(archive, *decoded, output, progress);
    }
  }

  if (decoded->ending != Ending::Decoded) return OutcomeOf(decoded->ending);
  const platform::Status written = decoded->written.IsReady()
                                       ? output.TakeWrittenAhead(decoded->written)
                                       : output.WriteAll(decoded->buffer.get(), static_cast<size_t>(decoded->size));
  if (!written.ok()) return OutcomeOf(Ending::WriteFailure, false, {}, written.code());
  return OutcomeOf(Ending::Decoded, decoded->crcMismatch,
                   NoteOf(decoded->notes, decoded->statedSize, decoded->exactText));
}

DataNote PackedEntryData::NoteOf(const PackedNotes& notes, uint64_t statedSize, bool exactText) {
  if (notes.cut) return DataNote{DataNote::Kind::CutWhenPacked, statedSize, notes.size};
  if (notes.size != statedSize) return DataNote{DataNote::Kind::SizeTextDiffers, statedSize, notes.size};
  if (!exactText) return DataNote{DataNote::Kind::SizeTextSpelled, statedSize, notes.size};
  return DataNote{};
}

DataStepOutcome PackedEntryData::OutcomeOf(Ending ending, bool crcMismatch, const DataNote& note, int writeError) {
  switch (ending) {
    case Ending::Decoded: return crcMismatch ? DataStepOutcome::CrcMismatch() : DataStepOutcome::Success(note);
    case Ending::WriteFailure: return DataStepOutcome::WriteFailure(writeError);
    case Ending::NoExtraField: return DataStepOutcome::EarlyFailure(messages::kNoExtraField);
    case Ending::BadSize: return DataStepOutcome::EarlyFailure(messages::kEntryBadSize);
    case Ending::NoData: return DataStepOutcome::EarlyFailure(messages::kEntryNoLzma2Data);
    case Ending::InvalidData: return DataStepOutcome::EarlyFailure(messages::kEntryInvalidLzma2Data);
    case Ending::DamagedSizeText: return DataStepOutcome::DataFailure(messages::kEntryDamagedSizeText);
    case Ending::EarlyFailure:
    case Ending::TooLargeForMemory:
    case Ending::Deferred:  // not an ending but a way on, taken up before this
      return DataStepOutcome::EarlyFailure(messages::kEntryDataFailed);
    case Ending::Abandoned: return DataStepOutcome::Abandoned();
    case Ending::DataFailure: break;
  }
  return DataStepOutcome::DataFailure();
}

// Decodes the entry piece by piece straight into the file, in one reading
// through the extraction's own handle (whose entry close then checks the
// CRC-32). Whatever ends it on the way, the host's answer included, the
// frame drops what was written.
DataStepOutcome PackedEntryData::StreamLargeEntry(ZipArchiveReader& archive, const DecodedEntry& bound,
                                                  EntrySink& output, ProgressReporter& progress) {
  OpenEntryPackedSource source(archive);
  int writeError = 0;
  uint64_t size = 0;
  PackedNotes notes;
  const Ending ending = DecodePackedStream(
      source, bound.capacity, bound.statedSize, [&progress](uint64_t block) { return ReportDecoded(progress, block); },
      [&output, &writeError](const uint8_t* data, size_t bytes) {
        const platform::Status written = output.WriteAll(data, bytes);
        writeError = written.code();
        return written.ok();
      },
      size, &notes);
  // Read through the extraction's own handle, whose close checks the CRC-32.
  return OutcomeOf(ending, false, NoteOf(notes, bound.statedSize, bound.exactText), writeError);
}

std::unique_ptr<PackedStreamAhead> PackedEntryData::TakeStreamAhead(uint64_t centralOffset) {
  std::unique_ptr<PackedStreamAhead> taken;
  if (streamAhead_ && streamAhead_->centralOffset() <= centralOffset) {
    if (streamAhead_->centralOffset() == centralOffset) taken = std::move(streamAhead_);
    streamAhead_.reset();
  }
  if (prefetch_ && !streamAhead_) {
    const auto next = prefetch_->NextLargeEntry(std::max(centralOffset, largeLookedAt_) + 1);
    if (next) {
      largeLookedAt_ = next->centralOffset;
      streamAhead_ = PackedStreamAhead::Start(directory_, *next->entry);
    }
  }
  return taken;
}

// The pieces of the entry decoded on another thread, written and reported
// here in order, with the same outcome as StreamLargeEntry's: the decoding's
// own handle checks the CRC-32.
// Stopping early cancels the decoding, which then ends at its next piece or
// block.
DataStepOutcome PackedEntryData::WriteStreamed(PackedStreamAhead& streamed, EntrySink& output,
                                               ProgressReporter& progress) {
  bool abandoned = false;
  bool writeFailed = false;
  int writeError = 0;
  for (;;) {
    PieceChannel::Item item = streamed.channel().Take();
    if (item.kind == PieceChannel::Item::Kind::End) break;
    if (item.kind == PieceChannel::Item::Kind::Block) {
      abandoned = !ReportDecoded(progress, item.block);
      if (abandoned) break;
      continue;
    }
    if (const platform::Status written = output.WriteAll(item.data.data(), item.data.size()); !written.ok()) {
      writeFailed = true;
      writeError = written.code();
      break;
    }
    streamed.channel().Recycle(std::move(item.data));
  }
  if (abandoned || writeFailed) streamed.Cancel();
  bool crcMismatch = false;
  Ending ending = streamed.Finish(crcMismatch);
  // What ended it here comes before what the cancelled decoding says.
  if (writeFailed) ending = Ending::WriteFailure;
  if (abandoned) ending = Ending::Abandoned;
  return OutcomeOf(ending, crcMismatch, NoteOf(streamed.notes(), streamed.statedSize(), streamed.exactText()),
                   writeError);
}

}  // namespace velazip::Vela
