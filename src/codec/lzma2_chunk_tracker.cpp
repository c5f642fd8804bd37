/*
 * Walks an LZMA2 byte stream as a state machine. ReadHeader gathers header bytes across calls, the
 * control byte fixing how many are needed; CompleteHeader then decodes them and switches to data,
 * and SkipData counts that data down and switches back. Callers alternate the two by state(), as
 * each does nothing in the other's state.
 */
#include "codec/lzma2_chunk_tracker.h"

#include <algorithm>

namespace velazip::codec {
namespace {

constexpr uint8_t kEndMarker = 0x00;
constexpr uint8_t kUncompressedWithReset = 0x01;
constexpr uint8_t kUncompressed = 0x02;
constexpr uint8_t kFirstLzmaControl = 0x80;

// Bits 5 and 6 of an LZMA control byte: 0 nothing reset, 1 state reset,
// 2 new properties and state reset, 3 all that and a dictionary reset.
unsigned LzmaResetMode(uint8_t control) { return (control >> 5) & 3u; }
constexpr unsigned kModeNewProperties = 2;
constexpr unsigned kModeDictionaryReset = 3;

bool IsValidControl(uint8_t control) { return control <= kUncompressed || control >= kFirstLzmaControl; }

bool ResetsDictionary(uint8_t control) {
  if (control >= kFirstLzmaControl) return LzmaResetMode(control) == kModeDictionaryReset;
  return control == kUncompressedWithReset;
}

}  // namespace

size_t Lzma2ChunkTracker::HeaderLength(uint8_t control) const {
  if (control == kEndMarker) return 1;
  if (control < kFirstLzmaControl) return 3;  // control, size - 1 (2 bytes)
  // control, unpacked size - 1 (2 more bytes), packed size - 1 (2 bytes),
  // and the properties byte when the chunk brings new properties.
  return LzmaResetMode(control) >= kModeNewProperties ? 6 : 5;
}

size_t Lzma2ChunkTracker::ReadHeader(const uint8_t* data, size_t size) {
  size_t taken = 0;
  while (state_ == State::ReadingHeader && taken < size) {
    const uint8_t byte = data[taken++];
    if (headerFilled_ == 0) {
      // The end marker passes even before any dictionary reset, so an empty stream is valid. A
      // rejected byte counts as taken, but header() keeps the previous chunk.
      if (!IsValidControl(byte) || (byte != kEndMarker && !dictionaryWasReset_ && !ResetsDictionary(byte))) {
        state_ = State::Invalid;
        return taken;
      }
      headerLength_ = HeaderLength(byte);
    }
    headerBytes_[headerFilled_++] = byte;
    // Completing the header changes state_, which ends the loop before any chunk data is taken.
    if (headerFilled_ == headerLength_) CompleteHeader();
  }
  return taken;
}

void Lzma2ChunkTracker::CompleteHeader() {
  const uint8_t control = headerBytes_[0];
  headerFilled_ = 0;
  header_ = Lzma2ChunkHeader{};
  header_.control = control;
  if (control == kEndMarker) {
    state_ = State::Finished;
    return;
  }
  header_.resetsDictionary = ResetsDictionary(control);
  header_.isLzma = control >= kFirstLzmaControl;
  const uint32_t sizeField = (uint32_t{headerBytes_[1]} << 8) | headerBytes_[2];
  if (header_.isLzma) {
    // Control 0xE1 with size bytes 0x00 0x00 gives 0x10000 + 0 + 1 = 65537; the largest possible
    // is 2 MiB.
    header_.unpackedSize = ((uint32_t{control} & 0x1Fu) << 16) + sizeField + 1;
    header_.dataSize = ((uint32_t{headerBytes_[3]} << 8) | headerBytes_[4]) + 1;
  } else {
    header_.unpackedSize = sizeField + 1;
    header_.dataSize = header_.unpackedSize;
  }
  dictionaryWasReset_ = dictionaryWasReset_ || header_.resetsDictionary;
  remainingData_ = header_.dataSize;
  state_ = State::ReadingData;
}

void Lzma2ChunkTracker::SkipData(size_t count) {
  if (state_ != State::ReadingData) return;
  // Compared as size_t before narrowing, so an oversized count stops at zero instead of wrapping;
  // the excess is dropped.
  remainingData_ -= static_cast<uint32_t>(std::min<size_t>(count, remainingData_));
  if (remainingData_ == 0) state_ = State::ReadingHeader;
}

}  // namespace velazip::codec
