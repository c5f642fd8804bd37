#include "codec/zstd_decoder.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <bit>

#include "codec/method_decoders.h"

namespace velazip::codec {
namespace {

static_assert(std::has_single_bit(kMostDecoderWindow));

// The largest window of a power of two within the limit, as zstd counts it.
int WindowLogWithin(uint64_t limit) {
  const int log = std::bit_width(std::max<uint64_t>(limit, 1)) - 1;
  constexpr int kSmallestLog = 10;  // zstd's ZSTD_WINDOWLOG_ABSOLUTEMIN
  constexpr int kLargestLog = 31;   // its ZSTD_WINDOWLOG_MAX on 64-bit systems
  return std::clamp(log, kSmallestLog, kLargestLog);
}

uint64_t Little(const uint8_t* bytes, size_t size) {
  uint64_t value = 0;
  for (size_t i = size; i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

// The window a frame's header asks for (its descriptor, or for a single
// segment its content size); 0 when the header is not all there.
uint64_t FrameWindow(const uint8_t* frame, size_t size) {
  constexpr uint32_t kFrameMagic = 0xFD2FB528;
  if (size < 6 || Little(frame, 4) != kFrameMagic) return 0;
  const uint8_t descriptor = frame[4];
  const bool singleSegment = (descriptor & 0x20) != 0;
  if (!singleSegment) {
    const unsigned exponent = frame[5] >> 3;
    const uint64_t base = uint64_t{1} << (10 + exponent);
    return base + base / 8 * (frame[5] & 7);
  }
  static constexpr size_t kDictionaryIdSizes[] = {0, 1, 2, 4};
  static constexpr size_t kContentSizeSizes[] = {1, 2, 4, 8};
  const size_t at = 5 + kDictionaryIdSizes[descriptor & 3];
  const size_t contentSizeBytes = kContentSizeSizes[descriptor >> 6];
  if (size < at + contentSizeBytes) return 0;
  const uint64_t contentSize = Little(frame + at, contentSizeBytes);
  return contentSizeBytes == 2 ? contentSize + 256 : contentSize;
}

class ZstdDecoder final : public MethodDecoder {
 public:
  ZstdDecoder() : context_(ZSTD_createDCtx()) {}
  // ZSTD_freeDCtx accepts null, so a context that could not be created needs no test here.
  ~ZstdDecoder() override { ZSTD_freeDCtx(context_); }
  ZstdDecoder(const ZstdDecoder&) = delete;
  ZstdDecoder& operator=(const ZstdDecoder&) = delete;

  bool Init(uint64_t windowLimit) {
    return context_ != nullptr &&
           !ZSTD_isError(ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, WindowLogWithin(windowLimit)));
  }

  MethodDecodeResult Decode(const uint8_t* input, size_t inputSize, size_t& consumed, uint8_t* output,
                            size_t outputSize, size_t& produced) override {
    consumed = 0;
    produced = 0;
    if (failed_) return MethodDecodeResult::Damaged;
    // A frame has ended and no other follows.
    if (inputSize == 0 && frameEnded_) return MethodDecodeResult::End;
    ZSTD_inBuffer in{input, inputSize, 0};
    ZSTD_outBuffer out{output, outputSize, 0};
    const size_t result = ZSTD_decompressStream(context_, &out, &in);
    consumed = in.pos;
    produced = out.pos;
    if (ZSTD_isError(result)) {
      failed_ = true;
      if (ZSTD_getErrorCode(result) == ZSTD_error_frameParameter_windowTooLarge) {
        windowRefused_ = FrameWindow(input, inputSize);
      }
      return ZSTD_getErrorCode(result) == ZSTD_error_memory_allocation ? MethodDecodeResult::OutOfMemory
                                                                       : MethodDecodeResult::Damaged;
    }
    // 0: a frame is decoded and flushed whole.
    if (result == 0) {
      frameEnded_ = true;
    } else if (consumed > 0) {
      frameEnded_ = false;
    }
    if (inputSize == 0 && produced == 0 && !frameEnded_) {
      failed_ = true;  // the input ended inside a frame
      return MethodDecodeResult::Damaged;
    }
    return MethodDecodeResult::Progress;
  }

 private:
  ZSTD_DCtx* context_;
  bool frameEnded_ = false;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<MethodDecoder> MakeZstdDecoder(uint64_t windowLimit) {
  auto decoder = std::make_unique<ZstdDecoder>();
  if (!decoder->Init(windowLimit)) return nullptr;
  return decoder;
}

}  // namespace velazip::codec
