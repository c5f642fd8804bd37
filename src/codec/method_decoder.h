// Streaming decoders for the compression methods of zip entries beyond
// stored and deflate, one file per method behind this one interface: the
// plain reader feeds an entry's stored bytes in pieces of any size and takes
// the decoded bytes out in pieces of its own. A decoder holds bounded memory
// whatever the input asks for (a window or dictionary above its limit is
// refused as damage), logs nothing and reports what happened as a result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace velazip::codec {

enum class MethodDecodeResult {
  Progress,     // some input was consumed or some output produced; call again
  End,          // the stream ended (its end marker, or the method's own end);
                // no more output will come, input after it is not consumed
  Damaged,      // the data cannot be decoded (or asks for more memory than
                // the decoder allows); later calls fail the same way
  OutOfMemory,  // the decoding library could not allocate
};

class MethodDecoder {
 public:
  virtual ~MethodDecoder() = default;
  // Decodes from input[0, inputSize) into output[0, outputSize); consumed and
  // produced say how much of each was used. With inputSize 0 the caller has
  // no more input: a stream that has not ended by then is Damaged (or Progress
  // while output is still being produced from what it holds).
  virtual MethodDecodeResult Decode(const uint8_t* input, size_t inputSize, size_t& consumed, uint8_t* output,
                                    size_t outputSize, size_t& produced) = 0;
  // After Damaged: the window (in bytes) the stream asked for when that was
  // above the decoder's limit, so that the limit is named as one; 0 when the
  // data were damaged otherwise.
  uint64_t windowRefused() const { return windowRefused_; }

 protected:
  uint64_t windowRefused_ = 0;
};

}  // namespace velazip::codec
