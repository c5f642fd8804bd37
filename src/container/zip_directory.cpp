/*
 * Finds a zip archive's central directory from the end of the file and turns its records into
 * entries with resolved names, kinds, times and 64-bit sizes. Control runs from Open to Read,
 * which scans the tail for an end record, has ReadPlace (and through it ReadZip64Place) locate the
 * directory, walks its records and lastly lets MarkOverlaps compare the entries' places. The
 * helpers report trouble through one shared damage text, so the caller must test that text, not
 * the place returned. Trouble before the walk yields no directory; trouble within it yields the
 * entries read so far together with the damage.
 */
#include "container/zip_directory.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string_view>

#include "codec/method_decoders.h"
#include "container/entry_names.h"
#include "container/extra_fields.h"
#include "container/little_endian.h"
#include "container/zip_format.h"
#include "platform/text.h"

namespace velazip {
namespace {

// A comment's length is a 16-bit field, so an end record that closes the file begins within this
// many bytes of its end, however long its comment.
constexpr uint64_t kSearchedTail = 0xFFFF + kEndRecordSize;
// CRC-32 and two 4-byte sizes; a signature or 8-byte sizes only add to it.
constexpr uint64_t kShortestDescriptor = 12;
constexpr uint32_t kDescriptorFlag = 0x8;
constexpr uint16_t kZip64ExtraTag = 0x0001;

constexpr const char* kCutEndRecord = "its end record is cut short";
constexpr const char* kMisplacedDirectory = "its end records do not point to its central directory";

// Offsets and sizes come from the file and may be huge. A sum that would wrap round to a small
// number stays at the maximum instead, so the range checks that follow refuse it.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

const unsigned char* Bytes(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// A read that ends early means the file is shorter now than its size said:
// it fails as a read of the device would, not with a reason left over.
platform::Status ReadExactlyAt(const platform::File& file, uint64_t offset, void* bytes, size_t size) {
  platform::Status status;
  const int64_t read = file.ReadAt(offset, bytes, size, &status);
  if (read == static_cast<int64_t>(size)) return platform::Status::Ok();
  if (read >= 0) return platform::Status::Failed(platform::Operation::Read, EIO);
  return status;
}

std::string DamageOf(const platform::Status& failed) { return platform::Utf16ToUtf8(failed.Reason()); }

// Where the end records put the central directory: stated offsets plus
// bytesBefore are file positions.
struct DirectoryPlace {
  // The sum can wrap for Zip64 values: ReadZip64Place rules that out before it calls this. The
  // classic record's two 32-bit values cannot reach the limit.
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t bytesBefore = 0;
  std::optional<uint64_t> statedCount;  // nothing when saturated without a Zip64 record
  uint64_t end() const { return offset + size; }
};

// The archive's last bytes, read once; the directory is taken from them too
// when it lies within.
struct Tail {
  uint64_t start = 0;
  std::string bytes;
  bool Holds(uint64_t position, uint64_t size) const {
    // The order matters: position - start is only taken once position is known not to lie below
    // start, and size is compared with what remains, so no sum of file-supplied values can wrap.
    return position >= start && position - start <= bytes.size() && size <= bytes.size() - (position - start);
  }
  const unsigned char* At(uint64_t position) const { return Bytes(bytes) + (position - start); }
};

platform::Status ReadBytes(const platform::File& file, const Tail& tail, uint64_t position, size_t size,
                           unsigned char* out) {
  // A range only partly inside the tail is read from the file as a whole.
  if (tail.Holds(position, size)) {
    std::memcpy(out, tail.At(position), size);
    return platform::Status::Ok();
  }
  return ReadExactlyAt(file, position, out, size);
}

// The Zip64 end record a locator right before the classic one points to:
// at its stated offset, or, with bytes in front of the archive, right before
// the locator (where every writer puts it).
std::optional<DirectoryPlace> ReadZip64Place(const platform::File& file, const Tail& tail, uint64_t recordPosition,
                                             std::string& damage) {
  unsigned char locator[kZip64LocatorSize];
  // No room for a locator, a failed read and a wrong signature all mean the same: there is no
  // Zip64 record, and ReadPlace goes on with the classic fields.
  if (recordPosition < kZip64LocatorSize ||
      !ReadBytes(file, tail, recordPosition - kZip64LocatorSize, sizeof locator, locator).ok() ||
      ReadLittleEndian(locator, 4) != kZip64LocatorSignature) {
    return std::nullopt;
  }
  const uint64_t locatorPosition = recordPosition - kZip64LocatorSize;
  const uint64_t statedOffset = ReadLittleEndian(locator + 8, 8);
  unsigned char zip64[kZip64EndRecordSize];
  std::optional<uint64_t> position;
  // Say the stated offset is 1000 but 100 bytes stand in front: the record is at 1100 and, being
  // 56 bytes long, the locator at 1156. The first candidate, 1000, shows no signature; the second,
  // 1156 - 56 = 1100, does, and bytesBefore becomes 100. The min keeps the subtraction from going
  // below zero, and refusing candidates below statedOffset does the same for bytesBefore.
  for (const uint64_t candidate :
       {statedOffset, locatorPosition - std::min<uint64_t>(locatorPosition, kZip64EndRecordSize)}) {
    if (candidate >= statedOffset && SaturatingAdd(candidate, kZip64EndRecordSize) <= locatorPosition &&
        ReadBytes(file, tail, candidate, sizeof zip64, zip64).ok() &&
        ReadLittleEndian(zip64, 4) == kZip64EndRecordSignature) {
      position = candidate;
      break;
    }
  }
  if (!position) {
    damage = "its Zip64 end record is missing or damaged";
    // An empty place, not nothing: the locator was there, so the caller must stop at the damage
    // rather than fall back to the classic record.
    return DirectoryPlace{};
  }
  DirectoryPlace place;
  place.bytesBefore = *position - statedOffset;
  place.statedCount = ReadLittleEndian(zip64 + 32, 8);
  place.size = ReadLittleEndian(zip64 + 40, 8);
  place.offset = ReadLittleEndian(zip64 + 48, 8);
  // Both sides are offsets as stated, so bytes in front of the archive do not disturb the
  // comparison. The first test keeps end() from wrapping in the second.
  if (place.offset > UINT64_MAX - place.size || place.end() > statedOffset) damage = kMisplacedDirectory;
  return place;
}

// The place an end record at recordPosition gives; damage set when it
// cannot hold true.
DirectoryPlace ReadPlace(const platform::File& file, const Tail& tail, uint64_t recordPosition, std::string& damage) {
  // Taken without asking Holds: recordPosition must come from the scan in Read, which accepts a
  // record only when all its fixed bytes lie in the tail.
  const unsigned char* record = tail.At(recordPosition);
  // A Zip64 record wins whenever its locator is found, even if no classic field is saturated.
  if (auto zip64 = ReadZip64Place(file, tail, recordPosition, damage)) return *zip64;
  DirectoryPlace place;
  place.size = ReadLittleEndian(record + 12, 4);
  place.offset = ReadLittleEndian(record + 16, 4);
  if (place.size == kZip64Marker || place.offset == kZip64Marker) {
    damage = "its end record's fields are saturated but it has no Zip64 end record";
    return place;
  }
  if (place.end() > recordPosition) {
    damage = kMisplacedDirectory;
    return place;
  }
  // The directory ends where the end record begins: what is left in front
  // stands before the archive.
  place.bytesBefore = recordPosition - place.end();
  const uint64_t total = ReadLittleEndian(record + 10, 2);
  const uint64_t onDisk = ReadLittleEndian(record + 8, 2);
  // Left unset, the count is neither used to reserve room nor compared with the entries found.
  if (total != 0xFFFF && onDisk != 0xFFFF) place.statedCount = total;
  return place;
}

// Gives the stated value, or the next 8 bytes of the block when it is saturated; at moves only in
// the second case. With only the compressed size and the offset saturated, these take bytes 0 to 7
// and 8 to 15.
std::optional<uint64_t> Zip64Value(uint64_t stated, std::string_view body, size_t& at) {
  if (stated != kZip64Marker) return stated;
  if (at + 8 > body.size()) return std::nullopt;
  const uint64_t value = ReadLittleEndian(reinterpret_cast<const unsigned char*>(body.data()) + at, 8);
  at += 8;
  return value;
}

// Fills the saturated sizes and offset from the Zip64 extra block, whose
// 8-byte values come in this order for the saturated fields only; false when
// a saturated value has no place there.
bool ApplyZip64(ZipEntryInfo& entry, std::string_view extra) {
  const bool saturated = entry.uncompressedSize == kZip64Marker || entry.compressedSize == kZip64Marker ||
                         entry.localOffset == kZip64Marker;
  if (!saturated) return true;
  bool applied = false;
  FindExtraBlock(extra, [&](uint16_t tag, std::string_view body) {
    if (tag != kZip64ExtraTag) return false;
    size_t at = 0;
    const auto size = Zip64Value(entry.uncompressedSize, body, at);
    const auto compressed = size ? Zip64Value(entry.compressedSize, body, at) : std::nullopt;
    const auto offset = compressed ? Zip64Value(entry.localOffset, body, at) : std::nullopt;
    // Set only when all three values were had, since each step above needs the one before: the
    // entry is filled completely or left as it was.
    if (offset) {
      entry.uncompressedSize = *size;
      entry.compressedSize = *compressed;
      entry.localOffset = *offset;
      applied = true;
    }
    // The first Zip64 block decides: one that is too short is not made good by a later one.
    return true;
  });
  return applied;
}

bool IsUnixHost(uint32_t versionMadeBy) {
  const uint32_t host = (versionMadeBy >> 8) & 0xFF;
  return host == kHostUnix || host == kHostOsX;
}

EntryKind KindOf(const ZipEntryInfo& entry) {
  // The trailing separator outranks the mode bits. The name must already be resolved: a DOS host's
  // "docs\" is seen as a folder only because ResolvedName has turned its '\' into '/'.
  if (!entry.decodedName.empty() && entry.decodedName.back() == u'/') return EntryKind::Folder;
  const uint32_t mode = entry.externalAttributes >> 16;
  if (IsUnixHost(entry.versionMadeBy)) {
    // External attributes of 0xA1FF0000 give the mode 0120777, whose type bits are 0120000: a
    // link.
    if ((mode & kModeTypeMask) == kModeLink) return EntryKind::Link;
    // An entry with a folder's mode but with data falls through to File, so its data are not lost
    // from view.
    if ((mode & kModeTypeMask) == kModeFolder && entry.uncompressedSize == 0) return EntryKind::Folder;
    return EntryKind::File;
  }
  if (IsDosFolderEntry(entry.versionMadeBy, entry.externalAttributes, entry.uncompressedSize)) {
    return EntryKind::Folder;
  }
  return EntryKind::File;
}

std::u16string ResolvedName(const ZipEntryInfo& entry, std::string_view extra) {
  std::u16string name;
  // The block's CRC is checked against the stored bytes, so entry.name must be passed undecoded.
  // Separators are replaced below for a name from either source.
  if (const auto unicode = UnicodePathOfExtraField(extra, entry.name)) {
    name = platform::Utf8ToUtf16(*unicode);
  } else {
    name = DecodeEntryName(entry.name, entry.versionMadeBy);
  }
  if (BackslashSeparatesFolders(entry.versionMadeBy)) std::replace(name.begin(), name.end(), u'\\', u'/');
  return name;
}

}  // namespace

bool IsEncryptedEntry(const ZipEntryInfo& entry) {
  return (entry.flags & kZipFlagEncrypted) != 0 || entry.method == kMethodAes;
}

bool IsReadableMethod(uint32_t method) {
  return method == kMethodStored || method == kMethodDeflated || codec::HasMethodDecoder(method);
}

// With a local header of 30 bytes, an entry at offset 0 with a 5-byte name, no extra field, 100
// stored bytes and a descriptor ends at 30 + 5 + 100 + 12 = 147 at the least.
uint64_t EntryRoomEnd(uint64_t localOffset, uint64_t nameLength, uint64_t extraLength, uint64_t storedSize,
                      bool descriptor) {
  uint64_t end = SaturatingAdd(localOffset, kLocalHeaderSize + nameLength + extraLength);
  end = SaturatingAdd(end, storedSize);
  return descriptor ? SaturatingAdd(end, kShortestDescriptor) : end;
}

std::shared_ptr<const ZipDirectory> ZipDirectory::Open(const std::u16string& path, std::string& damage,
                                                       const platform::FileFaults* faults, platform::Status* status) {
  platform::File file =
      platform::File::Open(path, platform::FileAccess::Read, platform::FileCreation::OpenExisting, 0, faults, status);
  if (!file.IsOpen()) {
    // No directory and an empty damage text together mean that the file could not be opened.
    damage.clear();  // the status tells why
    return nullptr;
  }
  return Read(std::move(file), damage);
}

std::shared_ptr<const ZipDirectory> ZipDirectory::Read(platform::File archive, std::string& damage) {
  damage.clear();
  const int64_t fileSize = archive.IsOpen() ? archive.Size() : -1;
  // A file that is not open counts as -1 and ends here too. At least 4 bytes are also what the
  // scan below needs to form its starting index.
  if (fileSize < 4) {
    damage = ZipDirectory::kNotZip;
    return nullptr;
  }
  Tail tail;
  const uint64_t tailSize = std::min<uint64_t>(static_cast<uint64_t>(fileSize), kSearchedTail);
  tail.start = static_cast<uint64_t>(fileSize) - tailSize;
  tail.bytes.resize(static_cast<size_t>(tailSize));
  if (const platform::Status read = ReadExactlyAt(archive, tail.start, tail.bytes.data(), tail.bytes.size());
      !read.ok()) {
    damage = DamageOf(read);
    return nullptr;
  }

  // The last end record whose comment fits the file, bytes after it
  // allowed; a signature that leaves no room for the record's own bytes is
  // a record cut short.
  std::optional<uint64_t> recordPosition;
  bool cut = false;
  // The test lowers at before the body runs: a tail of 22 bytes is tried from index 18 down to 0,
  // and each try has 4 bytes to read.
  for (size_t at = tail.bytes.size() - 4 + 1; at-- > 0;) {
    if (ReadLittleEndian(Bytes(tail.bytes) + at, 4) != kEndRecordSignature) continue;
    if (at + kEndRecordSize > tail.bytes.size()) {
      cut = true;
      continue;
    }
    const uint64_t commentLength = ReadLittleEndian(Bytes(tail.bytes) + at + 20, 2);
    if (at + kEndRecordSize + commentLength > tail.bytes.size()) continue;
    recordPosition = tail.start + at;
    break;
  }
  if (!recordPosition) {
    damage = cut ? kCutEndRecord : ZipDirectory::kNotZip;
    return nullptr;
  }
  const DirectoryPlace place = ReadPlace(archive, tail, *recordPosition, damage);
  if (!damage.empty()) return nullptr;

  // The directory, whole, in one read (or from the tail already read).
  const uint64_t start = SaturatingAdd(place.offset, place.bytesBefore);
  // The size is checked first, so the subtraction cannot go below zero, and before the buffer is
  // made, so a false size cannot ask for more memory than the file is long.
  if (place.size > static_cast<uint64_t>(fileSize) || start > static_cast<uint64_t>(fileSize) - place.size) {
    damage = kMisplacedDirectory;
    return nullptr;
  }
  std::string bytes(static_cast<size_t>(place.size), '\0');
  if (const platform::Status read =
          bytes.empty() ? platform::Status::Ok()
                        : ReadBytes(archive, tail, start, bytes.size(), reinterpret_cast<unsigned char*>(bytes.data()));
      !read.ok()) {
    damage = DamageOf(read);
    return nullptr;
  }

  std::shared_ptr<ZipDirectory> directory(new ZipDirectory());
  directory->bytesBefore_ = place.bytesBefore;
  directory->directoryOffset_ = place.offset;
  directory->statedCount_ = place.statedCount;
  std::vector<ZipEntryInfo>& entries = directory->entries_;
  // The stated count is only a hint: it is capped by how many of the smallest records fit. At 46
  // bytes each, a 460-byte directory reserves at most 10 entries, whatever its count says.
  if (place.statedCount)
    entries.reserve(static_cast<size_t>(std::min<uint64_t>(*place.statedCount, bytes.size() / kCentralRecordSize)));
  size_t at = 0;
  // at moves on only after an entry is stored, so each break leaves it at the start of the record
  // that failed, which is how the damage is noticed after the loop.
  while (at < bytes.size()) {
    const unsigned char* record = Bytes(bytes) + at;
    if (bytes.size() - at < kCentralRecordSize || ReadLittleEndian(record, 4) != kCentralRecordSignature) break;
    const size_t nameLength = static_cast<size_t>(ReadLittleEndian(record + 28, 2));
    const size_t extraLength = static_cast<size_t>(ReadLittleEndian(record + 30, 2));
    const size_t commentLength = static_cast<size_t>(ReadLittleEndian(record + 32, 2));
    // Three 16-bit lengths and a small constant cannot overflow the sum.
    const size_t recordSize = kCentralRecordSize + nameLength + extraLength + commentLength;
    if (bytes.size() - at < recordSize) break;
    ZipEntryInfo entry;
    entry.index = entries.size();
    // An offset as stated: bytesBefore must be added to get the position in the file.
    entry.centralOffset = place.offset + at;
    entry.versionMadeBy = static_cast<uint32_t>(ReadLittleEndian(record + 4, 2));
    entry.versionNeeded = static_cast<uint32_t>(ReadLittleEndian(record + 6, 2));
    entry.flags = static_cast<uint32_t>(ReadLittleEndian(record + 8, 2));
    entry.method = static_cast<uint32_t>(ReadLittleEndian(record + 10, 2));
    entry.dosDateTime = static_cast<uint32_t>(ReadLittleEndian(record + 12, 4));
    entry.crc32 = static_cast<uint32_t>(ReadLittleEndian(record + 16, 4));
    entry.compressedSize = ReadLittleEndian(record + 20, 4);
    entry.uncompressedSize = ReadLittleEndian(record + 24, 4);
    entry.internalAttributes = static_cast<uint32_t>(ReadLittleEndian(record + 36, 2));
    entry.externalAttributes = static_cast<uint32_t>(ReadLittleEndian(record + 38, 4));
    entry.localOffset = ReadLittleEndian(record + 42, 4);
    entry.descriptor = (entry.flags & kDescriptorFlag) != 0;
    entry.name.assign(reinterpret_cast<const char*>(record + kCentralRecordSize), nameLength);
    const std::string_view extra(reinterpret_cast<const char*>(record + kCentralRecordSize + nameLength), extraLength);
    // The steps from here depend on their order: KindOf looks at the true uncompressed size and at
    // the decoded name, so both must be in place before it runs.
    if (!ApplyZip64(entry, extra)) break;
    entry.modifiedUtc = ModificationTimeOfExtraField(extra, entry.dosDateTime);
    entry.decodedName = ResolvedName(entry, extra);
    entry.kind = KindOf(entry);
    entries.push_back(std::move(entry));
    at += recordSize;
  }
  // A cut directory is reported as such even if the count disagrees too, as it then usually will.
  if (at < bytes.size()) {
    directory->damageKind_ = Damage::Cut;
    directory->damage_ = "its central directory is damaged after " + std::to_string(entries.size()) + " entries";
  } else if (place.statedCount && *place.statedCount != entries.size()) {
    directory->damageKind_ = Damage::Miscounted;
    directory->damage_ = "its end record counts " + std::to_string(*place.statedCount) +
                         " entries, but its central directory holds " + std::to_string(entries.size());
  }
  damage = directory->damage_;
  // Needs the entries and directoryOffset_ filled in. Local offsets and directoryOffset_ are both
  // as stated, so they compare without bytesBefore.
  directory->MarkOverlaps();
  directory->file_ = std::move(archive);
  return directory;
}

void ZipDirectory::MarkOverlaps() {
  std::vector<size_t> byLocal(entries_.size());
  std::iota(byLocal.begin(), byLocal.end(), size_t{0});
  // Only the indices are sorted; entries_ keeps the directory's order, which entry.index relies
  // on. Entries that share a local offset stay in that order among themselves.
  std::stable_sort(byLocal.begin(), byLocal.end(),
                   [this](size_t a, size_t b) { return entries_[a].localOffset < entries_[b].localOffset; });
  // An entry's least room (its local extra field not counted) meets an
  // earlier one when it begins before the furthest end of those, and a later
  // one when it ends after the next begins.
  uint64_t furthestEnd = 0;
  for (size_t rank = 0; rank < byLocal.size(); ++rank) {
    ZipEntryInfo& entry = entries_[byLocal[rank]];
    const uint64_t next = rank + 1 < byLocal.size() ? entries_[byLocal[rank + 1]].localOffset : directoryOffset_;
    // The min matters for an entry whose local offset lies past the directory's start: its limit
    // is still the directory.
    entry.limit = std::min(next, directoryOffset_);
    const uint64_t leastEnd =
        EntryRoomEnd(entry.localOffset, entry.name.size(), 0, entry.compressedSize, entry.descriptor);
    // If A takes 0 to 147 and B begins at 120, A is marked because 147 exceeds its limit of 120,
    // and B because it begins before 147.
    entry.overlaps = (rank > 0 && entry.localOffset < furthestEnd) || leastEnd > entry.limit;
    entry.laidOutBefore = rank > 0 ? byLocal[rank - 1] : SIZE_MAX;
    // The furthest end, not the last one: if A reaches 1000 and B within it ends at 200, a C at
    // 500 still meets A.
    furthestEnd = std::max(furthestEnd, leastEnd);
  }
}

}  // namespace velazip
