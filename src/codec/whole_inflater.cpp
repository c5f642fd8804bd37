/*
 * Decodes a complete deflate stream in one libdeflate call, using a decompressor that is allocated
 * once and kept for later calls.
 */
#include "codec/whole_inflater.h"

#include <libdeflate.h>

namespace velazip::codec {

void WholeInflater::Free::operator()(libdeflate_decompressor* decompressor) const {
  libdeflate_free_decompressor(decompressor);
}

WholeInflater::WholeInflater() : decompressor_(libdeflate_alloc_decompressor()) {}

bool WholeInflater::InflateExactly(const uint8_t* input, size_t inputSize, uint8_t* output, size_t outputSize) {
  if (decompressor_ == nullptr) return false;
  size_t consumed = 0;
  size_t produced = 0;
  const libdeflate_result result =
      libdeflate_deflate_decompress_ex(decompressor_.get(), input, inputSize, output, outputSize, &consumed, &produced);
  // Since both counts are asked for, libdeflate also reports success for short output or leftover
  // input, so each count is compared here.
  return result == LIBDEFLATE_SUCCESS && produced == outputSize && consumed == inputSize;
}

}  // namespace velazip::codec
