#include "codec/xz_decoder.h"

#include "codec/liblzma_decoding.h"
#include "codec/method_decoders.h"

namespace velazip::codec {
namespace {

// The dictionary and what the decoder holds beside it (its probabilities,
// its buffers), well under a megabyte.
constexpr uint64_t kXzMemoryLimit = kMostDecoderWindow + (uint64_t{1} << 20);

class XzDecoder final : public MethodDecoder {
 public:
  bool Init() { return lzma_stream_decoder(decoding_.stream().get(), kXzMemoryLimit, LZMA_CONCATENATED) == LZMA_OK; }

  MethodDecodeResult Decode(const uint8_t* input, size_t inputSize, size_t& consumed, uint8_t* output,
                            size_t outputSize, size_t& produced) override {
    return decoding_.Decode(input, inputSize, consumed, output, outputSize, produced);
  }

 private:
  LiblzmaDecoding decoding_;
};

}  // namespace

std::unique_ptr<MethodDecoder> MakeXzDecoder() {
  auto decoder = std::make_unique<XzDecoder>();
  if (!decoder->Init()) return nullptr;
  return decoder;
}

}  // namespace velazip::codec
