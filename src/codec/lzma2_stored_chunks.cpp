#include "codec/lzma2_stored_chunks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace velazip::codec {
namespace {

constexpr uint8_t kStoredResettingDictionary = 0x01;
constexpr uint8_t kStoredKeepingDictionary = 0x02;

// Byte frequencies are counted over blocks of this size, so that a stretch
// of text among random bytes still shows.
constexpr size_t kFrequencyBlock = 64u << 10;
// Data whose order-0 entropy estimate is at least this share of its size,
// and of which repeats cover less than kMostRepeated, is kept as it is: at
// least 98 % of 8 bits a byte, and under 1 % repeated.
constexpr uint64_t kLeastEntropyPercent = 98;
constexpr uint64_t kMostRepeatedPercent = 1;

constexpr size_t kMatchLength = 8;
constexpr size_t kAnchorStep = 16;
constexpr unsigned kHashBits = 20;

// log2(x) in 16.16 fixed point, for x from 1, by integers alone, so that the
// same bytes give the same verdict on every machine.
uint64_t FixedLog2(uint32_t x) {
  const unsigned whole = 31 - static_cast<unsigned>(__builtin_clz(x));
  uint64_t mantissa = (uint64_t{x} << 30) >> whole;  // x / 2^whole in 2.30, in [1, 2)
  uint64_t result = uint64_t{whole} << 16;
  for (uint64_t bit = 1u << 15; bit != 0; bit >>= 1) {
    mantissa = (mantissa * mantissa) >> 30;
    if (mantissa >= (uint64_t{2} << 30)) {
      mantissa >>= 1;
      result |= bit;
    }
  }
  return result;
}

// The bits (in 16.16 fixed point) an order-0 coder would need for a block,
// from its byte counts.
uint64_t EntropyBits(const uint8_t* data, size_t size) {
  std::array<uint32_t, 256> counts{};
  for (size_t i = 0; i < size; ++i) ++counts[data[i]];
  const uint64_t logTotal = FixedLog2(static_cast<uint32_t>(size));
  uint64_t bits = 0;
  for (const uint32_t count : counts) {
    if (count != 0) bits += count * (logTotal - FixedLog2(count));
  }
  return bits;
}

uint64_t Load8(const uint8_t* at) {
  uint64_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

uint32_t Hash8(const uint8_t* at) {
  return static_cast<uint32_t>((Load8(at) * 0x9E3779B97F4A7C15ull) >> (64 - kHashBits));
}

// The bytes of data covered by strings of at least kAnchorStep + 8 bytes
// that occurred before them, in the history or in data itself. Positions
// at multiples of kAnchorStep are remembered by the hash of the 8 bytes
// there, and every position is looked up, so that any such repeat meets
// one of its anchors, however far back it lies.
size_t RepeatedBytes(const uint8_t* data, size_t historySize, size_t size) {
  if (historySize + size < kMatchLength) return 0;
  const uint8_t* const begin = data - historySize;
  const size_t total = historySize + size;
  const size_t lastStart = total - kMatchLength;
  std::vector<uint32_t> table(size_t{1} << kHashBits, UINT32_MAX);
  const auto anchor = [&](size_t at) { table[Hash8(begin + at)] = static_cast<uint32_t>(at); };
  size_t nextAnchor = 0;
  for (; nextAnchor < historySize && nextAnchor <= lastStart; nextAnchor += kAnchorStep) anchor(nextAnchor);
  size_t repeated = 0;
  size_t at = historySize;
  while (at <= lastStart) {
    const uint32_t candidate = table[Hash8(begin + at)];
    size_t length = 0;
    if (candidate != UINT32_MAX && candidate < at && Load8(begin + candidate) == Load8(begin + at)) {
      length = kMatchLength;
      while (at + length < total && begin[candidate + length] == begin[at + length]) ++length;
      repeated += length;
    }
    at += std::max<size_t>(length, 1);
    for (; nextAnchor < at && nextAnchor <= lastStart; nextAnchor += kAnchorStep) anchor(nextAnchor);
  }
  return repeated;
}

}  // namespace

bool WriteStoredChunks(const uint8_t* data, size_t size, bool resetDictionary, ByteSink& out) {
  while (size > 0) {
    const size_t length = std::min(size, kStoredChunkSize);
    const uint8_t header[3] = {resetDictionary ? kStoredResettingDictionary : kStoredKeepingDictionary,
                               static_cast<uint8_t>((length - 1) >> 8), static_cast<uint8_t>(length - 1)};
    if (out.Write(header, sizeof header) != sizeof header || out.Write(data, length) != length) return false;
    resetDictionary = false;
    data += length;
    size -= length;
  }
  return true;
}

bool WouldNotCompress(const uint8_t* data, size_t historySize, size_t size) {
  if (size == 0) return false;
  uint64_t entropy = 0;
  for (size_t at = 0; at < size; at += kFrequencyBlock) {
    entropy += EntropyBits(data + at, std::min(kFrequencyBlock, size - at));
  }
  if (entropy * 100 < kLeastEntropyPercent * (uint64_t{size} * 8 << 16)) return false;
  return RepeatedBytes(data, historySize, size) * 100 < kMostRepeatedPercent * uint64_t{size};
}

}  // namespace velazip::codec
