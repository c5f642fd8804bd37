// Method 95: xz data (liblzma's stream decoder, concatenated streams read
// as one), within kMostDecoderWindow of memory: a stream whose dictionary
// needs more is damage.
#pragma once

#include <memory>

#include "codec/method_decoder.h"

namespace velazip::codec {

std::unique_ptr<MethodDecoder> MakeXzDecoder(uint64_t windowLimit);

}  // namespace velazip::codec
