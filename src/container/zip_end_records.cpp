#include "container/zip_end_records.h"

#include <cerrno>
#include <utility>

#include "container/buffered_archive_stream.h"
#include "container/little_endian.h"
#include "container/zip_format.h"
#include "platform/status.h"

namespace velazip {
namespace {

constexpr uint64_t kCountLimit = 0xFFFF;
constexpr uint64_t kFieldLimit = 0xFFFFFFFF;
// Host Unix, as every entry says it is made on, and version 4.5, the first
// with Zip64; 4.5 is also what reading the record needs.
constexpr uint64_t kZip64MadeBy = 0x032D;
constexpr uint64_t kZip64Needed = 45;

uint64_t Saturated(uint64_t value, uint64_t limit) { return value < limit ? value : limit; }

// Records that are not what minizip writes: no system call failed.
platform::Status Malformed() { return platform::Status::Failed(platform::Operation::Archive, EIO); }

platform::Status ReadAt(BufferedArchiveStream& archive, uint64_t offset, unsigned char* bytes, size_t size) {
  if (!archive.Seek(static_cast<int64_t>(offset), platform::SeekOrigin::Begin)) return archive.failure();
  const int64_t read = archive.Read(bytes, size);
  if (read < 0) return archive.failure();
  if (read != static_cast<int64_t>(size)) return Malformed();  // the file ends early
  return platform::Status::Ok();
}

// Where the directory begins, from the classic end record (the file's last
// 22 bytes, since minizip writes no comment), or from the Zip64 end record
// that minizip writes exactly when the classic field cannot hold it.
platform::Status ReadDirectoryOffset(BufferedArchiveStream& archive, uint64_t fileSize, uint64_t& offset) {
  unsigned char end[kEndRecordSize];
  if (fileSize < kEndRecordSize) return Malformed();
  if (platform::Status read = ReadAt(archive, fileSize - kEndRecordSize, end, sizeof end); !read.ok()) return read;
  if (ReadLittleEndian(end, 4) != kEndRecordSignature || ReadLittleEndian(end + 20, 2) != 0) return Malformed();
  offset = ReadLittleEndian(end + 16, 4);
  if (offset < kFieldLimit) return platform::Status::Ok();
  const uint64_t recordOffset = fileSize - kEndRecordSize - kZip64LocatorSize - kZip64EndRecordSize;
  unsigned char locator[kZip64LocatorSize];
  unsigned char record[kZip64EndRecordSize];
  if (fileSize < kEndRecordSize + kZip64LocatorSize + kZip64EndRecordSize) return Malformed();
  if (platform::Status read = ReadAt(archive, recordOffset + kZip64EndRecordSize, locator, sizeof locator);
      !read.ok()) {
    return read;
  }
  if (platform::Status read = ReadAt(archive, recordOffset, record, sizeof record); !read.ok()) return read;
  if (ReadLittleEndian(locator, 4) != kZip64LocatorSignature || ReadLittleEndian(locator + 8, 8) != recordOffset ||
      ReadLittleEndian(record, 4) != kZip64EndRecordSignature) {
    return Malformed();
  }
  offset = ReadLittleEndian(record + 48, 8);
  return platform::Status::Ok();
}

// Where the directory ends: after its `entries` headers, each stepped over
// by its own lengths. Entry names are the user's bytes, so the end is never
// looked for by a signature that a name could hold.
platform::Status ReadDirectoryEnd(BufferedArchiveStream& archive, uint64_t offset, uint64_t entries, uint64_t limit,
                                  uint64_t& end) {
  end = offset;
  for (uint64_t i = 0; i < entries; ++i) {
    unsigned char header[kCentralRecordSize];
    if (end + kCentralRecordSize > limit) return Malformed();
    if (platform::Status read = ReadAt(archive, end, header, sizeof header); !read.ok()) return read;
    if (ReadLittleEndian(header, 4) != kCentralRecordSignature) return Malformed();
    end += kCentralRecordSize + ReadLittleEndian(header + 28, 2) + ReadLittleEndian(header + 30, 2) +
           ReadLittleEndian(header + 32, 2);
  }
  return end <= limit ? platform::Status::Ok() : Malformed();
}

platform::Status CompleteThrough(BufferedArchiveStream& archive, uint64_t fileSize, uint64_t entries) {
  WrittenDirectory directory;
  directory.entries = entries;
  uint64_t end = 0;
  if (platform::Status found = ReadDirectoryOffset(archive, fileSize, directory.offset); !found.ok()) return found;
  if (platform::Status found = ReadDirectoryEnd(archive, directory.offset, entries, fileSize - kEndRecordSize, end);
      !found.ok()) {
    return found;
  }
  // What minizip wrote after the directory: its classic record, or its
  // Zip64 records and then the classic one.
  const uint64_t tail = fileSize - end;
  if (tail != kEndRecordSize && tail != kEndRecordSize + kZip64LocatorSize + kZip64EndRecordSize) return Malformed();
  directory.size = end - directory.offset;
  if (!NeedsZip64EndRecords(directory)) return platform::Status::Ok();
  // The new records are never shorter than those they replace, so they
  // overwrite all of them and the file needs no cut.
  const std::string records = EndRecordsWithZip64(directory);
  if (!archive.Seek(static_cast<int64_t>(end), platform::SeekOrigin::Begin) ||
      !archive.Write(records.data(), records.size())) {
    return archive.failure();
  }
  return platform::Status::Ok();
}

}  // namespace

bool NeedsZip64EndRecords(const WrittenDirectory& directory) {
  return directory.entries >= kCountLimit || directory.offset >= kFieldLimit || directory.size >= kFieldLimit;
}

std::string EndRecordsWithZip64(const WrittenDirectory& directory) {
  std::string records;
  records.reserve(kZip64EndRecordSize + kZip64LocatorSize + kEndRecordSize);
  AppendLittleEndian(records, kZip64EndRecordSignature, 4);
  AppendLittleEndian(records, kZip64EndRecordSize - 12, 8);  // the record's size after this field
  AppendLittleEndian(records, kZip64MadeBy, 2);
  AppendLittleEndian(records, kZip64Needed, 2);
  AppendLittleEndian(records, 0, 4);                  // this disk
  AppendLittleEndian(records, 0, 4);                  // the disk where the directory starts
  AppendLittleEndian(records, directory.entries, 8);  // on this disk
  AppendLittleEndian(records, directory.entries, 8);  // in all
  AppendLittleEndian(records, directory.size, 8);
  AppendLittleEndian(records, directory.offset, 8);

  AppendLittleEndian(records, kZip64LocatorSignature, 4);
  AppendLittleEndian(records, 0, 4);  // the disk of the Zip64 end record
  AppendLittleEndian(records, directory.offset + directory.size, 8);
  AppendLittleEndian(records, 1, 4);  // disks in all

  AppendLittleEndian(records, kEndRecordSignature, 4);
  AppendLittleEndian(records, 0, 2);  // this disk
  AppendLittleEndian(records, 0, 2);  // the disk where the directory starts
  AppendLittleEndian(records, Saturated(directory.entries, kCountLimit), 2);
  AppendLittleEndian(records, Saturated(directory.entries, kCountLimit), 2);
  AppendLittleEndian(records, Saturated(directory.size, kFieldLimit), 4);
  AppendLittleEndian(records, Saturated(directory.offset, kFieldLimit), 4);
  AppendLittleEndian(records, 0, 2);  // no comment
  return records;
}

platform::Status CompleteEndRecords(platform::File& archive, uint64_t entries) {
  platform::Status examined;
  const int64_t fileSize = archive.Size(&examined);
  if (fileSize < 0) return examined;
  // Below 4 GiB the directory's size and offset fit their fields; with
  // fewer entries than 0xFFFF so do the counts, and nothing is read.
  if (entries < kCountLimit && static_cast<uint64_t>(fileSize) < kFieldLimit) return platform::Status::Ok();
  // A stream takes its file to be at offset 0, as a file just opened is.
  if (platform::Status sought = archive.Seek(0, platform::SeekOrigin::Begin); !sought.ok()) return sought;
  BufferedArchiveStream stream(std::move(archive));
  platform::Status completed = CompleteThrough(stream, static_cast<uint64_t>(fileSize), entries);
  // The flush of what was written comes last, and its failure first.
  if (!stream.HandOver(archive)) return stream.failure();
  return completed;
}

}  // namespace velazip
