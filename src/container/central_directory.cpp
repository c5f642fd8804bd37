/*
 * Locates a zip archive's central directory and works out which stretch of the file each entry
 * occupies. FindCentralDirectory searches the file's tail for the end record and prefers Zip64
 * values where they are valid. CentralDirectoryMap::Read then walks the records at that place,
 * collects a room for each, and marks the rooms that overlap. Offsets in the rooms are those the
 * archive states; bytes in front of the archive are added only when the directory is read.
 */
#include "container/central_directory.h"

#include <algorithm>
#include <numeric>
#include <string_view>

#include "container/direct_entry_reader.h"
#include "container/little_endian.h"
#include "container/zip_format.h"

namespace velazip {
namespace {

// The end record may be followed by a comment whose length is a two-byte field, so it begins at
// most this far from the file's end.
constexpr size_t kSearchedTail = 0xFFFF + kEndRecordSize;
// CRC-32 and two 4-byte sizes; a signature or 8-byte sizes only add to it.
constexpr uint64_t kShortestDescriptor = 12;
// Set when a data descriptor follows the entry's data.
constexpr uint32_t kDescriptorFlag = 0x8;

// A short read counts as failure, so callers do not parse bytes that were not filled.
bool ReadAt(platform::File& file, uint64_t offset, unsigned char* bytes, size_t size) {
  return file.Seek(static_cast<int64_t>(offset), platform::SeekOrigin::Begin) &&
         file.Read(bytes, size) == static_cast<int64_t>(size);
}

// Sizes and offsets come from the archive and can be close to the 64-bit limit. A wrapped sum
// would look like a small end and hide an overlap; here UINT64_MAX - 5 plus 10 stays at
// UINT64_MAX.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The Zip64 end record a locator right before the end record points to, as
// minizip takes it: at the stated offset, which is then where the directory
// ends once the bytes in front are counted.
std::optional<CentralDirectoryPlace> ReadZip64Place(platform::File& file, uint64_t recordOffset) {
  unsigned char locator[kZip64LocatorSize];
  // The offset is tested first, because the subtraction would wrap when there is no room for a
  // locator.
  if (recordOffset < kZip64LocatorSize || !ReadAt(file, recordOffset - kZip64LocatorSize, locator, sizeof locator) ||
      ReadLittleEndian(locator, 4) != kZip64LocatorSignature) {
    return std::nullopt;
  }
  const uint64_t zip64Offset = ReadLittleEndian(locator + 8, 8);
  unsigned char zip64[kZip64EndRecordSize];
  if (!ReadAt(file, zip64Offset, zip64, sizeof zip64) || ReadLittleEndian(zip64, 4) != kZip64EndRecordSignature)
    return std::nullopt;
  CentralDirectoryPlace place;
  place.size = ReadLittleEndian(zip64 + 40, 8);
  place.offset = ReadLittleEndian(zip64 + 48, 8);
  place.statedCount = ReadLittleEndian(zip64 + 32, 8);
  // The first test keeps the sum of offset and size from wrapping before the end is compared with
  // the record's position.
  if (place.offset > UINT64_MAX - place.size || place.end() > zip64Offset) return std::nullopt;
  // A directory stated at 1,000 with 200 bytes ends at 1,200; if its Zip64 record lies at 1,700,
  // 500 bytes stand in front of the archive.
  place.bytesBefore = zip64Offset - place.end();
  return place;
}

std::optional<CentralDirectoryPlace> ReadPlace(platform::File& file, const unsigned char* record,
                                               uint64_t recordOffset) {
  // When the Zip64 records are absent or do not fit, the end record's own fields are tried.
  if (auto zip64 = ReadZip64Place(file, recordOffset)) return zip64;
  CentralDirectoryPlace place;
  place.size = ReadLittleEndian(record + 12, 4);
  place.offset = ReadLittleEndian(record + 16, 4);
  // Saturated fields without a Zip64 record to hold the real values: where
  // the directory lies is not known.
  if (place.size == 0xFFFFFFFF || place.offset == 0xFFFFFFFF || place.end() > recordOffset) return std::nullopt;
  place.bytesBefore = recordOffset - place.end();
  const uint64_t count = ReadLittleEndian(record + 10, 2);
  // 0xFFFF marks a count that does not fit its two bytes, so the stated count is then left unset.
  if (count != 0xFFFF && ReadLittleEndian(record + 8, 2) != 0xFFFF) place.statedCount = count;
  return place;
}

// Hands out the directory's bytes in order, read in large blocks.
class SequentialBytes {
 public:
  SequentialBytes(platform::File& file, uint64_t position, uint64_t size)
      : file_(file), position_(position), left_(size) {}

  // The next size bytes, valid until the next call; null when the
  // directory ends first or cannot be read.
  const unsigned char* Take(size_t size) {
    // Unused bytes move to the front and new ones are read behind them, so a record that spans two
    // blocks is still handed out in one piece. With 30 bytes left and 46 asked for, 16 are
    // missing, and a whole block is read if the directory has that much left.
    if (buffered_.size() - at_ < size) {
      buffered_.erase(buffered_.begin(), buffered_.begin() + static_cast<std::ptrdiff_t>(at_));
      at_ = 0;
      const size_t missing = size - buffered_.size();
      if (missing > left_) return nullptr;
      // Bounded by left_, so nothing past the directory's stated size is read.
      const size_t want = static_cast<size_t>(std::min<uint64_t>(left_, std::max<size_t>(missing, kBlock)));
      const size_t had = buffered_.size();
      buffered_.resize(had + want);
      if (!ReadAt(file_, position_, buffered_.data() + had, want)) return nullptr;
      position_ += want;
      left_ -= want;
    }
    const unsigned char* bytes = buffered_.data() + at_;
    at_ += size;
    return bytes;
  }
  bool AtEnd() const { return left_ == 0 && at_ == buffered_.size(); }

 private:
  static constexpr size_t kBlock = 256u << 10;
  platform::File& file_;
  uint64_t position_;
  uint64_t left_;
  std::vector<unsigned char> buffered_;
  size_t at_ = 0;
};

}  // namespace

std::optional<CentralDirectoryPlace> FindCentralDirectory(platform::File& file) {
  const int64_t fileSize = file.IsOpen() ? file.Size() : -1;
  if (fileSize < static_cast<int64_t>(kEndRecordSize)) return std::nullopt;
  const size_t tailSize = static_cast<size_t>(std::min<int64_t>(fileSize, kSearchedTail));
  const uint64_t tailStart = static_cast<uint64_t>(fileSize) - tailSize;
  std::vector<unsigned char> tail(tailSize);
  if (!ReadAt(file, tailStart, tail.data(), tail.size())) return std::nullopt;
  // The search runs backwards from the last offset at which a whole record fits; the decrement in
  // the condition makes up for the + 1 and lets offset 0 be tested. The signature nearest the
  // file's end decides: if its place is invalid, no earlier one is tried.
  for (size_t at = tailSize - kEndRecordSize + 1; at-- > 0;) {
    if (ReadLittleEndian(tail.data() + at, 4) == kEndRecordSignature)
      return ReadPlace(file, tail.data() + at, tailStart + at);
  }
  return std::nullopt;
}

uint64_t EntryRoomEnd(uint64_t localOffset, uint64_t nameLength, uint64_t extraLength, uint64_t storedSize,
                      bool descriptor) {
  // With a 30-byte header, a 5-byte name, no extra field, 100 stored bytes and a descriptor, an
  // entry at 0 ends at 30 + 5 + 100 + 12 = 147.
  uint64_t end = SaturatingAdd(localOffset, kLocalHeaderSize + nameLength + extraLength);
  end = SaturatingAdd(end, storedSize);
  return descriptor ? SaturatingAdd(end, kShortestDescriptor) : end;
}

CentralDirectoryMap CentralDirectoryMap::Read(platform::File& file, const CentralDirectoryPlace& place) {
  CentralDirectoryMap map;
  // Reading starts at the directory's real position, while centralOffset below counts from the
  // stated one; the two differ by bytesBefore.
  SequentialBytes bytes(file, SaturatingAdd(place.offset, place.bytesBefore), place.size);
  uint64_t centralOffset = place.offset;
  bool readable = true;
  while (readable && !bytes.AtEnd()) {
    const unsigned char* record = bytes.Take(kCentralRecordSize);
    if (record == nullptr || ReadLittleEndian(record, 4) != kCentralRecordSignature) {
      readable = false;
      break;
    }
    EntryRoom room;
    room.centralOffset = centralOffset;
    const uint64_t nameLength = ReadLittleEndian(record + 28, 2);
    const size_t extraLength = static_cast<size_t>(ReadLittleEndian(record + 30, 2));
    const size_t commentLength = static_cast<size_t>(ReadLittleEndian(record + 32, 2));
    room.descriptor = (ReadLittleEndian(record + 8, 2) & kDescriptorFlag) != 0;
    const Zip64Values stated{ReadLittleEndian(record + 24, 4), ReadLittleEndian(record + 20, 4),
                             ReadLittleEndian(record + 42, 4)};
    // The record's own bytes are read before its name and extra field are.
    const unsigned char* rest = bytes.Take(static_cast<size_t>(nameLength) + extraLength + commentLength);
    const auto values =
        rest == nullptr ? std::nullopt
                        : ApplyZip64ExtraField(
                              stated, std::string_view(reinterpret_cast<const char*>(rest + nameLength), extraLength));
    if (!values) {
      readable = false;
      break;
    }
    room.localOffset = values->localHeaderOffset;
    room.storedSize = values->compressedSize;
    // The local header's extra field can differ in length from the central one, so it is counted
    // as 0. The result is the earliest possible end, and an overlap found with it does not rest on
    // a guessed length.
    room.leastEnd = EntryRoomEnd(room.localOffset, nameLength, 0, room.storedSize, room.descriptor);
    map.rooms_.push_back(room);
    centralOffset += kCentralRecordSize + nameLength + extraLength + commentLength;
  }
  // After an unreadable record, the rooms collected so far are kept and marked, but the map is not
  // complete.
  map.complete_ = readable;
  map.MarkOverlaps(place.offset);
  return map;
}

void CentralDirectoryMap::MarkOverlaps(uint64_t directoryOffset) {
  // The sort works on indexes and leaves rooms_ in directory order, which Find relies on. Entries
  // with the same local offset keep their directory order.
  byLocal_.resize(rooms_.size());
  std::iota(byLocal_.begin(), byLocal_.end(), size_t{0});
  std::stable_sort(byLocal_.begin(), byLocal_.end(),
                   [this](size_t a, size_t b) { return rooms_[a].localOffset < rooms_[b].localOffset; });
  localRank_.resize(rooms_.size());
  // A room meets an earlier one when it begins before the furthest end of
  // those, and a later one when it ends after the next begins.
  uint64_t furthestEnd = 0;
  for (size_t rank = 0; rank < byLocal_.size(); ++rank) {
    EntryRoom& room = rooms_[byLocal_[rank]];
    localRank_[byLocal_[rank]] = rank;
    const uint64_t next = rank + 1 < byLocal_.size() ? rooms_[byLocal_[rank + 1]].localOffset : directoryOffset;
    room.limit = std::min(next, directoryOffset);
    // With rooms 0 to 150 and 100 to 180, the first has limit 100 and ends past it, and the second
    // begins before 150, so both are marked.
    room.overlaps = (rank > 0 && room.localOffset < furthestEnd) || room.leastEnd > room.limit;
    // The furthest end is kept, not just the previous one: a room from 0 to 500 also covers one at
    // 200 that comes after a short one at 100.
    furthestEnd = std::max(furthestEnd, room.leastEnd);
  }
}

// The binary search works because Read adds rooms with rising central offsets. Only the exact
// start of a record matches; anything else gives null.
const EntryRoom* CentralDirectoryMap::Find(uint64_t centralOffset) const {
  const auto found =
      std::lower_bound(rooms_.begin(), rooms_.end(), centralOffset,
                       [](const EntryRoom& room, uint64_t offset) { return room.centralOffset < offset; });
  return found != rooms_.end() && found->centralOffset == centralOffset ? &*found : nullptr;
}

// The room must be an element of this map, not a copy, since its index comes from its address. The
// result is the neighbour by local offset, not by directory order, and null for the first.
const EntryRoom* CentralDirectoryMap::Before(const EntryRoom& room) const {
  const size_t rank = localRank_[static_cast<size_t>(&room - rooms_.data())];
  return rank == 0 ? nullptr : &rooms_[byLocal_[rank - 1]];
}

}  // namespace velazip
