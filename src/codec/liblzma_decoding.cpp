#include "codec/liblzma_decoding.h"

namespace velazip::codec {

MethodDecodeResult LiblzmaDecoding::Decode(const uint8_t* input, size_t inputSize, size_t& consumed, uint8_t* output,
                                           size_t outputSize, size_t& produced) {
  consumed = 0;
  produced = 0;
  if (failed_) return MethodDecodeResult::Damaged;
  if (ended_) return MethodDecodeResult::End;
  stream_->next_in = input;
  stream_->avail_in = inputSize;
  stream_->next_out = output;
  stream_->avail_out = outputSize;
  // LZMA_FINISH once the input is all given: a stream that has not ended by
  // then is cut short, which liblzma then says (LZMA_BUF_ERROR).
  const lzma_ret result = lzma_code(stream_.get(), inputSize == 0 ? LZMA_FINISH : LZMA_RUN);
  consumed = inputSize - stream_->avail_in;
  produced = outputSize - stream_->avail_out;
  switch (result) {
    case LZMA_OK: return MethodDecodeResult::Progress;
    case LZMA_STREAM_END: ended_ = true; return MethodDecodeResult::End;
    case LZMA_MEM_ERROR: return MethodDecodeResult::OutOfMemory;
    case LZMA_BUF_ERROR:
      // No progress was possible; with room for output only the input's
      // end explains that.
      if (outputSize == 0) return MethodDecodeResult::Progress;
      [[fallthrough]];
    default:
      // Broken data, a memory limit the stream asks beyond, an unsupported
      // check or option: all damage to the reader.
      failed_ = true;
      return MethodDecodeResult::Damaged;
  }
}

}  // namespace velazip::codec
