// One large packed entry decoded on a thread of its own into a bounded queue
// of pieces (PieceChannel) that the caller's thread writes and reports in
// order: decoding runs as fast as the decoder goes while the file is
// written, and memory stays the queue's bound and the decoder's window,
// however large the entry. It may be started before the extraction reaches
// the entry, so that its first pieces are ready when it does. It reads the
// stored bytes through an EntryDataReader of its own, by position from the
// table's one descriptor; the reader's close checks the CRC-32.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "container/entry_data_reader.h"
#include "extract/packed_entry_decoding.h"
#include "extract/piece_channel.h"

namespace velazip::Vela {

class PackedStreamAhead {
 public:
  using Ending = DecodedEntry::Ending;

  // Starts decoding the entry of the table's row; nothing when it cannot be
  // opened, lacks the packed signature or its extra field gives no capacity
  // (the entry is then read in turn, which tells why).
  static std::unique_ptr<PackedStreamAhead> Start(std::shared_ptr<const ZipDirectory> directory,
                                                  const ZipEntryInfo& entry);
  PackedStreamAhead(const PackedStreamAhead&) = delete;
  PackedStreamAhead& operator=(const PackedStreamAhead&) = delete;

  uint64_t centralOffset() const { return centralOffset_; }
  // The most output the entry's extra field allows.
  uint64_t capacity() const { return capacity_; }
  uint64_t statedSize() const { return statedSize_; }
  bool exactText() const { return exactText_; }
  // Once Finish gave Decoded.
  const PackedNotes& notes() const { return notes_; }
  PieceChannel& channel() { return producer_->channel(); }
  // Makes the decoding stop at its next piece or block.
  void Cancel() { producer_->channel().Cancel(); }
  // Waits for the decoding to end and tells how it did; crcMismatch is set
  // when it Decoded data whose CRC-32 or size disagrees with the records.
  Ending Finish(bool& crcMismatch);

 private:
  PackedStreamAhead(uint64_t centralOffset, uint64_t capacity, uint64_t statedSize, bool exactText,
                    std::unique_ptr<EntryDataReader> reader);

  const uint64_t centralOffset_;
  const uint64_t capacity_;
  const uint64_t statedSize_;
  const bool exactText_;
  PackedNotes notes_;                              // set by the decoding thread
  const std::unique_ptr<EntryDataReader> reader_;  // the decoding thread's alone until it ends
  Ending ending_ = Ending::EarlyFailure;           // set by the decoding thread
  bool crcMismatch_ = false;                       // set by the decoding thread
  std::unique_ptr<PieceProducer> producer_;        // last: its thread uses the rest
};

}  // namespace velazip::Vela
