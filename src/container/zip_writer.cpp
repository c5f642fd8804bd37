#include "container/zip_writer.h"

#include <zip.h>

#include <cerrno>

#include "codec/block_deflater.h"
#include "container/archive_file_functions.h"
#include "container/extra_fields.h"
#include "container/zip_end_records.h"
#include "platform/filesystem.h"

namespace velazip {
namespace {

// Every entry keeps its Unix mode in the high 16 bits of the external
// attributes, which readers trust only from an entry made on Unix.
constexpr uLong kVersionMadeOnUnix = 0x0314;  // host Unix, version 2.0
constexpr uLong kFlagUtf8Names = 0x800;

// The reason of a minizip failure that no call of the file table explains.
platform::Status ReasonOfCode(int result) {
  switch (result) {
    case ZIP_PARAMERROR: return platform::Status::Failed(platform::Operation::Archive, EINVAL);
    case ZIP_INTERNALERROR: return platform::Status::Failed(platform::Operation::Memory, ENOMEM);
    default: return platform::Status::Failed(platform::Operation::Archive, EIO);
  }
}

zip_fileinfo ZipFileInfo(const EntryInfo& info) {
  zip_fileinfo zipInfo{};
  zipInfo.tmz_date.tm_year = info.time.year;
  zipInfo.tmz_date.tm_mon = info.time.month;
  zipInfo.tmz_date.tm_mday = info.time.day;
  zipInfo.tmz_date.tm_hour = info.time.hour;
  zipInfo.tmz_date.tm_min = info.time.minute;
  zipInfo.tmz_date.tm_sec = info.time.second;
  zipInfo.internal_fa = info.internalAttributes;
  zipInfo.external_fa = info.externalAttributes;
  return zipInfo;
}

// minizip adds its Zip64 block (at most 32 bytes) to the fields it is given;
// the whole must fit the 16-bit length.
constexpr size_t kLargestGivenExtraField = 0xFFFF - 32;

// The extra field given with the entry's time block after it, when both fit.
std::string WithTimeField(std::string_view given, const std::string& timeField) {
  std::string field(given);
  if (field.size() + timeField.size() <= kLargestGivenExtraField) field += timeField;
  return field;
}

const char* FieldOrNull(const std::string& field) { return field.empty() ? nullptr : field.data(); }

bool IsAscii(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

ZipArchiveWriter::~ZipArchiveWriter() { Close(); }

ZipStatus ZipArchiveWriter::Outcome(int result) {
  if (result == ZIP_OK) return ZipStatus::Ok;
  return ZipStatus::Failure(handOff_.failure.ok() ? ReasonOfCode(result) : handOff_.failure);
}

void ZipArchiveWriter::ForgetFailure() {
  if (!handOff_.failure.ok()) handOff_.failure = platform::Status::Ok();
}

platform::Status ZipArchiveWriter::NotOpen() const {
  return platform::Status::Failed(platform::Operation::Write, EBADF, replacement_.temporaryPath());
}

platform::Status ZipArchiveWriter::Create(const std::u16string& fullPath) {
  Close();
  replacement_.Abandon();
  entries_ = 0;
  platform::File temporary;
  platform::Status begun;
  platform::FileReplacement replacement = platform::FileReplacement::Begin(fullPath, temporary, &begun);
  if (!replacement.IsActive()) return begun;
  temporary.SetFaults(faults_);
  handOff_ = {&temporary, &finished_, {}};
  zlib_filefunc64_def functions = ArchiveFileFunctions(&handOff_);
  handle_ = zipOpen2_64(replacement.temporaryPath().c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
  handOff_.opened = nullptr;
  // minizip closes (and so hands over) a file it opened when it then fails;
  // the replacement then removes its temporary file.
  if (handle_ == nullptr) {
    finished_.Close();
    platform::Status failed = handOff_.failure.ok() ? ReasonOfCode(ZIP_ERRNO) : handOff_.failure;
    return std::move(failed).About(fullPath);
  }
  replacement_ = std::move(replacement);
  return platform::Status::Ok();
}

platform::Status ZipArchiveWriter::PutInPlace() {
  if (handle_ != nullptr) return platform::Status::Failed(platform::Operation::Rename, EBUSY);
  return replacement_.Commit();
}

void ZipArchiveWriter::Abandon() {
  Close();
  replacement_.Abandon();
}

ZipStatus ZipArchiveWriter::BeginEntry(const EntryName& name, const EntryInfo& info, std::string_view localExtraField,
                                       int method, int level, uint64_t expectedSize, std::string_view centralExtraField,
                                       bool raw) {
  if (handle_ == nullptr) return ZipStatus::Failure(NotOpen());
  ForgetFailure();
  const int zip64 = expectedSize >= kZip64Threshold ? 1 : 0;
  // Names outside ASCII are marked as UTF-8 (flag bit 11), so that other zip
  // tools do not read them in code page 437; ASCII names keep flag 0.
  const uLong flags = IsAscii(name.bytes) || name.localBytes ? 0 : kFlagUtf8Names;
  const uLong madeBy = kVersionMadeOnUnix;
  const zip_fileinfo zipInfo = ZipFileInfo(info);
  const std::string timeField = info.modifiedUtc ? ModificationTimeField(*info.modifiedUtc) : std::string();
  const std::string local =
      timeInLocalHeaders_ ? WithTimeField(localExtraField, timeField) : std::string(localExtraField);
  const std::string central = WithTimeField(centralExtraField, timeField);
  // minizip takes the two headers' extra fields apart: each is written as given.
  const int result = zipOpenNewFileInZip4_64(handle_, name.bytes.c_str(), &zipInfo, FieldOrNull(local),
                                             static_cast<uInt>(local.size()), FieldOrNull(central),
                                             static_cast<uInt>(central.size()), nullptr, method, level, raw ? 1 : 0,
                                             -MAX_WBITS, codec::kDeflateMemoryLevel, Z_DEFAULT_STRATEGY,
                                             /*password=*/nullptr, /*crcForCrypting=*/0, madeBy, flags, zip64);
  // minizip counts every entry it opened once that entry is closed, which
  // it always is: by EndEntry, or by zipClose.
  if (result == ZIP_OK) ++entries_;
  return Outcome(result);
}

ZipStatus ZipArchiveWriter::WriteData(const void* data, unsigned size) {
  if (handle_ == nullptr) return ZipStatus::Failure(NotOpen());
  ForgetFailure();
  return Outcome(zipWriteInFileInZip(handle_, data, size));
}

ZipStatus ZipArchiveWriter::EndEntry() {
  if (handle_ == nullptr) return ZipStatus::Failure(NotOpen());
  ForgetFailure();
  return Outcome(zipCloseFileInZip(handle_));
}

ZipStatus ZipArchiveWriter::EndRawEntry(uint64_t uncompressedSize, uint32_t crc) {
  if (handle_ == nullptr) return ZipStatus::Failure(NotOpen());
  ForgetFailure();
  return Outcome(zipCloseFileInZipRaw64(handle_, uncompressedSize, crc));
}

platform::Status ZipArchiveWriter::Close() {
  if (handle_ == nullptr) return platform::Status::Ok();
  ForgetFailure();
  const ZipStatus written = Outcome(zipClose(handle_, nullptr));
  handle_ = nullptr;
  // Flushed before it is put in place: a power loss after the rename must
  // not find a name over bytes that never reached the disk. The first
  // failure is the one told; the close after it only tidies up.
  platform::Status closed = written.reason();
  if (closed.ok()) closed = CompleteEndRecords(finished_, entries_);
  if (closed.ok()) closed = finished_.Flush();
  if (!closed.ok()) {
    finished_.Close();
    return closed;
  }
  return finished_.Close();
}

std::string UnicodePathExtraField(const std::string& name) {
  if (IsAscii(name) || name.size() > 0xFFFF - 5) return {};
  const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(name.data()), static_cast<uInt>(name.size()));
  const size_t dataSize = 5 + name.size();
  std::string field;
  const auto put16 = [&field](size_t value) {
    field.push_back(static_cast<char>(value & 0xFF));
    field.push_back(static_cast<char>((value >> 8) & 0xFF));
  };
  put16(0x7075);
  put16(dataSize);
  field.push_back(1);  // version of the block
  for (int shift = 0; shift < 32; shift += 8) field.push_back(static_cast<char>((crc >> shift) & 0xFF));
  field += name;
  return field;
}

platform::Status OpenArchiveForWriting(ZipArchiveWriter& writer, const std::u16string& path, std::u16string& fullPath) {
  writer.Close();
  if (path.empty()) return platform::Status::Failed(platform::Operation::Open, ENOENT);
  platform::Status status;
  std::u16string full = platform::FullPath(path, &status);
  if (full.empty()) return status;  // the current folder cannot be read
  if (!platform::FitsPathLimit(full)) return platform::Status::Failed(platform::Operation::Open, ENAMETOOLONG, full);
  status = writer.Create(full);
  if (!status.ok()) return status;
  fullPath.swap(full);
  return status;
}

}  // namespace velazip
