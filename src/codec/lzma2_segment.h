// One LZMA2 stream from segments of its input encoded apart (and at once):
// a file larger than kSegmentSize is cut into segments of that size, each
// encoded by an encoder of its own that starts from the preceding bytes (up
// to the dictionary size) as its preset, so that its matches reach as far
// back as one encoder's would. The joined stream is what a single encoder
// could have written: the property byte, one dictionary reset (in the first
// chunk), each later segment beginning with a state reset and the
// properties, and one end marker. A decoder reads it in one sequential pass.
//
// The segment size is fixed, never taken from the machine, so the bytes are
// the same whatever the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/byte_streams.h"
#include "codec/lzma2_encoder.h"

namespace velazip::codec {

inline constexpr uint64_t kSegmentSize = 16u << 20;
// A segment's encoder counts positions from the start of its preset. With
// segments at multiples of 16 and presets of the whole input before them or
// of 16 MiB, the position mod 16 (all that lc/lp/pb look at) agrees with the
// joined stream's.
static_assert(kSegmentSize % 16 == 0 && kSegmentSize <= kEncoderDictionarySize);

// The bytes just before the segment at offset that its encoder starts from.
inline uint64_t SegmentPresetSize(uint64_t offset) {
  return offset < kEncoderDictionarySize ? offset : kEncoderDictionarySize;
}

// Writes segments into one stream, in order. A segment follows the one before
// only where that one was a full segment and the new one's preset is the
// bytes the one before encoded (their CRC-32s agree); otherwise the source
// changed while it was read, and the stream stops before it.
class Lzma2SegmentJoiner {
 public:
  enum class Outcome {
    Joined,   // the segment's chunks are in the stream
    Changed,  // the segment does not continue the stream; nothing is taken from now on
    Failed,   // the segment was not encoded, or the output took fewer bytes than offered
  };

  explicit Lzma2SegmentJoiner(ByteSink& out, uint64_t segmentSize = kSegmentSize)
      : out_(out), segmentSize_(segmentSize) {}

  // The first call also writes the property byte.
  Outcome Append(const SegmentEncoding& segment);
  // Writes the end marker (and the property byte if nothing came before); false when the output fails.
  bool Finish();

  uint64_t consumed() const { return consumed_; }  // input bytes the stream holds
  bool changed() const { return changed_; }

 private:
  bool Write(const void* data, size_t size) { return out_.Write(data, size) == size; }
  bool WriteProperty();

  ByteSink& out_;
  const uint64_t segmentSize_;
  bool started_ = false;
  bool changed_ = false;
  size_t segments_ = 0;
  uint64_t consumed_ = 0;
  uint64_t lastConsumed_ = 0;
  uint32_t lastCrc_ = 0;
};

// Encodes a whole buffer as segments of segmentSize (a multiple of 16), one
// after another, through the same joining; the result is a complete stream
// (property byte included). For tests of the joined format at small sizes.
bool EncodeBufferInSegments(const std::string& input, uint64_t segmentSize, ByteSink& out);

}  // namespace velazip::codec
