// What a container operation gave, in the container's own words: minizip's
// result codes stay inside container/, and the layers above see only these.
#pragma once

namespace velazip {

enum class ZipStatus {
  Ok,
  EndOfEntries,  // moving on from the last entry
  CrcMismatch,   // an entry read to its end does not match its CRC-32
  BadArchive,    // the archive's records or an entry's data cannot be read
  Overlapping,   // an entry's bytes meet another entry's or the central directory
  Failed,        // any other failure (a write, a parameter, memory)
};

}  // namespace velazip
