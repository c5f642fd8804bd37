// One large packed entry decoded on a thread of its own into a bounded queue
// of pieces (PieceChannel) that the caller's thread writes and reports in
// order: decoding runs as fast as the decoder goes while the file is
// written, and memory stays the queue's bound and the decoder's window,
// however large the entry. It may be started before the extraction reaches
// the entry, so that its first pieces are ready when it does. It reads the
// stored bytes through its own handle, whose close checks the CRC-32.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "container/direct_entry_reader.h"
#include "extract/packed_entry_decoding.h"
#include "extract/piece_channel.h"

namespace velazip::Vela {

class PackedStreamAhead {
 public:
  using Ending = DecodedEntry::Ending;

  // Starts decoding the entry whose central record is at centralOffset;
  // nothing when its handle cannot be had or its extra field gives no
  // capacity (the entry is then read in turn, which tells why).
  static std::unique_ptr<PackedStreamAhead> Start(const std::u16string& archivePath, uint64_t centralOffset,
                                                  const EntryPlace& place);
  PackedStreamAhead(const PackedStreamAhead&) = delete;
  PackedStreamAhead& operator=(const PackedStreamAhead&) = delete;

  uint64_t centralOffset() const { return centralOffset_; }
  // The most output the entry's extra field allows.
  uint64_t capacity() const { return capacity_; }
  PieceChannel& channel() { return producer_->channel(); }
  // Makes the decoding stop at its next piece or block.
  void Cancel() { producer_->channel().Cancel(); }
  // Waits for the decoding to end and tells how it did; crcMismatch is set
  // when it Decoded data whose CRC-32 or size disagrees with the records.
  Ending Finish(bool& crcMismatch);

 private:
  PackedStreamAhead(uint64_t centralOffset, uint64_t capacity, uint64_t statedSize,
                    std::unique_ptr<DirectEntryReader> reader);

  const uint64_t centralOffset_;
  const uint64_t capacity_;
  const uint64_t statedSize_;
  const std::unique_ptr<DirectEntryReader> reader_;  // the decoding thread's alone until it ends
  Ending ending_ = Ending::EarlyFailure;             // set by the decoding thread
  bool crcMismatch_ = false;                         // set by the decoding thread
  std::unique_ptr<PieceProducer> producer_;          // last: its thread uses the rest
};

}  // namespace velazip::Vela
