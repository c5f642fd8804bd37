// The central directory read by its own bytes, beside minizip: where it lies
// (and how many bytes stand in front of the archive, as behind a
// self-extractor stub), how many records it holds whatever the end record
// counts, and the room each entry takes up in the archive.
//
// The room is what makes an archive honest: every entry's local header,
// name, extra field, data and data descriptor must lie apart from every
// other entry's and before the central directory. Archives built to make
// many entries share one stored stream (overlap bombs) break that rule, so
// an entry whose room meets another's is refused before any byte of it is
// read. The directory gives everything but the local extra field's length,
// so the rooms here are the least each entry takes; a reader adds the local
// extra field once it reads the local header (EntryPlace::limit).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/file.h"

namespace velazip {

// Where the central directory lies, in the offsets its records state (file
// positions less bytesBefore), found as minizip finds it: the last end record
// within the final 64 KiB and 22 bytes, and the Zip64 end record when a
// locator before it points to one.
struct CentralDirectoryPlace {
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t bytesBefore = 0;  // what stands in front of the archive
  // The entries the end records count; nothing when the 16-bit counts are
  // saturated (0xFFFF) and no Zip64 end record gives the real one.
  std::optional<uint64_t> statedCount;
  uint64_t end() const { return offset + size; }
};

// Nothing when no end record is found or the one found cannot hold true.
std::optional<CentralDirectoryPlace> FindCentralDirectory(platform::File& archive);

// Where an entry's bytes lie: file positions are stated offsets plus
// bytesBefore, and nothing of the entry may reach beyond limit (the next
// entry's local header, or the central directory).
struct EntryPlace {
  uint64_t bytesBefore = 0;
  uint64_t limit = UINT64_MAX;
};

// One entry's room, from its central record.
struct EntryRoom {
  uint64_t centralOffset = 0;  // where its central record begins, as minizip counts
  uint64_t localOffset = 0;    // where its local header begins
  uint64_t leastEnd = 0;       // its room's end with an empty local extra field
  uint64_t storedSize = 0;
  bool descriptor = false;  // a data descriptor follows the data
  bool overlaps = false;    // its least room meets another's or the directory
  uint64_t limit = 0;       // where the next room, or the directory, begins
};

// Where an entry ends: its header, name, local extra field, stored data and
// the shortest data descriptor; saturates rather than wrapping around.
uint64_t EntryRoomEnd(uint64_t localOffset, uint64_t nameLength, uint64_t extraLength, uint64_t storedSize,
                      bool descriptor);

class CentralDirectoryMap {
 public:
  // Reads the records from the directory's start to its end, or to the
  // first that cannot be read.
  static CentralDirectoryMap Read(platform::File& archive, const CentralDirectoryPlace& place);

  uint64_t recordCount() const { return rooms_.size(); }
  // True when the end records' count disagrees with the records the
  // directory holds, all of them read (a saturated count agrees with any
  // number).
  bool CountDisagrees(const CentralDirectoryPlace& place) const {
    return complete_ && place.statedCount && *place.statedCount != rooms_.size();
  }
  // The room of the entry whose central record begins at centralOffset.
  const EntryRoom* Find(uint64_t centralOffset) const;
  // The room laid out right before this one in the archive; null for the first.
  const EntryRoom* Before(const EntryRoom& room) const;

 private:
  void MarkOverlaps(uint64_t directoryOffset);

  std::vector<EntryRoom> rooms_;   // in central directory order
  std::vector<size_t> byLocal_;    // indexes of rooms_ by local offset
  std::vector<size_t> localRank_;  // each room's place in byLocal_
  bool complete_ = false;
};

}  // namespace velazip
