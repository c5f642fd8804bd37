// Little-endian fields of zip records, read from bytes and appended to text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velazip {

inline uint64_t ReadLittleEndian(const unsigned char* bytes, size_t width) {
  uint64_t value = 0;
  for (size_t i = width; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

inline void AppendLittleEndian(std::string& record, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) record.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace velazip
