// One liblzma coder (encoder or decoder), owned: lzma_end runs when the owner
// goes away or is reset, so coder memory is released on every path.
#pragma once

#include <lzma.h>

namespace velazip::codec {

class LzmaStream {
 public:
  LzmaStream() = default;
  ~LzmaStream() { End(); }
  LzmaStream(const LzmaStream&) = delete;
  LzmaStream& operator=(const LzmaStream&) = delete;

  lzma_stream* get() { return &stream_; }
  lzma_stream* operator->() { return &stream_; }

  // Frees the coder and leaves the stream ready for a new initialisation.
  // lzma_end does nothing for a stream that holds no coder, so this may be
  // called any number of times.
  void End() {
    lzma_end(&stream_);
    stream_ = LZMA_STREAM_INIT;
  }

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
};

}  // namespace velazip::codec
