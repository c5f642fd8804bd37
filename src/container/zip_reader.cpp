#include "container/zip_reader.h"

#include <vector>

#include "container/packed_entry.h"

namespace velazip {

bool ZipArchiveReader::Open(const std::u16string& path) {
  Close();
  directory_ = ZipDirectory::Open(path, damage_);
  current_ = SIZE_MAX;
  return IsOpen();
}

bool ZipArchiveReader::Close() {
  if (!directory_) return false;
  data_.Close();
  directory_.reset();
  current_ = SIZE_MAX;
  return true;
}

ZipStatus ZipArchiveReader::GoToFirstEntry() {
  data_.Close();
  if (!HasEntries()) return ZipStatus::Failed;
  current_ = 0;
  return ZipStatus::Ok;
}

ZipStatus ZipArchiveReader::GoToNextEntry() {
  data_.Close();
  if (!IsOnEntry()) return ZipStatus::Failed;
  if (++current_ < directory_->entries().size()) return ZipStatus::Ok;
  return ZipStatus::EndOfEntries;
}

bool ZipArchiveReader::CurrentEntryInfo(ZipEntryInfo& info) const {
  if (!IsOnEntry()) {
    info = ZipEntryInfo{};
    return false;
  }
  info = CurrentEntry();
  return true;
}

ZipStatus ZipArchiveReader::OpenCurrentEntry() {
  if (!IsOnEntry()) return ZipStatus::Failed;
  bytesRead_ = 0;
  crcRead_ = 0;
  return data_.Open(directory_, CurrentEntry());
}

ZipStatus ZipArchiveReader::ReadLocalExtraField(std::string& field) {
  field.clear();
  if (!data_.IsOpen()) return ZipStatus::Failed;
  field = data_.LocalExtraField();
  return ZipStatus::Ok;
}

bool ZipArchiveReader::CurrentEntryIsPacked() const {
  return data_.IsOpen() && IsOnEntry() && CurrentEntry().method == kMethodStored &&
         HasPackedSignature(data_.LocalExtraField(), data_.FirstStoredByte());
}

bool ZipArchiveReader::CurrentEntryHasOtherExtraField() const {
  return data_.IsOpen() && !data_.LocalExtraField().empty() && !IsSizeTextField(data_.LocalExtraField());
}

ZipStatus ZipArchiveReader::ReadCurrentEntry(void* buffer, unsigned size, size_t& delivered) {
  delivered = 0;
  const ZipStatus status = data_.Read(buffer, size, delivered);
  bytesRead_ = data_.bytesRead();
  crcRead_ = data_.crcRead();
  return status;
}

void ZipArchiveReader::DrainCurrentEntry() {
  std::vector<unsigned char> block(kBlockSize);
  size_t delivered = 0;
  while (ReadCurrentEntry(block.data(), static_cast<unsigned>(block.size()), delivered) == ZipStatus::Ok &&
         delivered > 0) {
  }
}

bool ZipArchiveReader::SizeAloneDisagrees(const ZipEntryInfo& entry) const {
  return bytesRead_ != entry.uncompressedSize && crcRead_ == entry.crc32;
}

ZipStatus ZipArchiveReader::CloseCurrentEntry() { return data_.Close(); }

}  // namespace velazip
