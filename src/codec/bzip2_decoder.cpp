#include "codec/bzip2_decoder.h"

#include <bzlib.h>

#include <algorithm>
#include <climits>

namespace velazip::codec {
namespace {

// libbz2 counts in unsigned int: larger pieces are passed in parts.
constexpr size_t kMostPiece = UINT_MAX;

class Bzip2Decoder final : public MethodDecoder {
 public:
  Bzip2Decoder() = default;
  ~Bzip2Decoder() override {
    if (ready_) BZ2_bzDecompressEnd(&stream_);
  }
  Bzip2Decoder(const Bzip2Decoder&) = delete;
  Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;

  bool Init() {
    // small = 0: the fast decoder; its memory is bounded by the block size.
    ready_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK;
    return ready_;
  }

  MethodDecodeResult Decode(const uint8_t* input, size_t inputSize, size_t& consumed, uint8_t* output,
                            size_t outputSize, size_t& produced) override {
    consumed = 0;
    produced = 0;
    if (failed_) return MethodDecodeResult::Damaged;
    if (ended_) return MethodDecodeResult::End;
    const auto inPiece = static_cast<unsigned>(std::min(inputSize, kMostPiece));
    const auto outPiece = static_cast<unsigned>(std::min(outputSize, kMostPiece));
    // libbz2 takes non-const input but never writes it.
    stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(input));
    stream_.avail_in = inPiece;
    stream_.next_out = reinterpret_cast<char*>(output);
    stream_.avail_out = outPiece;
    const int result = BZ2_bzDecompress(&stream_);
    consumed = inPiece - stream_.avail_in;
    produced = outPiece - stream_.avail_out;
    if (result == BZ_STREAM_END) {
      ended_ = true;
      return MethodDecodeResult::End;
    }
    if (result == BZ_MEM_ERROR) return MethodDecodeResult::OutOfMemory;
    if (result != BZ_OK) {
      failed_ = true;
      return MethodDecodeResult::Damaged;
    }
    // Without more input and with room for output, a stream that gives
    // nothing more has been cut short.
    if (inputSize == 0 && produced == 0 && outputSize > 0) {
      failed_ = true;
      return MethodDecodeResult::Damaged;
    }
    return MethodDecodeResult::Progress;
  }

 private:
  bz_stream stream_{};
  bool ready_ = false;
  bool ended_ = false;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<MethodDecoder> MakeBzip2Decoder() {
  auto decoder = std::make_unique<Bzip2Decoder>();
  if (!decoder->Init()) return nullptr;
  return decoder;
}

}  // namespace velazip::codec
