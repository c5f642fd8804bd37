/*
 * Decodes LZMA1 data that sits behind a nine-byte header, through liblzma's raw decoder. Decode
 * first gathers the header in header_, across calls if need be, then has Start check it and set up
 * the stream inside decoding_. From then on started_ sends each call straight to decoding_. The
 * stated size given at construction both caps the dictionary and tells liblzma where the data
 * ends.
 */
#include "codec/lzma_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codec/liblzma_decoding.h"
#include "codec/method_decoders.h"

namespace velazip::codec {
namespace {

constexpr size_t kHeaderSize = 4;
constexpr size_t kPropertiesSize = 5;
constexpr uint64_t kSmallestDictionary = 4096;  // liblzma's LZMA_DICT_SIZE_MIN

class LzmaDecoder final : public MethodDecoder {
 public:
  LzmaDecoder(uint64_t statedSize, uint64_t windowLimit) : statedSize_(statedSize), windowLimit_(windowLimit) {}

  MethodDecodeResult Decode(const uint8_t* input, size_t inputSize, size_t& consumed, uint8_t* output,
                            size_t outputSize, size_t& produced) override {
    consumed = 0;
    produced = 0;
    if (failed_) return MethodDecodeResult::Damaged;
    if (started_) return decoding_.Decode(input, inputSize, consumed, output, outputSize, produced);
    // The header may come in pieces.
    const size_t take = std::min(inputSize, sizeof header_ - held_);
    if (take > 0) std::memcpy(header_ + held_, input, take);
    held_ += take;
    consumed = take;
    if (held_ < sizeof header_) {
      // All input went into the header here, so more is needed; a call with no input while the
      // header is short counts as truncation.
      if (inputSize > 0) return MethodDecodeResult::Progress;
      failed_ = true;
      return MethodDecodeResult::Damaged;
    }
    const MethodDecodeResult start = Start();
    if (start != MethodDecodeResult::Progress) {
      // Running out of memory leaves failed_ clear and the header held, so another call takes no
      // header bytes and runs Start again.
      failed_ = start == MethodDecodeResult::Damaged;
      return start;
    }
    size_t dataConsumed = 0;
    const MethodDecodeResult result =
        decoding_.Decode(input + take, inputSize - take, dataConsumed, output, outputSize, produced);
    consumed += dataConsumed;
    return result;
  }

 private:
  MethodDecodeResult Start() {
    // Little-endian: bytes 05 00 give 5. The two version bytes before them are not checked.
    const unsigned propertiesSize = header_[2] | unsigned{header_[3]} << 8;
    if (propertiesSize != kPropertiesSize) return MethodDecodeResult::Damaged;
    lzma_filter filter{LZMA_FILTER_LZMA1EXT, nullptr};
    if (lzma_properties_decode(&filter, nullptr, header_ + kHeaderSize, kPropertiesSize) != LZMA_OK) {
      return MethodDecodeResult::Damaged;
    }
    // lzma_properties_decode allocates the options with malloc.
    const std::unique_ptr<lzma_options_lzma, void (*)(void*)> options(static_cast<lzma_options_lzma*>(filter.options),
                                                                      free);
    // A 64 MiB dictionary with a stated size of 10,000 becomes 10,000; with a stated size of 100
    // it becomes 4096. The result always fits the 32-bit dict_size below.
    const uint64_t dictionary = std::max(kSmallestDictionary, std::min<uint64_t>(options->dict_size, statedSize_));
    if (dictionary > windowLimit_) {
      windowRefused_ = dictionary;
      return MethodDecodeResult::Damaged;
    }
    options->dict_size = static_cast<uint32_t>(dictionary);
    // The stated size ends the data. An end marker there is read whether
    // flag bit 1 announces it or not, since writers differ in setting the
    // bit; one before the stated size is damage.
    options->ext_size_low = static_cast<uint32_t>(statedSize_);
    options->ext_size_high = static_cast<uint32_t>(statedSize_ >> 32);
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, options.get()}, {LZMA_VLI_UNKNOWN, nullptr}};
    const lzma_ret result = lzma_raw_decoder(decoding_.stream().get(), filters);
    if (result == LZMA_MEM_ERROR) return MethodDecodeResult::OutOfMemory;
    if (result != LZMA_OK) return MethodDecodeResult::Damaged;
    started_ = true;
    return MethodDecodeResult::Progress;
  }

  const uint64_t statedSize_;
  const uint64_t windowLimit_;
  uint8_t header_[kHeaderSize + kPropertiesSize] = {};
  size_t held_ = 0;
  bool started_ = false;
  bool failed_ = false;
  LiblzmaDecoding decoding_;
};

}  // namespace

std::unique_ptr<MethodDecoder> MakeLzmaDecoder(uint64_t statedSize, uint64_t windowLimit) {
  return std::make_unique<LzmaDecoder>(statedSize, windowLimit);
}

}  // namespace velazip::codec
