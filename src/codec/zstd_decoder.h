// Method 93: zstd frames (libzstd), one after another as the zstd format
// allows, each with a window of at most kMostDecoderWindow: a frame asking
// for more is damage.
#pragma once

#include <memory>

#include "codec/method_decoder.h"

namespace velazip::codec {

std::unique_ptr<MethodDecoder> MakeZstdDecoder(uint64_t windowLimit);

}  // namespace velazip::codec
