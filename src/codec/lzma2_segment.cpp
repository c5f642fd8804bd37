#include "codec/lzma2_segment.h"

#include <algorithm>

#include "codec/lzma2_dictionary.h"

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

}  // namespace

bool Lzma2SegmentJoiner::WriteProperty() {
  if (started_) return true;
  started_ = true;
  const uint8_t property = DictionaryPropertyByte(kEncoderDictionarySize);
  return Write(&property, 1);
}

Lzma2SegmentJoiner::Outcome Lzma2SegmentJoiner::Append(const SegmentEncoding& segment) {
  if (changed_) return Outcome::Changed;
  if (!segment.encoded) return Outcome::Failed;
  const bool continues =
      segments_ == 0 ? segment.presetSize == 0
                     : lastConsumed_ == segmentSize_ && segment.presetSize > 0 && segment.presetCrc == lastCrc_ &&
                           segment.presetSize == std::min(segmentSize_ * segments_, uint64_t{kEncoderDictionarySize});
  if (!continues) {
    changed_ = true;
    return Outcome::Changed;
  }
  if (!WriteProperty() || !Write(segment.chunks.data(), segment.chunks.size())) return Outcome::Failed;
  ++segments_;
  consumed_ += segment.consumed;
  lastConsumed_ = segment.consumed;
  lastCrc_ = segment.dataCrc;
  return Outcome::Joined;
}

bool Lzma2SegmentJoiner::Finish() {
  const uint8_t endMarker = 0;
  return WriteProperty() && Write(&endMarker, 1);
}

bool EncodeBufferInSegments(const std::string& input, uint64_t segmentSize, ByteSink& out) {
  if (segmentSize == 0 || segmentSize % 16 != 0) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
  Lzma2SegmentJoiner joiner(out, segmentSize);
  uint64_t offset = 0;
  do {
    const uint64_t presetSize = SegmentPresetSize(offset);
    const uint64_t length = std::min<uint64_t>(segmentSize, input.size() - offset);
    BufferSource data(bytes + offset, length);
    const SegmentEncoding segment = EncodeLzma2Segment(bytes + offset - presetSize, presetSize, data, segmentSize);
    if (joiner.Append(segment) != Lzma2SegmentJoiner::Outcome::Joined) return false;
    offset += length;
  } while (offset < input.size());
  return joiner.Finish();
}

}  // namespace velazip::codec
