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
#include <vector>

#include "codec/byte_streams.h"
#include "codec/lzma2_dictionary.h"
#include "codec/lzma_stream.h"
#include "platform/file.h"

namespace velazip::codec {

inline constexpr uint32_t kEncoderDictionarySize = 16u << 20;

inline constexpr uint64_t kUnknownInputSize = ~uint64_t{0};

// Set by another thread to make a running encoder give up. The encoder looks
// at it before every read, and no read asks for more than kCancelCheckBytes,
// so a cancelled encoder takes at most that much further input (a fraction
// of a second of encoding, even on data the match finder finds hard).
using CancelFlag = std::atomic<bool>;
inline constexpr size_t kCancelCheckBytes = 128u << 10;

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
  int error = 0;          // the system's error code of a failure, when it had one (ENOMEM: memory ran out)
};

// Encodes the open source, from its start to its end (positioned reads: its
// file position is neither used nor moved), into the open destination; the
// source's size picks the working dictionary. Both files stay open and the
// caller's: a close of the destination that fails may have lost written
// data, so the caller counts that as a failure of its own.
// After a failure (or a cancel) the destination keeps what was written.
FileEncoding EncodeFileToLzma2(const platform::File& source, platform::File& destination,
                               const CancelFlag* cancel = nullptr);

// Encodes the size bytes of data as LZMA2 chunks, without the property byte
// and without an end marker, into out. The encoder starts with the
// historySize bytes just before data (data - historySize .. data) in its
// dictionary, so its matches may reach into them, as a decoder that has just
// produced them expects: with a history its first chunk resets the state and
// carries the properties but keeps the dictionary; without one it resets the
// dictionary. The working dictionary holds history and data, up to 16 MiB.
// history must be the whole stream before data, or a multiple of 16 bytes
// with data at a multiple of 16 in the stream, so that the position bits of
// the state agree with a single encoder's. A short history is loaded as a
// preset, a long one run through the encoder (its output dropped), both
// giving the same chunks; cancel is looked at between pieces of
// kCancelCheckBytes of either, so no step outlasts a fraction of a second.
// A cancel gives false.
bool EncodeLzma2Chunks(const uint8_t* data, size_t historySize, size_t size, ByteSink& out,
                       const CancelFlag* cancel = nullptr);

// An LZMA2 encoder kept from one input to the next. liblzma re-initialises
// it in the memory it already holds when the working dictionary stays the
// same (only the hash heads are cleared), where a new encoder would fault
// in every page of a match finder many MiB large and hand it back to the
// system afterwards. A re-initialised encoder writes exactly what a new one
// would. Used by one thread at a time.
class Lzma2Encoder {
 public:
  Lzma2Encoder() = default;
  Lzma2Encoder(const Lzma2Encoder&) = delete;
  Lzma2Encoder& operator=(const Lzma2Encoder&) = delete;

  // EncodeLzma2Chunks with this encoder. dictionarySize, when not 0, is the
  // working dictionary (it must hold history and data); 0 takes the
  // smallest that holds them.
  bool EncodeChunks(const uint8_t* data, size_t historySize, size_t size, uint32_t dictionarySize, ByteSink& out,
                    const CancelFlag* cancel = nullptr);

  // The working dictionary of the last encoding; 0 before the first.
  uint32_t dictionarySize() const { return dictionarySize_; }
  // Whether the last encoding failed for want of memory.
  bool outOfMemory() const { return outOfMemory_; }

 private:
  LzmaStream stream_;
  uint32_t dictionarySize_ = 0;
  bool outOfMemory_ = false;
  std::vector<uint8_t> output_;  // what liblzma hands out before it is written on
};

// liblzma's own figure for the memory of an encoder whose working
// dictionary holds encoderInput bytes (history and data together): the
// match finder grows with the dictionary, some 11 times its size for bt4.
uint64_t Lzma2EncoderMemory(uint64_t encoderInput);

}  // namespace velazip::codec
