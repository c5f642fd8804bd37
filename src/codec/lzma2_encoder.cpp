#include "codec/lzma2_encoder.h"

#include <lzma.h>

#include <algorithm>
#include <new>
#include <vector>

#include "codec/crc32.h"
#include "codec/lzma_stream.h"
#include "platform/error.h"
#include "platform/file.h"

namespace velazip::codec {
namespace {

// Input is taken in pieces small enough for a cancel to take effect soon; the
// output buffer only needs to hold a few chunks (at most 64 KiB plus header each).
constexpr size_t kInputBlockSize = kCancelCheckBytes;
constexpr size_t kOutputBlockSize = 1u << 20;
constexpr size_t kSmallestBlockSize = 64u << 10;

// Every setting is spelled out rather than left to the preset, so the stream
// does not change if a library release tunes its presets.
bool FixedEncoderOptions(lzma_options_lzma* options, uint64_t expectedSize) {
  if (lzma_lzma_preset(options, 5)) return false;
  // A match finder sized for the whole dictionary costs some 200 MiB to set
  // up; for an input smaller than that, one that just holds the input finds
  // the same distances at a fraction of the cost.
  options->dict_size = WorkingDictionarySize(expectedSize);
  options->lc = 3;
  options->lp = 0;
  options->pb = 2;
  options->mode = LZMA_MODE_NORMAL;
  options->nice_len = 32;
  options->mf = LZMA_MF_BT4;
  options->depth = 32;
  return true;
}

bool StartEncoder(LzmaStream& stream, lzma_options_lzma* options) {
  const lzma_filter filters[] = {
      {LZMA_FILTER_LZMA2, options},
      {LZMA_VLI_UNKNOWN, nullptr},
  };
  return lzma_raw_encoder(stream.get(), filters) == LZMA_OK;
}

bool WriteAll(ByteSink& out, const void* data, size_t size) { return out.Write(data, size) == size; }

// Runs the encoder over the whole source; the stream is already initialised.
bool PumpEncoder(LzmaStream& stream, ByteSource& in, ByteSink& out, uint64_t expectedSize, const CancelFlag* cancel) {
  // Small inputs get small buffers; one byte more than expected shows the end.
  const size_t inputSize = static_cast<size_t>(std::clamp<uint64_t>(
      expectedSize == kUnknownInputSize ? kInputBlockSize : expectedSize + 1, kSmallestBlockSize, kInputBlockSize));
  std::vector<uint8_t> input(inputSize);
  std::vector<uint8_t> output(std::min(kOutputBlockSize, std::max(inputSize, kSmallestBlockSize)));
  lzma_action action = LZMA_RUN;
  for (;;) {
    if (stream->avail_in == 0 && action == LZMA_RUN) {
      if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return false;
      size_t delivered = 0;
      if (!in.Read(input.data(), input.size(), &delivered)) return false;
      if (delivered == 0) action = LZMA_FINISH;
      stream->next_in = input.data();
      stream->avail_in = delivered;
    }
    stream->next_out = output.data();
    stream->avail_out = output.size();
    const lzma_ret ret = lzma_code(stream.get(), action);
    const size_t produced = output.size() - stream->avail_out;
    if (produced > 0 && !WriteAll(out, output.data(), produced)) return false;
    if (ret == LZMA_STREAM_END) return true;
    if (ret != LZMA_OK) return false;
  }
}

// Hands out at most limit bytes of another source and keeps the CRC-32 of
// what it handed out.
class LimitedCrcSource final : public ByteSource {
 public:
  LimitedCrcSource(ByteSource& in, uint64_t limit) : in_(in), left_(limit) {}
  bool Read(void* buffer, size_t wanted, size_t* delivered) override {
    const size_t asked = static_cast<size_t>(std::min<uint64_t>(wanted, left_));
    *delivered = 0;
    if (asked == 0) return true;
    const bool ok = in_.Read(buffer, asked, delivered);
    left_ -= *delivered;
    crc_ = Crc32(buffer, *delivered, crc_);
    return ok;
  }
  uint32_t crc() const { return crc_; }

 private:
  ByteSource& in_;
  uint64_t left_;
  uint32_t crc_ = 0;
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

}  // namespace

uint32_t WorkingDictionarySize(uint64_t expectedSize) {
  uint32_t size = 4096;
  while (size < kEncoderDictionarySize && size < expectedSize) size *= 2;
  return size;
}

bool EncodeStreamToLzma2(ByteSource& in, ByteSink& out, uint64_t* consumed, uint64_t expectedSize,
                         const CancelFlag* cancel) {
  if (consumed != nullptr) *consumed = 0;
  LzmaStream stream;
  lzma_options_lzma options{};
  if (!FixedEncoderOptions(&options, expectedSize) || !StartEncoder(stream, &options)) return false;

  // The stream is a 16 MiB-dictionary stream whatever the working size.
  const uint8_t property = DictionaryPropertyByte(kEncoderDictionarySize);
  bool ok = false;
  try {
    ok = WriteAll(out, &property, 1) && PumpEncoder(stream, in, out, expectedSize, cancel);
  } catch (const std::bad_alloc&) {
    ok = false;  // the buffers could not be had; the encoder is freed below
  }
  if (consumed != nullptr) *consumed = stream->total_in;
  return ok;
}

FileEncoding EncodeFileToLzma2(const platform::File& source, platform::File& destination, const CancelFlag* cancel) {
  FileEncoding encoding;
  FileByteSource in(source);
  FileByteSink out(destination);
  const int64_t sourceSize = source.Size();
  platform::SetLastError(0);  // a failure of the encoder itself has no system error
  encoding.encoded = EncodeStreamToLzma2(
      in, out, &encoding.consumed, sourceSize < 0 ? kUnknownInputSize : static_cast<uint64_t>(sourceSize), cancel);
  if (!encoding.encoded) encoding.error = platform::LastError();
  return encoding;
}

SegmentEncoding EncodeLzma2Segment(const uint8_t* preset, size_t presetSize, ByteSource& in, uint64_t limit,
                                   const CancelFlag* cancel) {
  SegmentEncoding segment;
  segment.presetSize = presetSize;
  const size_t tail = static_cast<size_t>(std::min<uint64_t>(presetSize, limit));
  segment.presetCrc = Crc32(preset + (presetSize - tail), tail);
  LzmaStream stream;
  lzma_options_lzma options{};
  if (!FixedEncoderOptions(&options, presetSize + limit)) return segment;
  // With a preset the encoder starts from it without a dictionary reset;
  // liblzma copies it into its window when the encoder starts.
  options.preset_dict = presetSize > 0 ? preset : nullptr;
  options.preset_dict_size = static_cast<uint32_t>(presetSize);
  if (!StartEncoder(stream, &options)) return segment;
  LimitedCrcSource source(in, limit);
  StringSink out(segment.chunks);
  try {
    segment.encoded = PumpEncoder(stream, source, out, limit, cancel);
  } catch (const std::bad_alloc&) {
    segment.encoded = false;
  }
  // The segment's own end marker goes: the joined stream has one, at its end.
  if (segment.encoded && !segment.chunks.empty() && segment.chunks.back() == '\0') {
    segment.chunks.pop_back();
  } else {
    segment.encoded = false;
  }
  segment.consumed = stream->total_in;
  segment.dataCrc = source.crc();
  if (!segment.encoded) segment.chunks.clear();
  return segment;
}

uint64_t SegmentEncoderMemory() {
  lzma_options_lzma options{};
  uint64_t coder = 200ull << 20;  // what bt4 with a 16 MiB dictionary takes, should the library not say
  if (FixedEncoderOptions(&options, kEncoderDictionarySize)) {
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    const uint64_t usage = lzma_raw_encoder_memusage(filters);
    if (usage != UINT64_MAX) coder = usage;
  }
  // The preset, and an output that may come out slightly larger than its input.
  return coder + 2ull * kEncoderDictionarySize + (1u << 20);
}

}  // namespace velazip::codec
