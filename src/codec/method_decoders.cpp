/*
 * Looks a zip method number up in one constant table, both to say whether it is known and to make
 * its decoder, so the two answers rest on the same list.
 */
#include "codec/method_decoders.h"

#include <iterator>

#include "codec/bzip2_decoder.h"
#include "codec/deflate64_decoder.h"
#include "codec/lzma_decoder.h"
#include "codec/xz_decoder.h"
#include "codec/zstd_decoder.h"

namespace velazip::codec {
namespace {

using MakeDecoder = std::unique_ptr<MethodDecoder> (*)(uint64_t statedSize, uint64_t windowLimit);

// The shared signature hands every factory both values; a line ignores what its decoder has no use
// for, and only LZMA takes statedSize.
struct MethodEntry {
  uint32_t method;
  MakeDecoder make;
};

// One line per method.
constexpr MethodEntry kMethods[] = {
    {kMethodDeflate64, [](uint64_t, uint64_t) { return MakeDeflate64Decoder(); }},
    {kMethodBzip2, [](uint64_t, uint64_t) { return MakeBzip2Decoder(); }},
    {kMethodLzma, [](uint64_t statedSize, uint64_t limit) { return MakeLzmaDecoder(statedSize, limit); }},
    {kMethodZstd, [](uint64_t, uint64_t limit) { return MakeZstdDecoder(limit); }},
    {kMethodXz, [](uint64_t, uint64_t limit) { return MakeXzDecoder(limit); }},
};

// The result points into the constant table, so nobody frees it; method 8 matches no line and
// gives null.
const MethodEntry* Find(uint32_t method) {
  for (const MethodEntry& entry : kMethods) {
    if (entry.method == method) return &entry;
  }
  return nullptr;
}

}  // namespace

bool HasMethodDecoder(uint32_t method) { return Find(method) != nullptr; }

std::unique_ptr<MethodDecoder> MakeMethodDecoder(uint32_t method, uint64_t statedSize, uint64_t windowLimit) {
  const MethodEntry* entry = Find(method);
  return entry ? entry->make(statedSize, windowLimit) : nullptr;
}

}  // namespace velazip::codec
