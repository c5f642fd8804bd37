/*
 * Sets up and runs the decoding of one packed entry on its own thread. Start opens the reader and
 * reads the bound on the caller's thread; the constructor then launches the producer, which feeds
 * blocks and data into the channel. The outcome sits in plain members that may be read only after
 * Finish has waited for the thread.
 */
#include "extract/packed_stream_ahead.h"

#include <utility>

#include "container/packed_entry.h"
#include "extract/data_path_limits.h"

namespace velazip::Vela {

std::unique_ptr<PackedStreamAhead> PackedStreamAhead::Start(std::shared_ptr<const ZipDirectory> directory,
                                                            const ZipEntryInfo& entry) {
  auto reader = std::make_unique<EntryDataReader>();
  if (reader->Open(std::move(directory), entry) != ZipStatus::Ok) return nullptr;
  if (!IsSizeTextField(reader->LocalExtraField())) return nullptr;
  const uint64_t centralOffset = entry.centralOffset;
  // Held in memory by none: this reads the extra field alone.
  DirectPackedSource source(*reader);
  const DecodedEntry bound = DecodePackedEntry(source, reader->statedSize(), {}, nullptr, 0);
  // With a limit of 0, Deferred is the ending hoped for: the bound was read and nothing was
  // decoded.
  if (bound.ending != Ending::Deferred) return nullptr;
  return std::unique_ptr<PackedStreamAhead>(
      new PackedStreamAhead(centralOffset, bound.capacity, bound.statedSize, bound.exactText, std::move(reader)));
}

PackedStreamAhead::PackedStreamAhead(uint64_t centralOffset, uint64_t capacity, uint64_t statedSize, bool exactText,
                                     std::unique_ptr<EntryDataReader> reader)
    : centralOffset_(centralOffset),
      capacity_(capacity),
      statedSize_(statedSize),
      exactText_(exactText),
      reader_(std::move(reader)) {
  // Started last, in the body, because the thread uses the other members at once. After a Cancel
  // the next Put returns false, which ends the decoding.
  producer_ = std::make_unique<PieceProducer>(kStreamedBytesQueued, [this](PieceChannel& channel) {
    DirectPackedSource source(*reader_);
    uint64_t size = 0;
    ending_ = DecodePackedStream(
        source, capacity_, statedSize_, [&channel](uint64_t block) { return channel.PutBlock(block); },
        [&channel](const uint8_t* data, size_t bytes) { return channel.PutData(data, bytes); }, size, &notes_);
    if (ending_ == Ending::Decoded) crcMismatch_ = reader_->Close() == ZipStatus::CrcMismatch;
  });
}

PackedStreamAhead::Ending PackedStreamAhead::Finish(bool& crcMismatch) {
  // Take the channel to its End or cancel it before this wait, or a producer held up by a full
  // queue would never return.
  producer_->Finish();
  crcMismatch = crcMismatch_;
  return ending_;
}

}  // namespace velazip::Vela
