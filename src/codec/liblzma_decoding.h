// One liblzma decoder (raw LZMA1 or the xz stream decoder) driven over the
// pieces of input and output that a MethodDecoder is given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/lzma_stream.h"
#include "codec/method_decoder.h"

namespace velazip::codec {

class LiblzmaDecoding {
 public:
  // The stream to initialise with a decoder before the first Decode.
  LzmaStream& stream() { return stream_; }

  MethodDecodeResult Decode(const uint8_t* input, size_t inputSize, size_t& consumed, uint8_t* output,
                            size_t outputSize, size_t& produced);

 private:
  LzmaStream stream_;
  bool ended_ = false;
  bool failed_ = false;
};

}  // namespace velazip::codec
