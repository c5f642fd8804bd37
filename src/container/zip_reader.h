// Owner of one minizip read handle, positioned on one entry at a time in
// central directory order. Its operations answer in the container's own
// vocabulary (ZipStatus); minizip's codes do not leave this class.
//
// The layers and threads: docs/design.md
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "container/central_directory.h"
#include "container/direct_entry_reader.h"
#include "container/zip_format.h"
#include "container/zip_status.h"

namespace velazip {

// What the central directory says of the current entry, with the Zip64 extra
// field applied. The name is read whole, however long, exactly as stored.
struct ZipEntryInfo {
  std::string name;
  uint32_t versionMadeBy = 0;
  uint32_t versionNeeded = 0;
  uint32_t flags = 0;
  uint32_t method = 0;
  uint32_t dosDateTime = 0;
  // The modification time in seconds since 1970 UTC, when the central extra
  // field gives one (container/extra_fields.h); the MS-DOS date stands otherwise.
  std::optional<int64_t> modifiedUtc;
  uint32_t crc32 = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint32_t internalAttributes = 0;
  uint32_t externalAttributes = 0;
};

// True for an entry encrypted in any way: flag bit 0, or the AES method
// (whose writers set the bit too, but a reader must not rely on it).
bool IsEncryptedEntry(const ZipEntryInfo& entry);

// True for a method whose data this reader decodes: stored, deflate, and
// those of codec::MakeMethodDecoder.
bool IsReadableMethod(uint32_t method);

class ZipArchiveReader {
 public:
  ZipArchiveReader() = default;
  ~ZipArchiveReader();
  ZipArchiveReader(const ZipArchiveReader&) = delete;
  ZipArchiveReader& operator=(const ZipArchiveReader&) = delete;

  // Opens the archive for reading, positioned on its first entry. An archive
  // without entries (a bare end record, which minizip refuses to open) opens
  // with an entry count of 0.
  bool Open(const std::u16string& path);
  bool IsOpen() const { return handle_ != nullptr || empty_; }
  // Closes an open entry and the archive; false when none was open.
  bool Close();

  // Number of entries as the end record gives it; false when it cannot be read.
  bool EntryCount(uint64_t& count);
  // True when the end record counts entries or the central directory,
  // walked by its own bytes, holds records: an end record that counts none
  // does not hide the entries there are.
  bool HasEntries();
  // True when the end records count other than the records the directory
  // holds (a saturated count of 0xFFFF agrees with any number).
  bool CountDisagrees() const { return place_ && map_.CountDisagrees(*place_); }
  // Ok when positioned on that entry; EndOfEntries after the last one;
  // BadArchive when its central record cannot be read; Failed when no
  // archive with entries is open. The walk follows the records up to the
  // end of the central directory, whatever count the end record gives (a
  // count of 0xFFFF is common in archives with more entries): it ends with
  // EndOfEntries only where the last record ends exactly there.
  ZipStatus GoToFirstEntry();
  ZipStatus GoToNextEntry();
  // Positions on the entry whose central record begins at centralOffset, as
  // CurrentEntryOffset told it of this archive.
  ZipStatus GoToEntryAt(uint64_t centralOffset);
  bool CurrentEntryInfo(ZipEntryInfo& info);
  // Where the current entry's central record begins; 0 when there is none.
  uint64_t CurrentEntryOffset();
  // Where the current entry's bytes lie, for a reader of its own.
  EntryPlace CurrentEntryPlace();
  // True when the central directory alone shows that the current entry's
  // bytes meet another entry's or the directory's (OpenCurrentEntry then
  // gives Overlapping).
  bool CurrentEntryOverlaps();

  // The current entry's data, opened without a password: Ok; Overlapping
  // when its bytes, local header and extra field included, meet another
  // entry's or reach into the central directory; BadArchive when its local
  // header cannot be read or disagrees with the central record; Failed
  // otherwise (no entry, no memory).
  ZipStatus OpenCurrentEntry();
  // The open entry's local extra field, whole (empty when it has none). On
  // BadArchive the field's bytes could not be read; field still has its
  // length.
  ZipStatus ReadLocalExtraField(std::string& field);
  // Reads up to size bytes of the open entry's data: Ok with delivered bytes,
  // 0 of them at the end of the data; BadArchive when the data cannot be read
  // or decoded; Failed when no entry is open.
  ZipStatus ReadCurrentEntry(void* buffer, unsigned size, size_t& delivered);
  // CrcMismatch when all data was read and its CRC-32 does not match; Failed
  // when no entry is open; Ok otherwise.
  ZipStatus CloseCurrentEntry();
  // Reads what is left of the open entry's data, for SizeAloneDisagrees.
  void DrainCurrentEntry();
  // True when the bytes read from the open (or last closed) entry match its
  // stated CRC-32 but not its stated size: the records disagree with the
  // data on its size alone.
  bool SizeAloneDisagrees(const ZipEntryInfo& entry) const;

 private:
  // Closes an entry the direct reader holds open and forgets that the current
  // entry is read so.
  void LeaveCurrentEntry();
  // Where the central directory ends, in minizip's offsets, as the end
  // record (or the Zip64 end record it points to) states it.
  std::optional<uint64_t> CentralDirectoryEnd() const;
  // Where the record after the current one begins.
  std::optional<uint64_t> NextRecordOffset();
  // Reads the local header of the current entry, whose room is given, and
  // checks that the entry keeps to its room and the one before it to its own.
  ZipStatus CheckRoom(const EntryRoom& room);
  // Where the local header of the room ends: its name and extra field
  // lengths read; nothing when it cannot be read.
  std::optional<uint64_t> LocalRoomEnd(const EntryRoom& room, std::string* extraField);

  // minizip's unzFile, kept untyped so that its header stays inside the
  // container's sources.
  void* handle_ = nullptr;
  bool empty_ = false;
  std::u16string path_;
  // Entries with a Zip64 extra field, and those of the methods minizip does
  // not decode, are read by the direct reader (see there).
  bool currentReadDirectly_ = false;
  DirectEntryReader directEntry_;
  // The archive as this class reads it beside minizip: its end records and
  // the rooms of its entries, read once when it is opened.
  platform::File file_;
  std::optional<CentralDirectoryPlace> place_;
  CentralDirectoryMap map_;
  // The open entry's local extra field, read from where the entry really
  // is (minizip's own reading of it forgets the bytes in front of the archive).
  std::optional<std::string> localExtra_;
  const EntryRoom* lastChecked_ = nullptr;  // the room checked last, and where it ends
  uint64_t lastCheckedEnd_ = 0;
  uint64_t currentOffset_ = 0;  // the current entry's central record
  // What ReadCurrentEntry delivered of the entry opened last.
  uint64_t bytesRead_ = 0;
  uint32_t crcRead_ = 0;
};

// True when the file is a zip archive with no entries: the 22 bytes of an end
// record that counts none, with no comment.
bool IsEmptyZipArchive(const std::u16string& path);

}  // namespace velazip
