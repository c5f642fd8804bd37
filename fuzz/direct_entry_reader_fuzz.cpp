// The direct entry reader, which reads entries with Zip64 values beside
// minizip. Each input is written as an archive, and every central record
// signature found in it (the first few) is opened as an entry and read to its
// end in blocks whose size follows the record's offset, then closed. The
// Zip64 extra-field reading gets the input as an extra field of its own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "container/direct_entry_reader.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMostRecords = 4;
constexpr size_t kMostReads = 4096;  // blocks of one entry; deflate's ratio keeps real data far below
constexpr unsigned kBlockSizes[] = {1, 7, 512, 64u << 10};

void Fail(const char* what) {
  std::fprintf(stderr, "direct entry reader: %s\n", what);
  std::abort();
}

struct ArchiveFile {
  fs::path root;
  fs::path path;
  std::u16string pathText;

  ArchiveFile() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/velazip-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) Fail("no temporary folder");
    root = pattern;
    path = root / "archive.zip";
    pathText = path.u16string();
  }
  ~ArchiveFile() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

ArchiveFile& TheArchive() {
  static ArchiveFile archive;
  return archive;
}

void ReadEntry(const std::u16string& archive, uint64_t centralOffset) {
  velazip::DirectEntryReader reader;
  if (reader.Open(archive, centralOffset, velazip::EntryPlace{}) != velazip::ZipStatus::Ok) {
    if (reader.IsOpen()) Fail("open after a failed Open");
    return;
  }
  const unsigned block = kBlockSizes[centralOffset % std::size(kBlockSizes)];
  std::vector<unsigned char> buffer(block);
  for (size_t reads = 0; reads < kMostReads; ++reads) {
    size_t delivered = 0;
    if (reader.Read(buffer.data(), block, delivered) != velazip::ZipStatus::Ok) break;
    if (delivered > block) Fail("delivered more than the block holds");
    if (delivered == 0) break;
  }
  reader.Close();
  if (reader.IsOpen()) Fail("still open after Close");
}

// Saturated values take their place from the field; others stay as stated.
void ApplyExtraField(std::string_view field) {
  for (unsigned saturated = 0; saturated < 8; ++saturated) {
    const velazip::Zip64Values stated{(saturated & 1) ? velazip::kZip64Marker : 1u,
                                      (saturated & 2) ? velazip::kZip64Marker : 2u,
                                      (saturated & 4) ? velazip::kZip64Marker : 3u};
    const auto applied = velazip::ApplyZip64ExtraField(stated, field);
    if (!applied) continue;
    if ((!(saturated & 1) && applied->uncompressedSize != 1) || (!(saturated & 2) && applied->compressedSize != 2) ||
        (!(saturated & 4) && applied->localHeaderOffset != 3)) {
      Fail("a value that was not saturated changed");
    }
    if (saturated != 0 && !velazip::HasZip64ExtraField(field)) Fail("filled from a field without a Zip64 block");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ArchiveFile& archive = TheArchive();
  {
    std::ofstream out(archive.path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) Fail("cannot write the archive");
  }
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  size_t records = 0;
  for (size_t at = bytes.find("PK\x01\x02"); at != std::string_view::npos && records < kMostRecords;
       at = bytes.find("PK\x01\x02", at + 1), ++records) {
    ReadEntry(archive.pathText, at);
  }
  ReadEntry(archive.pathText, size);  // no record at all: at the end of the file
  ApplyExtraField(bytes);
  return 0;
}
