// Method 14: LZMA1 data behind a 4-byte header (the writer's LZMA SDK
// version, 2 bytes, and the properties' size, 2 bytes, always 5) and the 5
// property bytes (lc, lp and pb in one byte, then the dictionary size).
// The data ends at the stated uncompressed size, with or without the end
// marker that general flag bit 1 announces. The dictionary
// never needs to be larger than the entry: it is cut to the stated size,
// and one still above kMostDecoderWindow is damage.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/method_decoder.h"

namespace velazip::codec {

std::unique_ptr<MethodDecoder> MakeLzmaDecoder(uint64_t statedSize, uint64_t windowLimit);

}  // namespace velazip::codec
