// Deflates a file, or one part of it, ahead of the writer that stores it, so
// that plain archives use every core. The file is read in blocks exactly as
// the writer would read it (so the writer can report the same progress), and
// the stream is flushed to a byte boundary after every block but the file's
// last: the writer can then end the entry after any block with a valid
// stream holding just the blocks before, as when the host answers a block
// report with stop. A part that does not start the file is deflated with the
// 32 KiB before it as its dictionary, so that its stream, joined after the
// one of the part before it, decodes to the file's bytes; the parts' streams
// are then the same bytes whoever deflates them, and whenever.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "codec/byte_streams.h"

namespace velazip::codec {

// Raw-deflate settings of plain entries (window 2^15, memory level 8).
inline constexpr int kDeflateMemoryLevel = 8;
// zlib's default level (Z_DEFAULT_COMPRESSION), for callers that do not see zlib.
inline constexpr int kDefaultDeflateLevel = -1;

// Two bytes that end a raw deflate stream at a flush boundary: an empty,
// final block with fixed codes.
inline constexpr char kDeflateEndAfterFlush[] = {0x03, 0x00};

// The most a deflate stream looks back: a part's dictionary.
inline constexpr size_t kDeflateDictionarySize = 32768;

struct DeflatedBlock {
  uint32_t sourceBytes = 0;  // what the block's read returned
  size_t end = 0;            // where the block's deflated bytes end in data
  uint32_t crcAfter = 0;     // CRC-32 of the source read, from where reading began to the block's end
};

struct DeflatedFile {
  bool readFailed = false;    // reading (or deflating) failed after the blocks listed
  int error = 0;              // the system's error code of a failed read
  bool finished = false;      // data is a complete stream of every block
  bool reachedLimit = false;  // reading stopped at the limit: data ends at a flush, and more may follow
  bool isText = false;        // zlib judged the data to be text
  uint32_t tailCrc = 0;       // with reachedLimit: CRC-32 of the last kDeflateDictionarySize bytes read
  std::vector<DeflatedBlock> blocks;
  std::string data;
};

// Where a part of a file begins and ends, for DeflateFileInBlocks.
struct DeflateRange {
  std::string_view dictionary;                            // the bytes just before the part (at most 32 KiB)
  uint64_t limit = std::numeric_limits<uint64_t>::max();  // the most bytes the part reads
};

// Reads the source to its end, or to range.limit bytes, in blocks of
// blockSize and deflates it at level with range.dictionary. The end of the source ends the stream (finished); the
// limit, when reached first, only flushes it (reachedLimit). When cancel is
// set (from another thread) it stops before the next block; what it gives
// then is of no use to anyone.
DeflatedFile DeflateFileInBlocks(ByteSource& source, size_t blockSize, int level,
                                 const std::atomic<bool>* cancel = nullptr, const DeflateRange& range = {});

}  // namespace velazip::codec
