#include "container/zip_reader.h"

#include <unzip.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "codec/method_decoders.h"
#include "container/archive_file_functions.h"
#include "container/extra_fields.h"
#include "container/little_endian.h"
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

bool ReadAt(platform::File& file, uint64_t offset, void* bytes, size_t size) {
  return file.Seek(static_cast<int64_t>(offset), platform::SeekOrigin::Begin) &&
         file.Read(bytes, size) == static_cast<int64_t>(size);
}

}  // namespace

ZipArchiveReader::~ZipArchiveReader() { Close(); }

bool ZipArchiveReader::Open(const std::u16string& path) {
  Close();
  zlib_filefunc64_def functions = ArchiveFileFunctions();
  path_ = path;
  handle_ = unzOpen2_64(path.c_str(), &functions);
  empty_ = handle_ == nullptr && IsEmptyZipArchive(path);
  if (handle_ != nullptr) {
    file_ = platform::File::Open(path, platform::FileAccess::Read, platform::FileCreation::OpenExisting);
    place_ = FindCentralDirectory(file_);
    if (place_) map_ = CentralDirectoryMap::Read(file_, *place_);
  }
  return IsOpen();
}

bool IsEmptyZipArchive(const std::u16string& path) {
  static constexpr unsigned char kEmptyEndRecord[22] = {0x50, 0x4b, 0x05, 0x06};
  platform::File file = platform::File::Open(path, platform::FileAccess::Read, platform::FileCreation::OpenExisting);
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
  file_.Close();
  place_.reset();
  map_ = CentralDirectoryMap();
  lastChecked_ = nullptr;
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
  if (handle_ == nullptr) return ZipStatus::Failed;
  const ZipStatus moved = StatusOf(unzGoToFirstFile(AsHandle(handle_)));
  currentOffset_ = unzGetOffset64(AsHandle(handle_));
  return moved;
}

ZipStatus ZipArchiveReader::GoToEntryAt(uint64_t centralOffset) {
  LeaveCurrentEntry();
  if (handle_ == nullptr) return ZipStatus::Failed;
  currentOffset_ = centralOffset;
  return StatusOf(unzSetOffset64(AsHandle(handle_), centralOffset));
}

ZipStatus ZipArchiveReader::GoToNextEntry() {
  LeaveCurrentEntry();
  if (handle_ == nullptr) return ZipStatus::Failed;
  const std::optional<uint64_t> next = NextRecordOffset();
  const std::optional<uint64_t> end = CentralDirectoryEnd();
  if (!next || !end) {
    const ZipStatus moved = StatusOf(unzGoToNextFile(AsHandle(handle_)));
    currentOffset_ = unzGetOffset64(AsHandle(handle_));
    return moved;
  }
  if (*next == *end) return ZipStatus::EndOfEntries;
  if (*next > *end) return ZipStatus::BadArchive;  // the last record runs past the directory's end
  currentOffset_ = *next;
  const int moved = unzGoToNextFile(AsHandle(handle_));
  if (moved != UNZ_END_OF_LIST_OF_FILE) return StatusOf(moved);
  // minizip stops where the end record's count says; the directory holds
  // more. (Positioned so, minizip tells its offset as 0: it is kept here.)
  return StatusOf(unzSetOffset64(AsHandle(handle_), *next));
}

std::optional<uint64_t> ZipArchiveReader::NextRecordOffset() {
  unz_file_info64 raw{};
  if (unzGetCurrentFileInfo64(AsHandle(handle_), &raw, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    return std::nullopt;
  }
  return CurrentEntryOffset() + kCentralRecordSize + raw.size_filename + raw.size_file_extra + raw.size_file_comment;
}

std::optional<uint64_t> ZipArchiveReader::CentralDirectoryEnd() const {
  if (!place_) return std::nullopt;
  return place_->end();
}

bool IsEncryptedEntry(const ZipEntryInfo& entry) {
  return (entry.flags & kZipFlagEncrypted) != 0 || entry.method == kMethodAes;
}

bool IsReadableMethod(uint32_t method) {
  return method == kMethodStored || method == kMethodDeflated || codec::HasMethodDecoder(method);
}

bool ZipArchiveReader::HasEntries() {
  uint64_t count = 0;
  return EntryCount(count) && (count > 0 || map_.recordCount() > 0);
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
  currentReadDirectly_ =
      HasZip64ExtraField(extra) || codec::HasMethodDecoder(static_cast<uint32_t>(raw.compression_method));
  info.name.assign(name.data(), raw.size_filename);
  info.versionMadeBy = static_cast<uint32_t>(raw.version);
  info.versionNeeded = static_cast<uint32_t>(raw.version_needed);
  info.flags = static_cast<uint32_t>(raw.flag);
  info.method = static_cast<uint32_t>(raw.compression_method);
  info.dosDateTime = static_cast<uint32_t>(raw.dosDate);
  info.modifiedUtc = ModificationTimeOfExtraField(extra, info.dosDateTime);
  info.crc32 = static_cast<uint32_t>(raw.crc);
  info.compressedSize = values->compressedSize;
  info.uncompressedSize = values->uncompressedSize;
  info.internalAttributes = static_cast<uint32_t>(raw.internal_fa);
  info.externalAttributes = static_cast<uint32_t>(raw.external_fa);
  return true;
}

void ZipArchiveReader::LeaveCurrentEntry() {
  directEntry_.Close();
  currentReadDirectly_ = false;
  localExtra_.reset();
}

uint64_t ZipArchiveReader::CurrentEntryOffset() { return handle_ ? currentOffset_ : 0; }

EntryPlace ZipArchiveReader::CurrentEntryPlace() {
  EntryPlace place;
  if (place_) place.bytesBefore = place_->bytesBefore;
  if (const EntryRoom* room = map_.Find(CurrentEntryOffset())) place.limit = room->limit;
  return place;
}

bool ZipArchiveReader::CurrentEntryOverlaps() {
  const EntryRoom* room = map_.Find(CurrentEntryOffset());
  return room != nullptr && room->overlaps;
}

std::optional<uint64_t> ZipArchiveReader::LocalRoomEnd(const EntryRoom& room, std::string* extraField) {
  unsigned char header[kLocalHeaderSize];
  const uint64_t position = room.localOffset + place_->bytesBefore;
  if (position < room.localOffset || !ReadAt(file_, position, header, sizeof header) ||
      ReadLittleEndian(header, 4) != kLocalHeaderSignature) {
    return std::nullopt;
  }
  const uint64_t nameLength = ReadLittleEndian(header + 26, 2);
  const uint64_t extraLength = ReadLittleEndian(header + 28, 2);
  if (extraField != nullptr) {
    extraField->assign(static_cast<size_t>(extraLength), '\0');
    if (extraLength > 0 &&
        !ReadAt(file_, position + kLocalHeaderSize + nameLength, extraField->data(), extraField->size())) {
      return std::nullopt;
    }
  }
  return EntryRoomEnd(room.localOffset, nameLength, extraLength, room.storedSize, room.descriptor);
}

ZipStatus ZipArchiveReader::CheckRoom(const EntryRoom& room) {
  if (room.overlaps) return ZipStatus::Overlapping;
  std::string extraField;
  const std::optional<uint64_t> end = LocalRoomEnd(room, &extraField);
  if (!end) return ZipStatus::BadArchive;
  if (*end > room.limit) return ZipStatus::Overlapping;
  // The one laid out before it may reach into it through its local extra
  // field, which the central directory does not give; one that cannot be
  // read fails when it is opened itself.
  if (const EntryRoom* before = map_.Before(room)) {
    // Entries are mostly opened in the order they lie: the one before was
    // then the one checked last.
    const std::optional<uint64_t> beforeEnd = before == lastChecked_ ? lastCheckedEnd_ : LocalRoomEnd(*before, nullptr);
    if (beforeEnd && *beforeEnd > room.localOffset) return ZipStatus::Overlapping;
  }
  lastChecked_ = &room;
  lastCheckedEnd_ = *end;
  localExtra_ = std::move(extraField);
  return ZipStatus::Ok;
}

ZipStatus ZipArchiveReader::OpenCurrentEntry() {
  if (handle_ == nullptr) return ZipStatus::Failed;
  bytesRead_ = 0;
  crcRead_ = static_cast<uint32_t>(crc32(0, nullptr, 0));
  localExtra_.reset();
  if (const EntryRoom* room = map_.Find(CurrentEntryOffset())) {
    const ZipStatus kept = CheckRoom(*room);
    if (kept != ZipStatus::Ok) return kept;
  }
  if (currentReadDirectly_) return directEntry_.Open(path_, CurrentEntryOffset(), CurrentEntryPlace());
  return StatusOf(unzOpenCurrentFilePassword(AsHandle(handle_), nullptr));
}

ZipStatus ZipArchiveReader::ReadLocalExtraField(std::string& field) {
  field.clear();
  if (directEntry_.IsOpen()) {
    field = directEntry_.LocalExtraField();
    return ZipStatus::Ok;
  }
  if (handle_ == nullptr) return ZipStatus::Failed;
  if (localExtra_) {
    field = *localExtra_;
    return ZipStatus::Ok;
  }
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
  if (directEntry_.IsOpen()) {
    status = directEntry_.Read(buffer, size, delivered);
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
  if (directEntry_.IsOpen()) return directEntry_.Close();
  return handle_ ? StatusOf(unzCloseCurrentFile(AsHandle(handle_))) : ZipStatus::Failed;
}

}  // namespace velazip
