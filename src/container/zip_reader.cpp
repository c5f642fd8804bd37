#include "container/zip_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "container/archive_file_functions.h"
#include "platform/file.h"

namespace velazip {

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
  unzCloseCurrentFile(handle_);
  unzClose(handle_);
  handle_ = nullptr;
  return true;
}

bool ZipArchiveReader::EntryCount(uint64_t& count) {
  if (empty_) {
    count = 0;
    return true;
  }
  unz_global_info64 global{};
  if (handle_ == nullptr || unzGetGlobalInfo64(handle_, &global) != UNZ_OK) return false;
  count = global.number_entry;
  return true;
}

int ZipArchiveReader::GoToFirstEntry() {
  LeaveCurrentEntry();
  return handle_ ? unzGoToFirstFile(handle_) : UNZ_PARAMERROR;
}

int ZipArchiveReader::GoToNextEntry() {
  LeaveCurrentEntry();
  return handle_ ? unzGoToNextFile(handle_) : UNZ_PARAMERROR;
}

bool ZipArchiveReader::CurrentEntryInfo(ZipEntryInfo& info) {
  info = ZipEntryInfo{};
  if (handle_ == nullptr) return false;
  unz_file_info64 raw{};
  if (unzGetCurrentFileInfo64(handle_, &raw, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
  std::vector<char> name(raw.size_filename + 1, '\0');
  std::string extra(raw.size_file_extra, '\0');
  if (unzGetCurrentFileInfo64(handle_, &raw, name.data(), static_cast<uLong>(name.size()), extra.data(),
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

uint64_t ZipArchiveReader::CurrentEntryOffset() { return handle_ ? unzGetOffset64(handle_) : 0; }

int ZipArchiveReader::OpenCurrentEntry() {
  if (handle_ == nullptr) return UNZ_PARAMERROR;
  if (currentIsZip64_) return zip64Entry_.Open(path_, CurrentEntryOffset());
  return unzOpenCurrentFilePassword(handle_, nullptr);
}

int ZipArchiveReader::LocalExtraFieldSize() {
  if (zip64Entry_.IsOpen()) return static_cast<int>(zip64Entry_.LocalExtraField().size());
  return handle_ ? unzGetLocalExtrafield(handle_, nullptr, 0) : UNZ_PARAMERROR;
}

int ZipArchiveReader::ReadLocalExtraField(void* buffer, unsigned size) {
  if (zip64Entry_.IsOpen()) {
    const std::string& field = zip64Entry_.LocalExtraField();
    const size_t count = std::min<size_t>(size, field.size());
    std::memcpy(buffer, field.data(), count);
    return static_cast<int>(count);
  }
  return handle_ ? unzGetLocalExtrafield(handle_, buffer, size) : UNZ_PARAMERROR;
}

int ZipArchiveReader::ReadCurrentEntry(void* buffer, unsigned size) {
  if (zip64Entry_.IsOpen()) return zip64Entry_.Read(buffer, size);
  return handle_ ? unzReadCurrentFile(handle_, buffer, size) : UNZ_PARAMERROR;
}

int ZipArchiveReader::CloseCurrentEntry() {
  if (zip64Entry_.IsOpen()) return zip64Entry_.Close();
  return handle_ ? unzCloseCurrentFile(handle_) : UNZ_PARAMERROR;
}

}  // namespace velazip
