// Decodes one LZMA2 stream, fed in blocks that may split it anywhere, either
// into a single buffer owned by the caller that must hold the whole output
// (Init + Decode), or into pieces of output the caller empties between calls
// (InitStream + DecodeInto), with a window that does not grow with the
// output. Every call of Decode ends in exactly one of three ways:
//   Ok + NeedsMoreInput    all offered bytes were used; the end marker has not
//                          come yet.
//   Ok + FinishedWithMark  the end marker has been read, in this call (bytes
//                          after it are left unconsumed) or an earlier one
//                          (nothing is consumed).
//   DataError              the stream is invalid, or a chunk would write past
//                          the capacity (refused before any of its output is
//                          written). Later calls fail at once.
// DecodeInto may also end in Ok + OutputFull: the piece is full and the
// offered bytes not yet all used (or their output not all out); call again
// with the rest of them and a new piece. NeedsMoreInput then also means that
// everything the bytes so far decode to is out.
// MemoryError reports that the decoding library ran out of memory.
// dicPos counts the bytes decoded in all (in buffer mode, the bytes in the
// buffer); processedPos the bytes decoded since the stream's most recent
// dictionary reset. For a stream that resets its dictionary only at the
// start the two are equal. The decoder logs nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/lzma2_chunk_tracker.h"
#include "codec/lzma_stream.h"

namespace velazip::codec {

enum class Lzma2Result { Ok, DataError, MemoryError };
enum class Lzma2Status { NotSpecified, FinishedWithMark, NeedsMoreInput, OutputFull };

// The largest window the decoder keeps, whatever the property byte states:
// far above what our encoder uses (16 MiB), and a bound on the memory one
// decoding may take. A stream that reaches back further fails.
inline constexpr uint64_t kLargestDecoderWindow = uint64_t{256} << 20;

class Lzma2BufferDecoder {
 public:
  Lzma2BufferDecoder() = default;
  ~Lzma2BufferDecoder() { Release(); }
  Lzma2BufferDecoder(const Lzma2BufferDecoder&) = delete;
  Lzma2BufferDecoder& operator=(const Lzma2BufferDecoder&) = delete;

  // Prepares a new stream whose dictionary property byte is *propertyByte;
  // output goes to buffer[0, capacity). The buffer stays the caller's. False
  // for a property byte above 40, or when the decoder cannot be set up.
  bool Init(const uint8_t* propertyByte, uint8_t* buffer, size_t capacity);

  // As Init, for output given piece by piece to DecodeInto; the stream may
  // decode to at most outputLimit bytes in all. The window is the smallest of
  // the property byte's dictionary size, outputLimit and
  // kLargestDecoderWindow (and at least the smallest liblzma takes).
  bool InitStream(const uint8_t* propertyByte, uint64_t outputLimit);

  // Buffer mode. *inputSize: in, the bytes offered; out, the bytes consumed.
  Lzma2Result Decode(const uint8_t* input, size_t* inputSize, Lzma2Status* status);

  // Stream mode. *outputSize: in, the room in output; out, the bytes written
  // there. input may be empty (to take out what earlier bytes decode to).
  Lzma2Result DecodeInto(const uint8_t* input, size_t* inputSize, uint8_t* output, size_t* outputSize,
                         Lzma2Status* status);

  // Frees the decoder's memory; safe to call again. The counters keep their
  // values; Decode fails until the next Init.
  void Release();

  size_t dicPos() const { return static_cast<size_t>(decoded_); }
  uint64_t processedPos() const { return processedPos_; }
  // The window the stream was set up with.
  uint64_t windowSize() const { return windowSize_; }
  // True once a chunk was refused because its output would go beyond the
  // output limit: the stream holds more than the limit allows.
  bool ranPastLimit() const { return ranPastLimit_; }

 private:
  bool Setup(const uint8_t* propertyByte, uint64_t outputLimit);
  Lzma2Result Run(const uint8_t* input, size_t* inputSize, uint8_t* output, size_t* outputSize, Lzma2Status* status);
  Lzma2Result DecodeHeaderBytes(const uint8_t* input, size_t size, size_t* consumed);
  Lzma2Result DecodeChunkData(const uint8_t* input, size_t size, size_t* consumed);
  lzma_ret Feed(const uint8_t* input, size_t size, size_t* consumed);
  Lzma2Result Fail(Lzma2Result result);

  LzmaStream stream_;
  Lzma2ChunkTracker tracker_;
  bool ready_ = false;         // initialised and not failed
  uint8_t* buffer_ = nullptr;  // buffer mode only
  uint64_t outputLimit_ = 0;
  uint64_t windowSize_ = 0;
  // The piece being filled during one call.
  uint8_t* piece_ = nullptr;
  size_t pieceRoom_ = 0;
  size_t pieceFilled_ = 0;
  uint64_t chunkOutputLeft_ = 0;  // of the current chunk, still to come out
  uint64_t decoded_ = 0;
  uint64_t processedPos_ = 0;
  bool ranPastLimit_ = false;
};

}  // namespace velazip::codec
