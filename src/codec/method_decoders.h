// The compression methods plain extraction decodes beyond stored (0) and
// deflate (8), which the container reads itself: one table from a zip
// method to the decoder of its data.
//
// The layers and threads: docs/design.md
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "codec/method_decoder.h"

namespace velazip::codec {

inline constexpr uint32_t kMethodDeflate64 = 9;
inline constexpr uint32_t kMethodBzip2 = 12;
inline constexpr uint32_t kMethodLzma = 14;
inline constexpr uint32_t kMethodZstd = 93;
inline constexpr uint32_t kMethodXz = 95;

// Memory one decoder may hold for its window or dictionary, whatever a
// stream asks for: a window above it is damage, not an allocation. 256 MiB
// reads what every common writer makes at its strongest settings (xz -9 and
// LZMA at 7-Zip's ultra level use 64 MiB, zstd --ultra -22 128 MiB) while a
// hostile entry cannot make the library allocate gigabytes.
inline constexpr uint64_t kMostDecoderWindow = uint64_t{256} << 20;

// The limit for a caller whose memory budget was set (VELAZIP_MEMORY_MIB)
// to memoryGiven: that budget where it is larger, so that a machine with the
// memory reads an entry written with a larger window. Without a set budget,
// kMostDecoderWindow.
inline uint64_t DecoderWindowLimit(std::optional<uint64_t> memoryGiven) {
  return memoryGiven && *memoryGiven > kMostDecoderWindow ? *memoryGiven : kMostDecoderWindow;
}

// True for a method of the table.
bool HasMethodDecoder(uint32_t method);

// A decoder for an entry of that method, given the entry's stated
// uncompressed size (LZMA data without an end marker ends there) and the
// most window it may hold (kMostDecoderWindow unless the caller's memory
// setting allows more); null for a method not in the table or a decoder
// that could not be set up.
std::unique_ptr<MethodDecoder> MakeMethodDecoder(uint32_t method, uint64_t statedSize,
                                                 uint64_t windowLimit = kMostDecoderWindow);

}  // namespace velazip::codec
