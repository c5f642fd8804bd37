#include "codec/lzma2_segment.h"

#include <algorithm>
#include <new>
#include <optional>
#include <vector>

#include "codec/crc32.h"
#include "codec/lzma2_dictionary.h"
#include "codec/lzma2_stored_chunks.h"

namespace velazip::codec {
namespace {

class BufferSource final : public ByteSource {
 public:
  BufferSource(const uint8_t* data, size_t size) : data_(data), left_(size) {}
  bool Read(void* buffer, size_t wanted, size_t* delivered) override {
    *delivered = std::min(wanted, left_);
    std::copy_n(data_, *delivered, static_cast<uint8_t*>(buffer));
    data_ += *delivered;
    left_ -= *delivered;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t left_;
};

class StringSink final : public ByteSink {
 public:
  explicit StringSink(std::string& bytes) : bytes_(bytes) {}
  size_t Write(const void* data, size_t size) override {
    bytes_.append(static_cast<const char*>(data), size);
    return size;
  }

 private:
  std::string& bytes_;
};

// Appends up to size bytes of in to bytes, in pieces of kCancelCheckBytes,
// looking at cancel before each; the buffer grows with what comes, so that
// a short input takes little memory. False on a read failure or a cancel.
bool ReadSegment(ByteSource& in, std::vector<uint8_t>& bytes, size_t size, const CancelFlag* cancel) {
  const size_t start = bytes.size();
  while (bytes.size() - start < size) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return false;
    const size_t at = bytes.size();
    bytes.resize(at + std::min(size - (at - start), kCancelCheckBytes));
    size_t delivered = 0;
    const bool ok = in.Read(bytes.data() + at, bytes.size() - at, &delivered);
    bytes.resize(at + delivered);
    if (!ok) return false;
    if (delivered == 0) break;
  }
  return true;
}

// Encodes the size bytes at data, which follow presetSize bytes of history
// in the same buffer: runs of pieces that would compress go through an
// encoder each, with up to presetLimit bytes before the run as its preset;
// the pieces between them are kept as uncompressed chunks.
bool EncodePieces(const uint8_t* data, size_t presetSize, size_t size, const SegmentLayout& layout, ByteSink& out,
                  const CancelFlag* cancel, Lzma2Encoder& encoder) {
  const auto historyAt = [&](size_t at) {
    return static_cast<size_t>(std::min<uint64_t>(presetSize + at, layout.presetLimit));
  };
  std::vector<bool> kept;  // of each piece
  for (size_t at = 0; at < size; at += kStoredTestPiece) {
    kept.push_back(WouldNotCompress(data + at, historyAt(at), std::min<size_t>(kStoredTestPiece, size - at)));
  }
  for (size_t first = 0; first < kept.size();) {
    size_t last = first + 1;
    while (last < kept.size() && kept[last] == kept[first]) ++last;
    const size_t at = first * kStoredTestPiece;
    const size_t length = std::min<size_t>(last * kStoredTestPiece, size) - at;
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return false;
    const bool ok = kept[first]
                        ? WriteStoredChunks(data + at, length, presetSize + at == 0, out)
                        : encoder.EncodeChunks(data + at, historyAt(at), length, layout.dictionarySize, out, cancel);
    if (!ok) return false;
    first = last;
  }
  return true;
}

}  // namespace

SegmentEncoding EncodeLzma2Segment(const uint8_t* preset, size_t presetSize, ByteSource& in,
                                   const SegmentLayout& layout, const CancelFlag* cancel, Lzma2Encoder* encoder) {
  SegmentEncoding segment;
  segment.presetSize = presetSize;
  const size_t presetTail = static_cast<size_t>(std::min<uint64_t>(presetSize, layout.segmentSize));
  segment.presetCrc = Crc32(preset + (presetSize - presetTail), presetTail);
  try {
    // The preset and the segment lie in one buffer, so that any stretch of
    // the segment finds the bytes before it just in front.
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(presetSize + std::min<uint64_t>(layout.segmentSize, kCancelCheckBytes)));
    bytes.assign(preset, preset + presetSize);
    if (!ReadSegment(in, bytes, static_cast<size_t>(layout.segmentSize), cancel)) return segment;
    const uint8_t* const data = bytes.data() + presetSize;
    const size_t read = bytes.size() - presetSize;
    segment.consumed = read;
    const size_t tail = static_cast<size_t>(std::min<uint64_t>(read, layout.presetLimit));
    segment.tailCrc = Crc32(data + (read - tail), tail);
    StringSink out(segment.chunks);
    std::optional<Lzma2Encoder> own;
    if (encoder == nullptr) encoder = &own.emplace();
    segment.encoded = EncodePieces(data, presetSize, read, layout, out, cancel, *encoder);
    segment.outOfMemory = !segment.encoded && encoder->outOfMemory();
  } catch (const std::bad_alloc&) {
    segment.encoded = false;
    segment.outOfMemory = true;
  }
  if (!segment.encoded) segment.chunks.clear();
  return segment;
}

uint64_t SegmentLayout::SourceSegmentSize(uint64_t size) const {
  const uint64_t smallest = std::min(smallestSegment, segmentSize);
  const uint64_t spread = ((size + segmentsWanted - 1) / segmentsWanted + 15) / 16 * 16;
  return std::clamp(spread, smallest, segmentSize);
}

uint64_t SegmentLayout::SegmentCount(uint64_t size) const {
  const uint64_t segment = SourceSegmentSize(size);
  return size <= segment ? 0 : (size + segment - 1) / segment;
}

SegmentLayout SegmentLayout::ForSource(uint64_t size) const {
  SegmentLayout cut = *this;
  cut.segmentSize = cut.smallestSegment = SourceSegmentSize(size);
  cut.segmentsWanted = 1;
  cut.dictionarySize = 0;
  cut.dictionarySize = SegmentCount(size) > 0 ? cut.SegmentDictionarySize() : 0;
  return cut;
}

uint32_t SegmentLayout::SegmentDictionarySize() const {
  if (dictionarySize != 0) return dictionarySize;
  // Just what a preset and a segment fill, in steps of 64 KiB: the match
  // finder's memory grows with the dictionary, whatever the input.
  constexpr uint64_t kStep = 64u << 10;
  const uint64_t filled = (presetLimit + segmentSize + kStep - 1) / kStep * kStep;
  return static_cast<uint32_t>(std::min<uint64_t>(filled, kEncoderDictionarySize));
}

uint64_t SegmentLayout::EncoderMemory() const { return SegmentEncoderMemory(SegmentDictionarySize()); }

uint64_t SegmentEncoderMemory(uint64_t encoderInput) {
  // The encoder, the preset and segment it reads from, and an output that
  // may come out slightly larger than its input.
  return Lzma2EncoderMemory(encoderInput) + 2 * encoderInput + (1u << 20);
}

bool Lzma2SegmentJoiner::WriteProperty() {
  if (started_) return true;
  started_ = true;
  const uint8_t property = DictionaryPropertyByte(kEncoderDictionarySize);
  return Write(&property, 1);
}

Lzma2SegmentJoiner::Outcome Lzma2SegmentJoiner::Append(const SegmentEncoding& segment) {
  if (changed_) return Outcome::Changed;
  if (!segment.encoded) return Outcome::Failed;
  const bool continues = segments_ == 0 ? segment.presetSize == 0
                                        : lastConsumed_ == layout_.segmentSize && segment.presetSize > 0 &&
                                              segment.presetCrc == lastCrc_ &&
                                              segment.presetSize == layout_.PresetSize(layout_.segmentSize * segments_);
  if (!continues) {
    changed_ = true;
    return Outcome::Changed;
  }
  if (!WriteProperty() || !Write(segment.chunks.data(), segment.chunks.size())) return Outcome::Failed;
  ++segments_;
  consumed_ += segment.consumed;
  lastConsumed_ = segment.consumed;
  lastCrc_ = segment.tailCrc;
  return Outcome::Joined;
}

bool Lzma2SegmentJoiner::Finish() {
  const uint8_t endMarker = 0;
  return WriteProperty() && Write(&endMarker, 1);
}

bool EncodeBufferInSegments(const std::string& input, const SegmentLayout& sourceLayout, ByteSink& out) {
  if (!sourceLayout.Valid()) return false;
  const SegmentLayout layout = sourceLayout.ForSource(input.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
  Lzma2SegmentJoiner joiner(out, layout);
  Lzma2Encoder encoder;
  uint64_t offset = 0;
  do {
    const uint64_t presetSize = layout.PresetSize(offset);
    const uint64_t length = std::min<uint64_t>(layout.segmentSize, input.size() - offset);
    BufferSource data(bytes + offset, length);
    const SegmentEncoding segment =
        EncodeLzma2Segment(bytes + offset - presetSize, presetSize, data, layout, nullptr, &encoder);
    if (joiner.Append(segment) != Lzma2SegmentJoiner::Outcome::Joined) return false;
    offset += length;
  } while (offset < input.size());
  return joiner.Finish();
}

}  // namespace velazip::codec
