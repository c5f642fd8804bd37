// Inflating a whole raw deflate stream held in memory into a buffer of the
// exact size the entry states. Whole-buffer inflate (libdeflate) runs two
// to three times as fast as zlib's streaming inflate on archive data, and a
// little faster than ISA-L's (codec::StreamInflater), which takes the
// entries too large to hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct libdeflate_decompressor;

namespace velazip::codec {

class WholeInflater {
 public:
  WholeInflater();
  WholeInflater(const WholeInflater&) = delete;
  WholeInflater& operator=(const WholeInflater&) = delete;

  // False when the state could not be had.
  bool IsReady() const { return decompressor_ != nullptr; }
  // True when the stream is valid and decodes to exactly outputSize bytes,
  // ending where the input ends; false for anything else (broken data,
  // more or fewer bytes, bytes left over).
  bool InflateExactly(const uint8_t* input, size_t inputSize, uint8_t* output, size_t outputSize);

 private:
  struct Free {
    void operator()(libdeflate_decompressor* decompressor) const;
  };
  std::unique_ptr<libdeflate_decompressor, Free> decompressor_;
};

}  // namespace velazip::codec
