/*
 * Decodes one entry on a producer thread that fills a bounded channel. Start reads the bound on
 * the caller's thread, the constructor launches the decoding, and Finish joins it and hands over
 * the outcome. The outcome fields have no lock: the join is what makes them fit to read.
 */
#include "extract/packed_stream_ahead.h"

#include <utility>

#include "extract/data_path_limits.h"

namespace velazip::Vela {

std::unique_ptr<PackedStreamAhead> PackedStreamAhead::Start(const std::u16string& archivePath, uint64_t centralOffset,
                                                            const EntryPlace& place) {
  auto reader = std::make_unique<DirectEntryReader>();
  if (reader->Open(archivePath, centralOffset, place) != ZipStatus::Ok) return nullptr;
  // Held in memory by none: this reads the extra field alone.
  DirectPackedSource source(*reader);
  const DecodedEntry bound = DecodePackedEntry(source, reader->statedSize(), {}, nullptr, 0);
  // Deferred is the success here: the limit of 0 stops the call once the capacity is known.
  if (bound.ending != Ending::Deferred) return nullptr;
  return std::unique_ptr<PackedStreamAhead>(
      new PackedStreamAhead(centralOffset, bound.capacity, bound.statedSize, std::move(reader)));
}

PackedStreamAhead::PackedStreamAhead(uint64_t centralOffset, uint64_t capacity, uint64_t statedSize,
                                     std::unique_ptr<DirectEntryReader> reader)
    : centralOffset_(centralOffset), capacity_(capacity), statedSize_(statedSize), reader_(std::move(reader)) {
  // Made in the body, once the fields its thread reads are set.
  producer_ = std::make_unique<PieceProducer>(kStreamedBytesQueued, [this](PieceChannel& channel) {
    DirectPackedSource source(*reader_);
    uint64_t size = 0;
    ending_ = DecodePackedStream(
        source, capacity_, statedSize_, [&channel](uint64_t block) { return channel.PutBlock(block); },
        [&channel](const uint8_t* data, size_t bytes) { return channel.PutData(data, bytes); }, size);
    if (ending_ == Ending::Decoded) crcMismatch_ = reader_->Close() == ZipStatus::CrcMismatch;
  });
}

PackedStreamAhead::Ending PackedStreamAhead::Finish(bool& crcMismatch) {
  // The channel must be drained or cancelled first, or a producer waiting for room would never end
  // and neither would this join.
  producer_->Finish();
  crcMismatch = crcMismatch_;
  return ending_;
}

}  // namespace velazip::Vela
