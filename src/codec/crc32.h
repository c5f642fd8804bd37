// The CRC-32 of zip entries (and of the pieces that run-ahead work compares):
// of a run of bytes, continued from the CRC-32 of the bytes before it, and of
// two runs one after the other from each run's own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velazip::codec {

// start is the CRC-32 of the bytes before data (0 for none).
uint32_t Crc32(const void* data, size_t size, uint32_t start = 0);
// secondLength is the length of the second run.
uint32_t CombineCrc32(uint32_t first, uint32_t second, uint64_t secondLength);

}  // namespace velazip::codec
