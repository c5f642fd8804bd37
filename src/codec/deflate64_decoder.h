// The decoder of zip method 9, deflate with a 64 KiB window: the block
// structure, the Huffman codes and the literals of plain deflate, with two
// differences in what a match may say. Distance codes 30 and 31 are in use
// (bases 32769 and 49153, 14 extra bits each: distances up to 65536), and
// length code 285 stands for a base of 3 with 16 extra bits (lengths 3 to
// 65538) where plain deflate fixes it at 258. No system library reads the
// method, so the decoder is this library's own.
//
// It follows the MethodDecoder contract: input and output in pieces of any
// size, the same bytes whatever the split, memory bounded by the window and
// the code tables (allocated on the first call; OutOfMemory when they cannot
// be had). End may come in the same call as the last output. The bytes after
// the stream's last one are left unconsumed (as long as the call the end
// comes in was offered them: bytes taken in an earlier call stay taken).
// Anything the format does not allow is Damaged: an over-subscribed
// or incomplete code, a repeat with nothing to repeat or running past the
// code lengths, a stored block whose length and its complement disagree,
// more than 286 literal and length codes, symbol 286 or 287 (which the fixed
// code has but nothing means), a distance reaching before the first byte
// written, a stream that ends before its last block.
#pragma once

#include <memory>

#include "codec/method_decoder.h"

namespace velazip::codec {

std::unique_ptr<MethodDecoder> MakeDeflate64Decoder();

}  // namespace velazip::codec
