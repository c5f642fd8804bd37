// One LZMA2 stream from segments of its input encoded apart (and at once):
// a file larger than one segment is cut into segments of one size (the
// SegmentLayout below picks it from the file's size), each encoded by an
// encoder that starts from up to kSegmentPresetSize bytes before it as its
// preset dictionary, so that its first matches may reach back across the
// boundary. The joined stream is what a single encoder could have written:
// the property byte, one dictionary reset (in the first chunk), each later
// segment beginning with a state reset and the properties, and one end
// marker. A decoder reads it in one sequential pass.
//
// Within a segment, each piece of kStoredTestPiece bytes that would not
// compress (codec/lzma2_stored_chunks.h) is kept as uncompressed chunks; the
// compressed stretches around them are encoded apart, each with up to
// kSegmentPresetSize bytes before it, the uncompressed ones included.
//
// The sizes are fixed, never taken from the machine, so the bytes are the
// same whatever the number of threads or the memory at hand. They come from
// measurement (tests/tools/segment_layouts.cpp) on a static library, a
// mixed file of text and random stretches and 10 MiB of it: a segment's
// stream grows with every byte of reach its preset lacks (text with a small
// vocabulary repeats its phrases megabytes apart) and with the state it
// learns again, while a later segment costs its preset's loading on top of
// its own encoding, and the match finder's memory and time grow with the
// dictionary a preset and a segment fill. Segments of up to 7 MiB after
// 1 MiB presets, a file spread over four of them down to 512 KiB, keep each
// within 1 % of 12 MiB segments after 4 MiB histories, for some 30 % less
// CPU; 3 MiB segments lost 1.3 % on the mixed file. A 1 MiB preset is loaded
// in one liblzma call of at most a fifth of a second (measured on a busy
// machine: some 0.2 s a MiB of preset).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/byte_streams.h"
#include "codec/lzma2_encoder.h"

namespace velazip::codec {

// The packed writer's own layout; tests hand the writer smaller ones.
inline constexpr uint64_t kSegmentSize = 7u << 20;
inline constexpr uint64_t kSegmentPresetSize = 1u << 20;
inline constexpr uint64_t kSmallestSegment = 512u << 10;
inline constexpr uint64_t kSegmentsWanted = 4;
inline constexpr uint64_t kStoredTestPiece = 2u << 20;
// A segment's encoder counts positions from the start of its preset. With
// segments, pieces and presets at multiples of 16, or presets of the whole
// input before them, the position mod 16 (all that lc/lp/pb look at) agrees
// with the joined stream's.
static_assert(kSegmentSize % 16 == 0 && kSegmentPresetSize % 16 == 0 && kStoredTestPiece % 16 == 0);
static_assert(kSmallestSegment % 16 == 0 && kSmallestSegment <= kSegmentSize);
// Every match stays within the 16 MiB the property byte announces.
static_assert(kSegmentPresetSize + kSegmentSize <= kEncoderDictionarySize);

// How the packed writer cuts a source into segments and what each segment's
// encoder starts from: the one value that decides it, handed down with a
// call. A source is spread over segmentsWanted segments of one size, none
// smaller than smallestSegment nor larger than segmentSize; one that fits
// in a single segment is encoded whole. The cut depends on the source's
// size alone, never on the machine, so the bytes never do either.
struct SegmentLayout {
  uint64_t segmentSize = kSegmentSize;  // the largest segment
  uint64_t presetLimit = kSegmentPresetSize;
  uint64_t smallestSegment = kSmallestSegment;
  uint64_t segmentsWanted = kSegmentsWanted;
  // The working dictionary of every segment's encoder; 0: the smallest that
  // holds the bytes it is given. ForSource fixes it for a source of more
  // than one segment, so that one encoder serves every segment.
  uint32_t dictionarySize = 0;

  // The bytes just before the data at offset that its encoder starts from.
  uint64_t PresetSize(uint64_t offset) const { return offset < presetLimit ? offset : presetLimit; }
  bool Valid() const {
    return segmentSize > 0 && segmentSize % 16 == 0 && presetLimit >= 16 && presetLimit % 16 == 0 &&
           smallestSegment % 16 == 0 && segmentsWanted > 0;
  }

  // The size of the segments a source of size bytes is cut into.
  uint64_t SourceSegmentSize(uint64_t size) const;
  // The number of segments of such a source; 0 for one that fits in a
  // single segment and is encoded whole.
  uint64_t SegmentCount(uint64_t size) const;
  // The layout one source of size bytes is cut with: its segment size, and
  // (for more than one segment) the working dictionary every segment shares.
  SegmentLayout ForSource(uint64_t size) const;
  // The working dictionary of a segment's encoder: the smallest that holds
  // the largest preset and segment.
  uint32_t SegmentDictionarySize() const;
  // What one encoder takes at most (SegmentEncoderMemory of the largest
  // preset and segment).
  uint64_t EncoderMemory() const;
};

inline uint64_t SegmentPresetSize(uint64_t offset) { return SegmentLayout{}.PresetSize(offset); }

// One piece of a larger input, encoded on its own so that several pieces can
// be encoded at once and joined into one stream.
struct SegmentEncoding {
  bool encoded = false;      // false: a read failed, memory ran out or a cancel came
  bool outOfMemory = false;  // it was memory that ran out
  std::string chunks;        // the segment's LZMA2 chunks, without an end marker
  uint64_t consumed = 0;     // input bytes the chunks hold
  uint64_t presetSize = 0;
  uint32_t presetCrc = 0;  // CRC-32 of the preset's last min(presetSize, segment size) bytes
  uint32_t tailCrc = 0;    // CRC-32 of the consumed input's last min(consumed, preset limit) bytes
};

// Encodes up to layout.segmentSize bytes of in as one segment. preset holds
// the presetSize input bytes just before the segment: layout.PresetSize of
// the segment's offset, or fewer where the file ended early (the CRCs then
// tell the join that the segment does not follow on). A segment with a
// preset never resets the dictionary, and its first LZMA chunk carries a
// state reset and the properties.
// encoder, when given, does the work (one kept between segments); without
// one the segment gets an encoder of its own.
SegmentEncoding EncodeLzma2Segment(const uint8_t* preset, size_t presetSize, ByteSource& in,
                                   const SegmentLayout& layout = {}, const CancelFlag* cancel = nullptr,
                                   Lzma2Encoder* encoder = nullptr);

// What one encoder running EncodeLzma2Segment takes at most: its match
// finder and window (for a dictionary of encoderInput bytes), and the
// preset, the segment and the output it holds.
uint64_t SegmentEncoderMemory(uint64_t encoderInput);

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

  explicit Lzma2SegmentJoiner(ByteSink& out, const SegmentLayout& layout = {}) : out_(out), layout_(layout) {}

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
  const SegmentLayout layout_;
  bool started_ = false;
  bool changed_ = false;
  size_t segments_ = 0;
  uint64_t consumed_ = 0;
  uint64_t lastConsumed_ = 0;
  uint32_t lastCrc_ = 0;
};

// Encodes a whole buffer as segments of the layout, one after another,
// through the same joining; the result is a complete stream (property byte
// included). For tests and measurements of the joined format.
bool EncodeBufferInSegments(const std::string& input, const SegmentLayout& layout, ByteSink& out);

}  // namespace velazip::codec
