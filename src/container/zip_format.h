// Values of the zip format that the writers and readers name.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velazip {

// Entry data is read, written and reported (phase 2) in blocks of this size.
inline constexpr size_t kBlockSize = 65536;

inline constexpr uint32_t kMethodStored = 0;
inline constexpr uint32_t kMethodDeflated = 8;
inline constexpr uint32_t kZipFlagEncrypted = 0x1;
// AES encryption: the entry's own method is in its extra field.
inline constexpr uint32_t kMethodAes = 99;

}  // namespace velazip
