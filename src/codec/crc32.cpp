#include "codec/crc32.h"

#include <libdeflate.h>
#include <zlib.h>

namespace velazip::codec {

// libdeflate's CRC-32 is several times as fast as zlib's and takes any
// length; zlib has the combination.
uint32_t Crc32(const void* data, size_t size, uint32_t start) { return libdeflate_crc32(start, data, size); }

uint32_t CombineCrc32(uint32_t first, uint32_t second, uint64_t secondLength) {
  static_assert(sizeof(z_off_t) == sizeof(uint64_t), "lengths beyond 4 GiB");
  return static_cast<uint32_t>(crc32_combine(first, second, static_cast<z_off_t>(secondLength)));
}

}  // namespace velazip::codec
