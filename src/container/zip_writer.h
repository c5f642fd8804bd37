// Owner of one minizip write handle. Entries are begun, fed and finished in
// turn; closing writes the central directory and the end record.
//
// Every archive it writes below 4 GiB has the classic layout: version made by
// 0, version needed 20, flags 0, no data descriptor, no Zip64 records. An entry
// whose data reaches 4 GiB is opened with Zip64 for that entry only.
#pragma once

#include <zip.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "container/zip_format.h"

namespace velazip {

inline constexpr uint64_t kZip64Threshold = 0xFFFFFFFFull;

class ZipArchiveWriter {
 public:
  ZipArchiveWriter() = default;
  ~ZipArchiveWriter();
  ZipArchiveWriter(const ZipArchiveWriter&) = delete;
  ZipArchiveWriter& operator=(const ZipArchiveWriter&) = delete;

  // Creates (or replaces) the archive at a full path.
  bool Create(const std::u16string& fullPath);
  bool IsOpen() const { return handle_ != nullptr; }

  // minizip's results: ZIP_OK (0) or an error code.
  int BeginEntry(const std::string& name, const zip_fileinfo& info, std::string_view localExtraField, int method,
                 int level, uint64_t expectedSize);
  int WriteData(const void* data, unsigned size);
  int EndEntry();

  // Writes the central directory and closes the file; false when that failed.
  // Closing a writer with no archive open succeeds.
  bool Close();

 private:
  zipFile handle_ = nullptr;
};

// Closes what the writer holds, makes the path full and creates the archive
// there. fullPath receives the full path. False for an empty path, a path too
// long for the platform, or an archive that cannot be created.
bool OpenArchiveForWriting(ZipArchiveWriter& writer, const std::u16string& path, std::u16string& fullPath);

}  // namespace velazip
