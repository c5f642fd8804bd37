// The library's one reading of a zip archive's records: one pass over its end
// records and its central directory gives a table of typed entries, which
// every reader of the archive (extraction, its prefetches, the command's
// list, test and cat, the mode look) takes its entries from. The entry data
// itself is read by row (container/entry_data_reader.h).
//
// End records are looked for as the zip tools people trust look for them:
// the last end record signature within the final 65,535 + 22 bytes whose
// comment fits the file (bytes after it are allowed), with its Zip64 end
// record when a locator stands before it; bytes in front of the archive (a
// self-extractor stub) are allowed, with Zip64 records too. An end record
// cut short, or one that points where no directory can be, makes the archive
// unreadable. A directory whose records cannot be read to its end, or whose
// end record counts other than the records there are, gives the entries read
// before the damage, and the damage in words: the readers take those entries
// and then fail, never taking the archive for one with fewer entries.
//
// The entry rules live here alone: how a name is decoded (its Unicode Path
// field when that field's CRC-32 matches the stored name, else UTF-8, code
// page 437 or its own bytes by host: container/entry_names.h), where '\'
// separates folders, what is a folder (a name ending in a separator; or a
// folder bit in the MS-DOS attributes of an MS-DOS, OS/2 or Windows host, or
// a folder type in the Unix mode of a Unix host, for an entry without data)
// and what is a link (a link type in the Unix mode of a Unix host), and which
// time an entry carries (its UT, NTFS or Unix extra block, else the MS-DOS
// date: container/extra_fields.h).
//
// Every entry's room (local header, name, extra field, data and data
// descriptor) must lie apart from every other's and before the central
// directory: an entry whose room meets another's is marked as overlapping
// here (from the central records alone; the entry data reader checks the
// local extra field when it opens the entry).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"

namespace velazip {

enum class EntryKind { File, Folder, Link };

// One entry as its central record gives it, with the Zip64 extra field
// applied and the entry rules resolved.
struct ZipEntryInfo {
  uint64_t index = 0;  // its place in the central directory, from 0
  std::string name;    // the name's bytes exactly as stored
  // The name as the library reads it, '/' separating its folders (a trailing
  // one kept for a folder named so); empty for an empty stored name.
  std::u16string decodedName;
  EntryKind kind = EntryKind::File;
  uint32_t versionMadeBy = 0;
  uint32_t versionNeeded = 0;
  uint32_t flags = 0;
  uint32_t method = 0;
  uint32_t dosDateTime = 0;
  // The modification time in seconds since 1970 UTC, when an extra block
  // gives one; the MS-DOS date stands otherwise.
  std::optional<int64_t> modifiedUtc;
  uint32_t crc32 = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint32_t internalAttributes = 0;
  uint32_t externalAttributes = 0;
  // Where things lie, in the offsets the records state (file positions less
  // ZipDirectory::bytesBefore()).
  uint64_t centralOffset = 0;  // its central record
  uint64_t localOffset = 0;    // its local header
  uint64_t limit = 0;          // where the next entry's room, or the directory, begins
  bool descriptor = false;     // a data descriptor follows the data
  bool overlaps = false;       // its least room meets another's or the directory
  // The entry laid out right before this one in the archive (its row), whose
  // local extra field may reach into this one; SIZE_MAX for the first.
  size_t laidOutBefore = SIZE_MAX;
};

inline constexpr uint32_t kZip64Marker = 0xFFFFFFFF;

// True for an entry encrypted in any way: flag bit 0, or the AES method
// (whose writers set the bit too, but a reader must not rely on it).
bool IsEncryptedEntry(const ZipEntryInfo& entry);

// True for a method whose data this reader decodes: stored, deflate, and
// those of codec::MakeMethodDecoder.
bool IsReadableMethod(uint32_t method);

// Where an entry ends: its header, name, local extra field, stored data and
// the shortest data descriptor; saturates rather than wrapping around.
uint64_t EntryRoomEnd(uint64_t localOffset, uint64_t nameLength, uint64_t extraLength, uint64_t storedSize,
                      bool descriptor);

class ZipDirectory {
 public:
  // Reads the archive's end records and its whole central directory from
  // the file, which the directory keeps for the entry data readers. On
  // failure, nothing and damage says why ("it is not a zip archive", "its
  // end record is cut short", ...), in words that follow the archive's name.
  // A directory damaged after its place is found is read as far as it goes,
  // with damage set (and kept in the table's damage()).
  static std::shared_ptr<const ZipDirectory> Read(platform::File archive, std::string& damage);
  // Opens the archive at path and reads it; nothing when it cannot be
  // opened (damage then empty, and status, when given, telling why) or read.
  // faults, when given, may refuse the open and are asked by every read.
  static std::shared_ptr<const ZipDirectory> Open(const std::u16string& path, std::string& damage,
                                                  const platform::FileFaults* faults = nullptr,
                                                  platform::Status* status = nullptr);
  // The damage of a file with no end record at all.
  static constexpr const char* kNotZip = "it is not a zip archive, or its end records are damaged";

  const std::vector<ZipEntryInfo>& entries() const { return entries_; }
  enum class Damage { None, Cut, Miscounted };
  // Whether the records end before the directory does (Cut: the entries are
  // those before the damaged record) or the end records count other than the
  // records there are (Miscounted), and in words.
  Damage damageKind() const { return damageKind_; }
  const std::string& damage() const { return damage_; }
  // The entries the end records count; nothing when saturated.
  std::optional<uint64_t> statedCount() const { return statedCount_; }
  // What stands in front of the archive (a self-extractor stub).
  uint64_t bytesBefore() const { return bytesBefore_; }
  uint64_t directoryOffset() const { return directoryOffset_; }
  // The archive file, read by position only: any thread may read it.
  const platform::File& file() const { return file_; }

 private:
  ZipDirectory() = default;
  void MarkOverlaps();

  platform::File file_;
  std::vector<ZipEntryInfo> entries_;  // in central directory order
  uint64_t bytesBefore_ = 0;
  uint64_t directoryOffset_ = 0;
  Damage damageKind_ = Damage::None;
  std::string damage_;
  std::optional<uint64_t> statedCount_;
};

}  // namespace velazip
