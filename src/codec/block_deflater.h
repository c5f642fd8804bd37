// Deflates a whole file ahead of the writer that stores it, so that plain
// archives use every core. The file is read in blocks exactly as the writer
// would read it (so the writer can report the same progress), and the stream
// is flushed to a byte boundary after every block but the last: the writer
// can then end the entry after any block with a valid stream holding just
// the blocks before, as when the host answers a block report with stop.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"

namespace velazip::codec {

// Raw-deflate settings of plain entries (window 2^15, memory level 8).
inline constexpr int kDeflateMemoryLevel = 8;
// zlib's default level (Z_DEFAULT_COMPRESSION), for callers that do not see zlib.
inline constexpr int kDefaultDeflateLevel = -1;

// Two bytes that end a raw deflate stream at a flush boundary: an empty,
// final block with fixed codes.
inline constexpr char kDeflateEndAfterFlush[] = {0x03, 0x00};

struct DeflatedBlock {
  uint32_t sourceBytes = 0;  // what the block's read returned
  size_t end = 0;            // where the block's deflated bytes end in data
  uint32_t crcAfter = 0;     // CRC-32 of the source up to the block's end
};

struct DeflatedFile {
  bool readFailed = false;  // reading (or deflating) failed after the blocks listed
  int error = 0;            // the system's error code of a failed read
  bool finished = false;    // data is a complete stream of every block
  bool isText = false;      // zlib judged the data to be text
  std::vector<DeflatedBlock> blocks;
  std::string data;
};

// Reads the open source from where it stands to its end in blocks of
// blockSize and deflates it at level. When cancel is set (from another
// thread) it stops before the next block; what it gives then is of no use to
// anyone.
DeflatedFile DeflateFileInBlocks(platform::File& source, size_t blockSize, int level,
                                 const std::atomic<bool>* cancel = nullptr);

}  // namespace velazip::codec
