#include "container/zip_reader.h"

#include <unzip.h>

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

}  // namespace

ZipArchiveReader::~ZipArchiveReader() { Close(); }

bool ZipArchiveReader::Open(const std::u16string& path) {
  Close();
  zlib_filefunc64_def functions = ArchiveFileFunctions();
  path_ = path;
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
  return handle_ ? StatusOf(unzGoToNextFile(AsHandle(handle_))) : ZipStatus::Failed;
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
  if (zip64Entry_.IsOpen()) return zip64Entry_.Read(buffer, size, delivered);
  if (handle_ == nullptr) return ZipStatus::Failed;
  const int read = unzReadCurrentFile(AsHandle(handle_), buffer, size);
  if (read < 0) return StatusOf(read);
  delivered = static_cast<size_t>(read);
  return ZipStatus::Ok;
}

ZipStatus ZipArchiveReader::CloseCurrentEntry() {
  if (zip64Entry_.IsOpen()) return zip64Entry_.Close();
  return handle_ ? StatusOf(unzCloseCurrentFile(AsHandle(handle_))) : ZipStatus::Failed;
}

}  // namespace velazip
