// Builds small zip archives entry by entry with arbitrary names and methods,
// and patches their header fields, to make the broken and hostile archives
// that extraction must refuse.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace velazip::testing {

// Appends value as a little-endian field of width bytes.
void PutLe(std::string& bytes, uint64_t value, size_t width);
uint32_t CrcOf(const std::string& data);
// A raw deflate stream (no zlib wrapper) of data at the level given; tests
// that check exact bytes name the level they were written for.
std::string RawDeflate(const std::string& data, int level = 6);

struct BuiltEntry {
  BuiltEntry(std::string entryName, std::string entryData, int entryMethod = 8, std::string entryLocalExtra = {},
             uint32_t entryAttributes = 0x20)
      : name(std::move(entryName)),
        data(std::move(entryData)),
        method(entryMethod),
        localExtra(std::move(entryLocalExtra)),
        attributes(entryAttributes) {}
  std::string name;
  std::string data;
  int method;              // 0 stored, 8 deflated
  std::string localExtra;  // local extra field only
  uint32_t attributes;
};

// Writes the entries with the library's own zip writer; true on success.
bool BuildArchive(const fs::path& archive, const std::vector<BuiltEntry>& entries);

// Offsets of each entry's local header and central directory header.
struct HeaderOffsets {
  size_t local;
  size_t central;
};
std::vector<HeaderOffsets> FindHeaders(const std::string& archiveBytes);

// Overwrites a little-endian field of entry i in both headers: localOffset
// and centralOffset are the field's offsets within each header.
void PatchField(std::string& bytes, const HeaderOffsets& headers, size_t localOffset, size_t centralOffset,
                uint32_t value, size_t width);

// Common fields: general-purpose flags, method and CRC-32.
void PatchFlags(std::string& bytes, const HeaderOffsets& headers, uint16_t flags);
void PatchMethod(std::string& bytes, const HeaderOffsets& headers, uint16_t method);
void PatchCrc(std::string& bytes, const HeaderOffsets& headers, uint32_t crc);
// "Version made by" lives in the central header only: host in the upper byte.
void PatchVersionMadeBy(std::string& bytes, const HeaderOffsets& headers, uint16_t versionMadeBy);
// Where the entry's data begins.
size_t DataOffset(const std::string& bytes, const HeaderOffsets& headers);

}  // namespace velazip::testing
