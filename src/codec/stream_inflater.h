// Inflating a raw deflate stream in pieces of any size, with memory that
// stays the same however long the stream is (ISA-L's inflate: as fast as
// whole-buffer inflating on archive data, where zlib's streaming inflate
// runs at a third of that speed). It checks no checksum: zip entries carry
// their CRC-32 beside the stream, and the reader checks it once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct inflate_state;

namespace velazip::codec {

enum class InflateResult {
  Progress,  // input consumed or output produced, or neither when the input
             // given was empty and the stream waits for more
  End,       // the stream's last block ended; input after it may have been
             // consumed into the inflater's bit buffer, and is not output
  Damaged,   // the stream is not valid deflate; later calls fail alike
};

class StreamInflater {
 public:
  StreamInflater();
  ~StreamInflater();
  StreamInflater(const StreamInflater&) = delete;
  StreamInflater& operator=(const StreamInflater&) = delete;

  // False when the state could not be had.
  bool IsReady() const { return state_ != nullptr; }
  // Inflates from input[0, inputSize) into output[0, outputSize); consumed
  // and produced say how much of each was used.
  InflateResult Inflate(const uint8_t* input, size_t inputSize, size_t& consumed, uint8_t* output, size_t outputSize,
                        size_t& produced);

 private:
  // Some 40 KiB of decoding tables: on the heap, not on a thread's stack.
  std::unique_ptr<inflate_state> state_;
  bool damaged_ = false;
};

}  // namespace velazip::codec
