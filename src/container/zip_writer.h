// Owner of one minizip write handle. Entries are begun, fed and finished in
// turn; closing writes the central directory and the end record.
//
// Every archive it writes below 4 GiB and with fewer than 65,535 entries has
// the classic layout: version made by Unix 2.0, version needed 20, flags 0,
// no data descriptor, no Zip64 records. An entry whose data reaches 4 GiB is
// opened with Zip64 for that entry only; an archive whose entry count,
// directory offset or directory size does not fit the classic end record
// ends with a Zip64 end record and its locator before the classic record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "container/archive_file_hand_off.h"
#include "container/zip_format.h"
#include "container/zip_status.h"
#include "platform/file.h"
#include "platform/file_replacement.h"

namespace velazip {

inline constexpr uint64_t kZip64Threshold = 0xFFFFFFFFull;

// An entry name as stored. Normally UTF-8 (flag bit 11 when outside ASCII).
// A file whose name on disk is not UTF-8 keeps its own bytes instead: flag
// bit 11 clear and version made by Unix, so that readers take the bytes as
// they are rather than as code page 437.
struct EntryName {
  std::string bytes;
  bool localBytes = false;

  static EntryName Utf8(std::string utf8) { return {std::move(utf8), false}; }
};

// An entry's local date and time, in the fields a zip header is made from
// (seconds are stored in steps of two). All zero stores what minizip makes of
// an unset date.
struct EntryTime {
  uint32_t year = 0;   // the full year, 1980 to 2107
  uint32_t month = 0;  // months since January, 0 to 11
  uint32_t day = 0;    // 1 to 31
  uint32_t hour = 0;
  uint32_t minute = 0;
  uint32_t second = 0;
};

// What a central header says of an entry besides its name and data.
struct EntryInfo {
  EntryTime time;
  // The same instant in seconds since 1970 UTC, which the entry also carries
  // in an extended-timestamp block, so that it reads the same in any time
  // zone. Unset: the MS-DOS date alone.
  std::optional<int64_t> modifiedUtc;
  uint32_t internalAttributes = 0;  // bit 0: the data is text
  uint32_t externalAttributes = 0;  // MS-DOS attribute bits; a Unix mode in the high 16 bits
};

class ZipArchiveWriter {
 public:
  // faults, when given, are asked by every write of the archive.
  explicit ZipArchiveWriter(const platform::FileFaults* faults = nullptr) : faults_(faults) {}
  ~ZipArchiveWriter();
  ZipArchiveWriter(const ZipArchiveWriter&) = delete;
  ZipArchiveWriter& operator=(const ZipArchiveWriter&) = delete;

  // Starts the archive at a full path: it is written under a temporary name
  // beside it and takes the path only with PutInPlace, so that a file already
  // there stays as it was until then (platform/file_replacement.h). A
  // failure when the file there refuses writers or the temporary file
  // cannot be created.
  platform::Status Create(const std::u16string& fullPath);
  bool IsOpen() const { return handle_ != nullptr; }
  // The files the archive must not hold: its temporary file and the file it replaces.
  std::vector<platform::FileIdentity> OwnFiles() const { return replacement_.Identities(); }

  // Entries carry their UTC time (EntryInfo::modifiedUtc) in both headers,
  // unless this is called: their local extra fields then hold exactly what
  // BeginEntry is given, for a layout that fixes them, and the time goes in
  // the central header only.
  void LeaveLocalExtraFieldsAsGiven() { timeInLocalHeaders_ = false; }

  // Ok, or Failed with its reason (with no archive open, too). With raw, the
  // data written is already compressed by the method and level given, and
  // the entry is ended with EndRawEntry.
  ZipStatus BeginEntry(const EntryName& name, const EntryInfo& info, std::string_view localExtraField, int method,
                       int level, uint64_t expectedSize, std::string_view centralExtraField = {}, bool raw = false);
  ZipStatus WriteData(const void* data, unsigned size);
  ZipStatus EndEntry();
  ZipStatus EndRawEntry(uint64_t uncompressedSize, uint32_t crc);

  // Writes the central directory and the end records and closes the file;
  // a failure when that failed. Closing a writer with no archive open succeeds.
  platform::Status Close();
  // After a Close that succeeded: renames the archive over the path it was
  // created for. A failure when that fails; the temporary file is then gone
  // and the path left as it was.
  platform::Status PutInPlace();
  // Removes what was written (the archive is closed first); the path is left as it was.
  void Abandon();

 private:
  // What a minizip call's result came to: a failure carries the reason the
  // file table noted, or the one minizip's code tells.
  ZipStatus Outcome(int result);
  // Clears the reason of an earlier failure before a minizip call.
  void ForgetFailure();
  platform::Status NotOpen() const;

  const platform::FileFaults* const faults_;
  void* handle_ = nullptr;  // minizip's zipFile
  // The temporary file the archive is written to until it is put in place;
  // removed with the writer unless it was.
  platform::FileReplacement replacement_;
  // The archive file once minizip has closed it: the end records are
  // completed through it before it is closed.
  platform::File finished_;
  uint64_t entries_ = 0;  // the entries begun, as minizip counts them
  bool timeInLocalHeaders_ = true;
  // What the table minizip holds hands over: the temporary file on open,
  // the archive file into finished_ on close.
  ArchiveFileHandOff handOff_;
};

// For a name outside ASCII, the Info-ZIP Unicode Path extra block (0x7075)
// that carries the name as UTF-8, for both headers of a plain entry: zip
// tools that go by the archive's origin (MS-DOS here) rather than by flag
// bit 11 read the name from it. Empty for an ASCII name.
std::string UnicodePathExtraField(const std::string& name);

// Closes what the writer holds, makes the path full and creates the archive
// there. fullPath receives the full path. A failure for an empty path
// (ENOENT), a path too long for the platform (ENAMETOOLONG), or an archive
// that cannot be created.
platform::Status OpenArchiveForWriting(ZipArchiveWriter& writer, const std::u16string& path, std::u16string& fullPath);

}  // namespace velazip
