// LZMA2 encoding of one file or stream. The output is the dictionary property
// byte followed by one raw LZMA2 stream that resets its dictionary once, at the
// start, and ends with the 0x00 end marker; nothing else (no size, no
// checksum). The settings are fixed: 16 MiB dictionary, lc 3, lp 0, pb 2,
// normal mode, nice length 32, bt4 match finder, depth 32, so the property
// byte is always 24. The encoder writes no log line: false is the whole report
// of a failure, and every path out releases the encoder's memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "codec/byte_streams.h"
#include "codec/lzma2_dictionary.h"
#include "platform/file.h"

namespace velazip::codec {

inline constexpr uint32_t kEncoderDictionarySize = 16u << 20;

inline constexpr uint64_t kUnknownInputSize = ~uint64_t{0};

// Set by another thread to make a running encoder give up. The encoder looks
// at it before every read, and no read asks for more than kCancelCheckBytes,
// so a cancelled encoder takes at most that much further input.
using CancelFlag = std::atomic<bool>;
inline constexpr size_t kCancelCheckBytes = 1u << 20;

// Encodes everything in until it reports its end and writes the result to out.
// *consumed (when not null) receives the number of source bytes the encoder
// took in: on success that is exactly the length of the data the stream holds.
// expectedSize, when known, lets a small input use a match finder sized for it
// (the dictionary a decoder needs is still the 16 MiB the property byte
// states); an input that turns out larger is still encoded whole.
// A cancelled encoding gives false.
bool EncodeStreamToLzma2(ByteSource& in, ByteSink& out, uint64_t* consumed, uint64_t expectedSize = kUnknownInputSize,
                         const CancelFlag* cancel = nullptr);

// The dictionary the encoder works with for an input of expectedSize bytes:
// the smallest power of two that holds it, from 4 KiB up to 16 MiB.
uint32_t WorkingDictionarySize(uint64_t expectedSize);

// What encoding one file gave.
struct FileEncoding {
  bool encoded = false;
  uint64_t consumed = 0;  // source bytes the stream holds, when encoded
  int error = 0;          // the system's error code of a failure, when it had one
};

// Encodes the open source, from its start to its end (positioned reads: its
// file position is neither used nor moved), into the open destination; the
// source's size picks the working dictionary. Both files stay open and the
// caller's: a close of the destination that fails may have lost written
// data, so the caller counts that as a failure of its own.
// After a failure (or a cancel) the destination keeps what was written.
FileEncoding EncodeFileToLzma2(const platform::File& source, platform::File& destination,
                               const CancelFlag* cancel = nullptr);

// One piece of a larger input, encoded on its own so that several pieces can
// be encoded at once and joined into one stream (codec/lzma2_segment.h).
struct SegmentEncoding {
  bool encoded = false;   // false: a read failed, memory ran out or a cancel came
  std::string chunks;     // the segment's LZMA2 chunks, without an end marker
  uint64_t consumed = 0;  // input bytes the chunks hold
  uint64_t presetSize = 0;
  uint32_t presetCrc = 0;  // CRC-32 of the preset's last min(presetSize, limit) bytes: the previous segment's
  uint32_t dataCrc = 0;    // CRC-32 of the consumed input
};

// Encodes up to limit bytes of in as one segment. preset holds the
// presetSize input bytes just before the segment (at most the dictionary
// size; none for the first segment). The encoder starts with them in its
// dictionary, so its matches reach into them, as a decoder that has just
// decoded them expects: a segment with a preset never resets the
// dictionary, and its first LZMA chunk carries a state reset and the
// properties. presetSize must be the whole input before the segment, or a
// multiple of 16 with the segment at a multiple of 16, so that the position
// bits of the state agree with a single encoder's. The working dictionary
// holds presetSize + limit bytes, up to 16 MiB.
SegmentEncoding EncodeLzma2Segment(const uint8_t* preset, size_t presetSize, ByteSource& in, uint64_t limit,
                                   const CancelFlag* cancel = nullptr);

// What one encoder running EncodeLzma2Segment on a full 16 MiB segment takes
// at most: its match finder and window, the preset and the output it holds.
uint64_t SegmentEncoderMemory();

}  // namespace velazip::codec
