#include "container/zip_reader.h"

#include <unzip.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "container/archive_file_functions.h"
#include "platform/file.h"

namespace velazip {
namespace {

unzFile AsHandle(void* handle) { return static_cast<unzFile>(handle); }

// minizip's results (and zlib's, which its reads pass on) in the container's words.
ZipStatus StatusOf(int result) {
  switch (result) {
    case UNZ_OK: return ZipStatus::Ok;
    case UNZ_END_OF_LIST_OF_FILE: return ZipStatus::EndOfEntries;
    case UNZ_CRCERROR: return ZipStatus::CrcMismatch;
    case UNZ_ERRNO:       // the archive file could not be read
    case UNZ_BADZIPFILE:  // a record is wrong or disagrees with another
    case Z_DATA_ERROR:    // the deflate data is corrupt
    case Z_BUF_ERROR:     // the deflate data ends too early
      return ZipStatus::BadArchive;
    default: return ZipStatus::Failed;  // a parameter, memory
  }
}

uint64_t LittleEndianAt(const unsigned char* bytes, size_t width) {
  uint64_t value = 0;
  for (size_t i = width; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

bool ReadAt(platform::File& file, uint64_t offset, unsigned char* bytes, size_t size) {
  return file.Seek(static_cast<int64_t>(offset), platform::SeekOrigin::Begin) &&
         file.Read(bytes, size) == static_cast<int64_t>(size);
}

// The offset plus size of the central directory as the end records state
// them, found as minizip finds them: the last end record signature within
// the final 64 KiB and 22 bytes, and the Zip64 end record when a locator
// stands right before it.
std::optional<uint64_t> ReadCentralDirectoryEnd(const std::u16string& path) {
  static constexpr size_t kEndRecordSize = 22;
  static constexpr size_t kLocatorSize = 20;
  static constexpr size_t kSearchedTail = 0xFFFF + kEndRecordSize;
  platform::File file = platform::File::Open(path, platform::FileAccess::Read, platform::FileCreation::OpenExisting);
  const int64_t fileSize = file.IsOpen() ? file.Size() : -1;
  if (fileSize < static_cast<int64_t>(kEndRecordSize)) return std::nullopt;
  const size_t tailSize = static_cast<size_t>(std::min<int64_t>(fileSize, kSearchedTail));
  const uint64_t tailStart = static_cast<uint64_t>(fileSize) - tailSize;
  std::vector<unsigned char> tail(tailSize);
  if (!ReadAt(file, tailStart, tail.data(), tail.size())) return std::nullopt;

  for (size_t at = tailSize - kEndRecordSize + 1; at-- > 0;) {
    const unsigned char* record = tail.data() + at;
    if (LittleEndianAt(record, 4) != 0x06054b50) continue;
    const uint64_t recordOffset = tailStart + at;
    unsigned char locator[kLocatorSize];
    if (recordOffset >= kLocatorSize && ReadAt(file, recordOffset - kLocatorSize, locator, sizeof locator) &&
        LittleEndianAt(locator, 4) == 0x07064b50) {
      unsigned char zip64[56];
      if (!ReadAt(file, LittleEndianAt(locator + 8, 8), zip64, sizeof zip64) ||
          LittleEndianAt(zip64, 4) != 0x06064b50) {
        return std::nullopt;
      }
      const uint64_t end = LittleEndianAt(zip64 + 48, 8) + LittleEndianAt(zip64 + 40, 8);
      return end <= recordOffset ? std::optional<uint64_t>(end) : std::nullopt;
    }
    const uint64_t size = LittleEndianAt(record + 12, 4);
    const uint64_t offset = LittleEndianAt(record + 16, 4);
    // Saturated fields without a Zip64 record to hold the real values: the
    // end is not known here, and minizip's own walk decides.
    if (size == 0xFFFFFFFF || offset == 0xFFFFFFFF || offset + size > recordOffset) return std::nullopt;
    return offset + size;
  }
  return std::nullopt;
}

}  // namespace

ZipArchiveReader::~ZipArchiveReader() { Close(); }

bool ZipArchiveReader::Open(const std::u16string& path) {
  Close();
  zlib_filefunc64_def functions = ArchiveFileFunctions();
  path_ = path;
  centralEnd_.reset();
  handle_ = unzOpen2_64(path.c_str(), &functions);
  empty_ = handle_ == nullptr && IsEmptyZipArchive(path);
  return IsOpen();
}

bool IsEmptyZipArchive(const std::u16string& path) {
  static constexpr unsigned char kEmptyEndRecord[22] = {0x50, 0x4b, 0x05, 0x06};
  platform::File file = platform::File::Open(path, platform::FileAccess::Read,
                                             platform::FileCreation::OpenExisting);
  unsigned char bytes[sizeof kEmptyEndRecord + 1];
  return file.IsOpen() && file.Size() == static_cast<int64_t>(sizeof kEmptyEndRecord) &&
         file.Read(bytes, sizeof bytes) == static_cast<int64_t>(sizeof kEmptyEndRecord) &&
         std::memcmp(bytes, kEmptyEndRecord, sizeof kEmptyEndRecord) == 0;
}

bool ZipArchiveReader::Close() {
  if (empty_) {
    empty_ = false;
    return true;
  }
  if (handle_ == nullptr) return false;
  LeaveCurrentEntry();
  unzCloseCurrentFile(AsHandle(handle_));
  unzClose(AsHandle(handle_));
  handle_ = nullptr;
  return true;
}

bool ZipArchiveReader::EntryCount(uint64_t& count) {
  if (empty_) {
    count = 0;
    return true;
  }
  unz_global_info64 global{};
  if (handle_ == nullptr || unzGetGlobalInfo64(AsHandle(handle_), &global) != UNZ_OK) return false;
  count = global.number_entry;
  return true;
}

ZipStatus ZipArchiveReader::GoToFirstEntry() {
  LeaveCurrentEntry();
  return handle_ ? StatusOf(unzGoToFirstFile(AsHandle(handle_))) : ZipStatus::Failed;
}

ZipStatus ZipArchiveReader::GoToNextEntry() {
  LeaveCurrentEntry();
  if (handle_ == nullptr) return ZipStatus::Failed;
  const std::optional<uint64_t> next = NextRecordOffset();
  const std::optional<uint64_t> end = CentralDirectoryEnd();
  if (!next || !end) return StatusOf(unzGoToNextFile(AsHandle(handle_)));
  if (*next == *end) return ZipStatus::EndOfEntries;
  if (*next > *end) return ZipStatus::BadArchive;  // the last record runs past the directory's end
  const int moved = unzGoToNextFile(AsHandle(handle_));
  if (moved != UNZ_END_OF_LIST_OF_FILE) return StatusOf(moved);
  // minizip stops where the end record's count says; the directory holds more.
  return StatusOf(unzSetOffset64(AsHandle(handle_), *next));
}

std::optional<uint64_t> ZipArchiveReader::NextRecordOffset() {
  static constexpr uint64_t kCentralRecordSize = 46;
  unz_file_info64 raw{};
  if (unzGetCurrentFileInfo64(AsHandle(handle_), &raw, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    return std::nullopt;
  }
  return CurrentEntryOffset() + kCentralRecordSize + raw.size_filename + raw.size_file_extra + raw.size_file_comment;
}

std::optional<uint64_t> ZipArchiveReader::CentralDirectoryEnd() {
  if (!centralEnd_) centralEnd_ = ReadCentralDirectoryEnd(path_);
  return *centralEnd_;
}

bool ZipArchiveReader::CurrentEntryInfo(ZipEntryInfo& info) {
  info = ZipEntryInfo{};
  if (handle_ == nullptr) return false;
  unz_file_info64 raw{};
  if (unzGetCurrentFileInfo64(AsHandle(handle_), &raw, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
  std::vector<char> name(raw.size_filename + 1, '\0');
  std::string extra(raw.size_file_extra, '\0');
  if (unzGetCurrentFileInfo64(AsHandle(handle_), &raw, name.data(), static_cast<uLong>(name.size()), extra.data(),
                              static_cast<uLong>(extra.size()), nullptr, 0) != UNZ_OK) {
    return false;
  }
  // Only the sizes are wanted here: the offset is passed as not saturated,
  // and the field lists the sizes before it.
  const auto values = ApplyZip64ExtraField({raw.uncompressed_size, raw.compressed_size, 0}, extra);
  if (!values) return false;
  currentIsZip64_ = HasZip64ExtraField(extra);
  info.name.assign(name.data(), raw.size_filename);
  info.versionMadeBy = static_cast<uint32_t>(raw.version);
  info.versionNeeded = static_cast<uint32_t>(raw.version_needed);
  info.flags = static_cast<uint32_t>(raw.flag);
  info.method = static_cast<uint32_t>(raw.compression_method);
  info.dosDateTime = static_cast<uint32_t>(raw.dosDate);
  info.crc32 = static_cast<uint32_t>(raw.crc);
  info.compressedSize = values->compressedSize;
  info.uncompressedSize = values->uncompressedSize;
  info.internalAttributes = static_cast<uint32_t>(raw.internal_fa);
  info.externalAttributes = static_cast<uint32_t>(raw.external_fa);
  return true;
}

void ZipArchiveReader::LeaveCurrentEntry() {
  zip64Entry_.Close();
  currentIsZip64_ = false;
}

uint64_t ZipArchiveReader::CurrentEntryOffset() { return handle_ ? unzGetOffset64(AsHandle(handle_)) : 0; }

ZipStatus ZipArchiveReader::OpenCurrentEntry() {
  if (handle_ == nullptr) return ZipStatus::Failed;
  bytesRead_ = 0;
  crcRead_ = static_cast<uint32_t>(crc32(0, nullptr, 0));
  if (currentIsZip64_) return zip64Entry_.Open(path_, CurrentEntryOffset());
  return StatusOf(unzOpenCurrentFilePassword(AsHandle(handle_), nullptr));
}

ZipStatus ZipArchiveReader::ReadLocalExtraField(std::string& field) {
  field.clear();
  if (zip64Entry_.IsOpen()) {
    field = zip64Entry_.LocalExtraField();
    return ZipStatus::Ok;
  }
  if (handle_ == nullptr) return ZipStatus::Failed;
  // Without a buffer minizip gives the field's length.
  const int size = unzGetLocalExtrafield(AsHandle(handle_), nullptr, 0);
  if (size < 0) return StatusOf(size);
  field.assign(static_cast<size_t>(size), '\0');
  if (size == 0) return ZipStatus::Ok;
  const int read = unzGetLocalExtrafield(AsHandle(handle_), field.data(), static_cast<unsigned>(size));
  if (read == size) return ZipStatus::Ok;
  return read < 0 ? StatusOf(read) : ZipStatus::BadArchive;
}

ZipStatus ZipArchiveReader::ReadCurrentEntry(void* buffer, unsigned size, size_t& delivered) {
  delivered = 0;
  ZipStatus status = ZipStatus::Ok;
  if (zip64Entry_.IsOpen()) {
    status = zip64Entry_.Read(buffer, size, delivered);
  } else {
    if (handle_ == nullptr) return ZipStatus::Failed;
    const int read = unzReadCurrentFile(AsHandle(handle_), buffer, size);
    if (read < 0) return StatusOf(read);
    delivered = static_cast<size_t>(read);
  }
  bytesRead_ += delivered;
  crcRead_ = static_cast<uint32_t>(crc32(crcRead_, static_cast<const Bytef*>(buffer), static_cast<uInt>(delivered)));
  return status;
}

void ZipArchiveReader::DrainCurrentEntry() {
  std::vector<unsigned char> block(65536);
  size_t delivered = 0;
  while (ReadCurrentEntry(block.data(), static_cast<unsigned>(block.size()), delivered) == ZipStatus::Ok &&
         delivered > 0) {
  }
}

bool ZipArchiveReader::SizeAloneDisagrees(const ZipEntryInfo& entry) const {
  return bytesRead_ != entry.uncompressedSize && crcRead_ == entry.crc32;
}

ZipStatus ZipArchiveReader::CloseCurrentEntry() {
  if (zip64Entry_.IsOpen()) return zip64Entry_.Close();
  return handle_ ? StatusOf(unzCloseCurrentFile(AsHandle(handle_))) : ZipStatus::Failed;
}

}  // namespace velazip
