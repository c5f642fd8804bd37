// Decodes one LZMA2 stream, fed in blocks that may split it anywhere, into a
// single buffer owned by the caller that must hold the whole output. Every
// call of Decode ends in exactly one of three ways:
//   Ok + NeedsMoreInput    all offered bytes were used; the end marker has not
//                          come yet.
//   Ok + FinishedWithMark  the end marker has been read, in this call (bytes
//                          after it are left unconsumed) or an earlier one
//                          (nothing is consumed).
//   DataError              the stream is invalid, or a chunk would write past
//                          the capacity (refused before any of its output is
//                          written). Later calls fail at once.
// MemoryError reports that the decoding library ran out of memory.
// dicPos counts the bytes in the buffer; processedPos the bytes decoded since
// the stream's most recent dictionary reset. For a stream that resets its
// dictionary only at the start the two are equal. The decoder logs nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/lzma2_chunk_tracker.h"
#include "codec/lzma_stream.h"

namespace velazip::codec {

enum class Lzma2Result { Ok, DataError, MemoryError };
enum class Lzma2Status { NotSpecified, FinishedWithMark, NeedsMoreInput };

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

  // *inputSize: in, the bytes offered; out, the bytes consumed.
  Lzma2Result Decode(const uint8_t* input, size_t* inputSize, Lzma2Status* status);

  // Frees the decoder's memory; safe to call again. The counters keep their
  // values; Decode fails until the next Init.
  void Release();

  size_t dicPos() const { return dicPos_; }
  uint64_t processedPos() const { return processedPos_; }

 private:
  Lzma2Result DecodeHeaderBytes(const uint8_t* input, size_t size, size_t* consumed);
  Lzma2Result DecodeChunkData(const uint8_t* input, size_t size, size_t* consumed);
  lzma_ret Feed(const uint8_t* input, size_t size, size_t* consumed);
  Lzma2Result Fail(Lzma2Result result);

  LzmaStream stream_;
  Lzma2ChunkTracker tracker_;
  bool ready_ = false;  // initialised and not failed
  uint8_t* buffer_ = nullptr;
  size_t capacity_ = 0;
  size_t dicPos_ = 0;
  uint64_t processedPos_ = 0;
};

}  // namespace velazip::codec
