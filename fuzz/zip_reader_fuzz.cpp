// The archive reader: each input is written as an archive and read as the
// library reads one, its end records and central directory into the table
// of entries, then the first few entries' data by their rows, in blocks whose
// size follows the entry's place, then closed. The entry rules' helpers get
// the input as an extra field of their own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "container/entry_data_reader.h"
#include "container/extra_fields.h"
#include "container/packed_entry.h"
#include "container/zip_directory.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMostEntries = 4;
constexpr size_t kMostReads = 4096;  // blocks of one entry; deflate's ratio keeps real data far below
constexpr unsigned kBlockSizes[] = {1, 7, 512, 64u << 10};

void Fail(const char* what) {
  std::fprintf(stderr, "zip reader: %s\n", what);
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

void ReadEntry(const std::shared_ptr<const velazip::ZipDirectory>& directory, const velazip::ZipEntryInfo& entry) {
  velazip::EntryDataReader reader;
  if (reader.Open(directory, entry) != velazip::ZipStatus::Ok) {
    if (reader.IsOpen()) Fail("open after a failed Open");
    return;
  }
  if (entry.overlaps) Fail("an overlapping entry opened");
  const unsigned block = kBlockSizes[entry.centralOffset % std::size(kBlockSizes)];
  std::vector<unsigned char> buffer(block);
  uint64_t total = 0;
  for (size_t reads = 0; reads < kMostReads; ++reads) {
    size_t delivered = 0;
    if (reader.Read(buffer.data(), block, delivered) != velazip::ZipStatus::Ok) break;
    if (delivered > block) Fail("delivered more than the block holds");
    total += delivered;
    if (total > entry.uncompressedSize) Fail("delivered more than the stated size");
    if (delivered == 0) break;
  }
  reader.Close();
  if (reader.IsOpen()) Fail("still open after Close");
}

void CheckTable(const velazip::ZipDirectory& directory) {
  const auto& entries = directory.entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].index != i) Fail("a row out of place");
    if (!entries[i].overlaps && entries[i].limit > directory.directoryOffset()) Fail("a room past the directory");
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
  std::string damage;
  const auto directory = velazip::ZipDirectory::Open(archive.pathText, damage);
  if (!directory && damage.empty()) Fail("an unreadable archive without a reason");
  if (directory) {
    CheckTable(*directory);
    if (directory->damageKind() != velazip::ZipDirectory::Damage::None && directory->damage().empty()) {
      Fail("damage without words");
    }
    for (size_t i = 0; i < directory->entries().size() && i < kMostEntries; ++i) {
      ReadEntry(directory, directory->entries()[i]);
    }
  }
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  velazip::IsSizeTextField(bytes);
  velazip::UnicodePathOfExtraField(bytes, "name");
  velazip::ModificationTimeOfExtraField(bytes, 0);
  return 0;
}
