#include "codec/xz_decoder.h"

#include <algorithm>

#include "codec/liblzma_decoding.h"
#include "codec/method_decoders.h"

namespace velazip::codec {
namespace {

// What the decoder holds beside the dictionary (its probabilities, its
// buffers), well under a megabyte.
constexpr uint64_t kBesideTheDictionary = uint64_t{1} << 20;

class XzDecoder final : public MethodDecoder {
 public:
  bool Init(uint64_t windowLimit) {
    return lzma_stream_decoder(decoding_.stream().get(), windowLimit + kBesideTheDictionary, LZMA_CONCATENATED) ==
           LZMA_OK;
  }

  MethodDecodeResult Decode(const uint8_t* input, size_t inputSize, size_t& consumed, uint8_t* output,
                            size_t outputSize, size_t& produced) override {
    const MethodDecodeResult result = decoding_.Decode(input, inputSize, consumed, output, outputSize, produced);
    // A block whose dictionary the memory limit refuses: what it needs is known.
    lzma_stream* stream = decoding_.stream().get();
    if (result == MethodDecodeResult::Damaged && lzma_memusage(stream) > lzma_memlimit_get(stream)) {
      windowRefused_ = lzma_memusage(stream) - std::min(lzma_memusage(stream), kBesideTheDictionary);
    }
    return result;
  }

 private:
  LiblzmaDecoding decoding_;
};

}  // namespace

std::unique_ptr<MethodDecoder> MakeXzDecoder(uint64_t windowLimit) {
  auto decoder = std::make_unique<XzDecoder>();
  if (!decoder->Init(windowLimit)) return nullptr;
  return decoder;
}

}  // namespace velazip::codec
