// The sizes that choose how an entry's data reaches its file, and how far
// the work ahead of the extraction may run. Each entry takes one of these
// paths:
//
//   plain, inflated ahead    a file entry of at most kMostInflatedInMemory
//                            bytes (less under a small memory budget: its
//                            data and stored bytes must fit twice over) is
//                            inflated whole on a worker (PlainPrefetch)
//   plain, streamed ahead    a larger one, over kStreamAheadFrom, is inflated
//                            on a thread of its own through a queue of
//                            kStreamedBytesQueued bytes while it is written
//   plain, in turn           anything else, and any entry the work ahead
//                            could not hand over flawless, is read through
//                            the extraction's own handle
//   packed, decoded ahead    a file entry whose stored bytes are at most
//                            kMostDecodedInMemory is decoded whole on a
//                            worker (PackedPrefetch)
//   packed, streamed ahead   a larger one is decoded on a thread of its own
//                            into a queue of kStreamedBytesQueued bytes
//                            (PackedStreamAhead), started before the
//                            extraction reaches it
//   packed, in turn          what was not decoded ahead: whole in memory when
//                            its size text allows at most kMostDecodedInMemory
//                            bytes, else piece by piece into the file
//
// The design page (docs/design.md) tells the threads behind each path.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velazip {

// The largest plain entry inflated whole into memory ahead. Larger ones
// stream (codec::StreamInflater is as fast as whole-buffer inflating), so
// that memory does not grow with an entry's size; below it, whole-buffer
// inflating on the workers overlaps many entries at once, which one
// stream's thread does not.
inline constexpr uint64_t kMostInflatedInMemory = uint64_t{4} << 20;

// A plain entry not taken whole ahead is inflated on a thread of its own
// while it is written when it is larger than this; a smaller one is not
// worth the thread.
inline constexpr uint64_t kStreamAheadFrom = uint64_t{1} << 20;

// The largest packed entry (the output its size text allows) decoded whole
// into memory, ahead or in turn; larger ones are decoded piece by piece, so
// that memory does not grow with the entry.
inline constexpr uint64_t kMostDecodedInMemory = uint64_t{4} << 20;

// Decoded bytes a streamed entry's decoding may run ahead of its writing.
inline constexpr size_t kStreamedBytesQueued = size_t{4} << 20;

// What the prefetches hold at once: inflated or decoded buffers (within the
// memory budget as well), stored bytes read ahead, and batches of entries.
inline constexpr uint64_t kInflatedBytesAhead = uint64_t{256} << 20;
inline constexpr uint64_t kDecodedBytesAhead = uint64_t{256} << 20;
inline constexpr uint64_t kStoredBytesAhead = uint64_t{64} << 20;
inline constexpr size_t kMostBatchesAhead = 16;

}  // namespace velazip
