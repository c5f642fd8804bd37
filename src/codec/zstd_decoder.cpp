/*
 * Decodes zstd frames piece by piece through one libzstd context that lives as long as the
 * decoder. The factory sets the window limit before it hands the decoder out, and each Decode call
 * then passes on what libzstd consumed and produced. Two flags carry over between calls: whether
 * the last frame is complete, and whether decoding has failed for good.
 */
#include "codec/zstd_decoder.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <bit>

#include "codec/method_decoders.h"

namespace velazip::codec {
namespace {

// The trailing zero count is the logarithm only for a power of two, which the assertion below
// enforces: 8 MiB, say, would give 23.
constexpr int kWindowLogMax = std::countr_zero(kMostDecoderWindow);
static_assert((uint64_t{1} << kWindowLogMax) == kMostDecoderWindow);

class ZstdDecoder final : public MethodDecoder {
 public:
  ZstdDecoder() : context_(ZSTD_createDCtx()) {}
  // ZSTD_freeDCtx accepts null, so a context that could not be created needs no test here.
  ~ZstdDecoder() override { ZSTD_freeDCtx(context_); }
  ZstdDecoder(const ZstdDecoder&) = delete;
  ZstdDecoder& operator=(const ZstdDecoder&) = delete;

  bool Init() {
    return context_ != nullptr && !ZSTD_isError(ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, kWindowLogMax));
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
      return ZSTD_getErrorCode(result) == ZSTD_error_memory_allocation ? MethodDecodeResult::OutOfMemory
                                                                       : MethodDecodeResult::Damaged;
    }
    // 0: a frame is decoded and flushed whole.
    if (result == 0) {
      frameEnded_ = true;
    } else if (consumed > 0) {
      // Input taken without completing a frame means that another frame is under way, so an end of
      // input is no longer a clean end.
      frameEnded_ = false;
    }
    // Empty input tells that no more will come. Output still held in the context may be drained
    // first; once nothing comes out, an incomplete frame is damage, and so is a stream with no
    // frame at all.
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

std::unique_ptr<MethodDecoder> MakeZstdDecoder() {
  auto decoder = std::make_unique<ZstdDecoder>();
  if (!decoder->Init()) return nullptr;
  return decoder;
}

}  // namespace velazip::codec
