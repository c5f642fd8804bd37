/*
 * Walks the entries of one archive in central directory order and hands out the data of one entry
 * at a time. Open takes the whole table from ZipDirectory; the GoTo calls then only move a row
 * number over it, closing whatever entry data was open. OpenCurrentEntry must succeed before the
 * local extra field or the data can be read. The byte count and CRC of the reading are kept here,
 * and the room end of the entry last opened serves the overlap check of the next.
 */
#include "container/zip_reader.h"

#include <vector>

#include "container/extra_fields.h"
#include "container/little_endian.h"
#include "container/packed_entry.h"

namespace velazip {

bool ZipArchiveReader::Open(const std::u16string& path, const platform::FileFaults* faults) {
  Close();
  openFailure_ = platform::Status::Ok();
  directory_ = ZipDirectory::Open(path, damage_, faults, &openFailure_);
  current_ = SIZE_MAX;
  return IsOpen();
}

bool ZipArchiveReader::Close() {
  if (!directory_) return false;
  data_.Close();
  // Row numbers mean something in one directory only: left standing, this one could match a row of
  // the next archive and lend it a wrong room end.
  lastOpened_ = SIZE_MAX;
  directory_.reset();
  current_ = SIZE_MAX;
  return true;
}

ZipStatus ZipArchiveReader::GoToFirstEntry() {
  data_.Close();
  if (!directory_) return ZipStatus::Failed;
  current_ = 0;
  if (!directory_->entries().empty()) return ZipStatus::Ok;
  return directory_->damageKind() == ZipDirectory::Damage::Cut ? ZipStatus::BadArchive : ZipStatus::Failed;
}

ZipStatus ZipArchiveReader::GoToNextEntry() {
  data_.Close();
  if (!IsOnEntry()) return ZipStatus::Failed;
  if (++current_ < directory_->entries().size()) return ZipStatus::Ok;
  // Only a Cut directory turns the end of the table into BadArchive; a Miscounted one still ends
  // with EndOfEntries.
  return directory_->damageKind() == ZipDirectory::Damage::Cut ? ZipStatus::BadArchive : ZipStatus::EndOfEntries;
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
  // Reset before the open, so that a failed one does not leave the previous entry's totals.
  bytesRead_ = 0;
  crcRead_ = 0;
  const ZipStatus opened = data_.Open(directory_, CurrentEntry());
  if (opened != ZipStatus::Ok) return opened;
  if (MetByTheOneBefore()) {
    data_.Close();
    return ZipStatus::Overlapping;
  }
  lastOpened_ = current_;
  lastOpenedEnd_ = data_.roomEnd();
  return ZipStatus::Ok;
}

bool ZipArchiveReader::MetByTheOneBefore() {
  const ZipEntryInfo& entry = CurrentEntry();
  // Must come first: lastOpened_ is SIZE_MAX too when nothing has been opened, and the two would
  // match.
  if (entry.laidOutBefore == SIZE_MAX) return false;
  if (entry.laidOutBefore == lastOpened_) return lastOpenedEnd_ > entry.localOffset;
  const ZipEntryInfo& before = directory_->entries()[entry.laidOutBefore];
  // Its extra field is at most 65,535 bytes: from further back it cannot reach.
  const uint64_t leastEnd =
      EntryRoomEnd(before.localOffset, before.name.size(), 0, before.compressedSize, before.descriptor);
  if (leastEnd + 0xFFFF <= entry.localOffset) return false;
  unsigned char header[kLocalHeaderSize];
  // Offsets in the table leave out what stands before the archive: behind a 1,000-byte stub, local
  // offset 0 is read at 1,000.
  if (directory_->file().ReadAt(before.localOffset + directory_->bytesBefore(), header, sizeof header) !=
          static_cast<int64_t>(sizeof header) ||
      ReadLittleEndian(header, 4) != kLocalHeaderSignature) {
    return false;  // refused when it is opened itself
  }
  // With offset 0, a 5-byte name, 100 stored bytes and no descriptor the least end is 135; a
  // 4-byte local extra field makes it 139, which meets an entry at 135.
  return EntryRoomEnd(before.localOffset, ReadLittleEndian(header + 26, 2), ReadLittleEndian(header + 28, 2),
                      before.compressedSize, before.descriptor) > entry.localOffset;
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
  if (!data_.IsOpen() || data_.LocalExtraField().empty() || IsSizeTextField(data_.LocalExtraField())) return false;
  // Whole tagged blocks are another writer's field; anything else may be a
  // size text the packed reader reads in its own way ("abc" reads as 0).
  const std::string& field = data_.LocalExtraField();
  size_t covered = 0;
  FindExtraBlock(field, [&covered](uint16_t, std::string_view body) {
    // Each block is a 4-byte head and its body: a 5-byte body fills a 9-byte field, but leaves 2
    // bytes over in one of 11.
    covered += 4 + body.size();
    return false;
  });
  return covered == field.size();
}

ZipStatus ZipArchiveReader::ReadCurrentEntry(void* buffer, unsigned size, size_t& delivered) {
  delivered = 0;
  const ZipStatus status = data_.Read(buffer, size, delivered);
  // Copied after failed reads too, so the totals outlast the closing of the data.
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

// Means something only once the data was read to its end, since a partial count differs as well.
bool ZipArchiveReader::SizeAloneDisagrees(const ZipEntryInfo& entry) const {
  return bytesRead_ != entry.uncompressedSize && crcRead_ == entry.crc32;
}

ZipStatus ZipArchiveReader::CloseCurrentEntry() { return data_.Close(); }

}  // namespace velazip
