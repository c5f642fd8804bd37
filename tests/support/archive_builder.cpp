/*
 * Builds small zip archives through ZipArchiveWriter, then finds and overwrites header fields in
 * the archive's bytes held in a string. FindHeaders turns those bytes into offsets, which the
 * patch functions and DataOffset take. A patch writes in place and keeps the string's length, so
 * offsets found once stay right for later patches.
 */
#include "support/archive_builder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "container/zip_writer.h"

namespace velazip::testing {
namespace {

// Each byte passes through unsigned char, or one of 0x80 and above would spread its sign over the
// higher bits. The bytes 50 4B read as 0x4B50; width is at most 4.
uint32_t ReadLe(const std::string& bytes, size_t offset, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i)
    value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
  return value;
}

// Replaces bytes that exist already: offset + width must lie within the string, which does not
// grow.
void WriteLe(std::string& bytes, size_t offset, uint32_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

void PutLe(std::string& bytes, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint32_t CrcOf(const std::string& data) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Negative window bits ask zlib for a bare stream, the form a zip entry holds.
std::string RawDeflate(const std::string& data, int level) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound covers the worst case, so a single call with Z_FINISH ends the stream; the
  // surplus is cut off afterwards.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

bool BuildArchive(const fs::path& archive, const std::vector<BuiltEntry>& entries) {
  ZipArchiveWriter writer;
  std::u16string full;
  if (!OpenArchiveForWriting(writer, U16(archive), full)) return false;
  for (const auto& entry : entries) {
    EntryInfo info;
    // A fixed time keeps the headers the same whenever the test runs.
    info.time = {.year = 2020, .month = 5, .day = 1, .hour = 12, .minute = 0, .second = 0};
    info.externalAttributes = entry.attributes;
    if (writer.BeginEntry(EntryName::Utf8(entry.name), info, entry.localExtra, entry.method, entry.method == 8 ? 6 : 0,
                          entry.data.size()) != ZipStatus::Ok) {
      return false;
    }
    if (!entry.data.empty() &&
        writer.WriteData(entry.data.data(), static_cast<unsigned>(entry.data.size())) != ZipStatus::Ok) {
      return false;
    }
    if (writer.EndEntry() != ZipStatus::Ok) return false;
  }
  // The archive is put in place only once Close has succeeded.
  return writer.Close() && writer.PutInPlace();
}

// Starts from the end record, the last 22 bytes, so the string must hold at least that many. The
// record gives the entry count at 10 and the start of the central directory at 16.
std::vector<HeaderOffsets> FindHeaders(const std::string& bytes) {
  std::vector<HeaderOffsets> headers;
  const size_t end = bytes.size() - 22;  // no archive comment in these archives
  const size_t centralStart = ReadLe(bytes, end + 16, 4);
  const size_t count = ReadLe(bytes, end + 10, 2);
  size_t central = centralStart;
  for (size_t i = 0; i < count; ++i) {
    headers.push_back({ReadLe(bytes, central + 42, 4), central});
    // A central header is 46 bytes plus name, extra field and comment: a name of 5 bytes with
    // neither of the others moves on by 51.
    central += 46 + ReadLe(bytes, central + 28, 2) + ReadLe(bytes, central + 30, 2) + ReadLe(bytes, central + 32, 2);
  }
  return headers;
}

void PatchField(std::string& bytes, const HeaderOffsets& headers, size_t localOffset, size_t centralOffset,
                uint32_t value, size_t width) {
  WriteLe(bytes, headers.local + localOffset, value, width);
  WriteLe(bytes, headers.central + centralOffset, value, width);
}

// The central offset is 2 higher because "version made by" comes first there; the method and
// CRC-32 shift alike.
void PatchFlags(std::string& bytes, const HeaderOffsets& headers, uint16_t flags) {
  PatchField(bytes, headers, 6, 8, flags, 2);
}

void PatchMethod(std::string& bytes, const HeaderOffsets& headers, uint16_t method) {
  PatchField(bytes, headers, 8, 10, method, 2);
}

void PatchCrc(std::string& bytes, const HeaderOffsets& headers, uint32_t crc) {
  PatchField(bytes, headers, 14, 16, crc, 4);
}

void PatchVersionMadeBy(std::string& bytes, const HeaderOffsets& headers, uint16_t versionMadeBy) {
  WriteLe(bytes, headers.central + 4, versionMadeBy, 2);
}

// The lengths come from the local header, as its extra field may differ from the central one. A
// 5-byte name without extra field puts the data 35 bytes after the header's start.
size_t DataOffset(const std::string& bytes, const HeaderOffsets& headers) {
  return headers.local + 30 + ReadLe(bytes, headers.local + 26, 2) + ReadLe(bytes, headers.local + 28, 2);
}

}  // namespace velazip::testing
