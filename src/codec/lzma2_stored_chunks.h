// Input the LZMA coder would not shrink, kept as it is: LZMA2's uncompressed
// chunks carry up to 64 KiB each, and a quick look at the bytes decides which
// stretches go that way, so that random or already-compressed data costs
// little more than a copy instead of a pass through the match finder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/byte_streams.h"

namespace velazip::codec {

inline constexpr size_t kStoredChunkSize = 64u << 10;

// Writes data as uncompressed chunks; the first resets the dictionary when
// resetDictionary is set (the stream's first chunk), the others keep it.
// False when out takes fewer bytes than offered.
bool WriteStoredChunks(const uint8_t* data, size_t size, bool resetDictionary, ByteSink& out);

// Whether the size bytes of data would come out of the encoder at about
// their own size, judged from the bytes alone (so the same bytes always get
// the same answer): their byte frequencies leave almost nothing to gain, and
// they repeat almost none of their own 8-byte strings nor of the historySize
// bytes before them (data - historySize .. data), which a match could reach.
bool WouldNotCompress(const uint8_t* data, size_t historySize, size_t size);

}  // namespace velazip::codec
