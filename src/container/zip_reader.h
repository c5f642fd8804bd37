// Owner of one minizip read handle, positioned on one entry at a time in
// central directory order.
#pragma once

#include <unzip.h>

#include <cstdint>
#include <string>

#include "container/direct_entry_reader.h"
#include "container/zip_format.h"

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
  uint32_t crc32 = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint32_t internalAttributes = 0;
  uint32_t externalAttributes = 0;
};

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
  // minizip's results: UNZ_OK (0), UNZ_END_OF_LIST_OF_FILE, or an error.
  int GoToFirstEntry();
  int GoToNextEntry();
  bool CurrentEntryInfo(ZipEntryInfo& info);
  // Where the current entry's central record begins; 0 when there is none.
  uint64_t CurrentEntryOffset();

  // The current entry's data, opened without a password.
  int OpenCurrentEntry();
  // Length of the local extra field, or a negative minizip error.
  int LocalExtraFieldSize();
  // Reads the local extra field; the count read, or a negative error.
  int ReadLocalExtraField(void* buffer, unsigned size);
  // Bytes delivered, 0 at the end of the data, below 0 on error.
  int ReadCurrentEntry(void* buffer, unsigned size);
  // UNZ_CRCERROR when all data was read and its CRC-32 does not match.
  int CloseCurrentEntry();

 private:
  // Closes a Zip64 entry left open and forgets that the current entry has one.
  void LeaveCurrentEntry();

  unzFile handle_ = nullptr;
  bool empty_ = false;
  std::u16string path_;
  // Entries with a Zip64 extra field are read by the direct reader (see there).
  bool currentIsZip64_ = false;
  DirectEntryReader zip64Entry_;
};

// True when the file is a zip archive with no entries: the 22 bytes of an end
// record that counts none, with no comment.
bool IsEmptyZipArchive(const std::u16string& path);

}  // namespace velazip
