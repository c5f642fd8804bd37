// Method 12: one bzip2 stream (libbz2). Its memory is bzip2's own bound,
// some 3.7 MB for the largest block size, whatever the stream says.
#pragma once

#include <memory>

#include "codec/method_decoder.h"

namespace velazip::codec {

std::unique_ptr<MethodDecoder> MakeBzip2Decoder();

}  // namespace velazip::codec
