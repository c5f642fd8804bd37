/*
 * Lists an archive through the library's own reader, copying each entry's information and bytes
 * into memory so that a test can search them after the reader is gone.
 */
#include "support/archive_contents.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velazip::testing {

std::vector<ArchivedEntry> ReadArchive(const fs::path& archive) {
  std::vector<ArchivedEntry> entries;
  ZipArchiveReader reader;
  if (!reader.Open(U16(archive))) return entries;
  for (ZipStatus step = reader.GoToFirstEntry(); step == ZipStatus::Ok; step = reader.GoToNextEntry()) {
    ArchivedEntry entry;
    reader.CurrentEntryInfo(entry.info);
    // An entry that cannot be opened is still listed, with empty data.
    if (reader.OpenCurrentEntry() == ZipStatus::Ok) {
      char buffer[65536];
      size_t n = 0;
      while (reader.ReadCurrentEntry(buffer, sizeof buffer, n) == ZipStatus::Ok && n > 0) entry.data.append(buffer, n);
      EXPECT_EQ(reader.CloseCurrentEntry(), ZipStatus::Ok) << entry.info.name;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<std::string> Names(const std::vector<ArchivedEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.info.name);
  std::sort(names.begin(), names.end());
  return names;
}

// The pointer leads into entries, so it lasts only while that vector lives unchanged. Of duplicate
// names the first in archive order wins.
const ArchivedEntry* Find(const std::vector<ArchivedEntry>& entries, const std::string& name) {
  for (const auto& e : entries) {
    if (e.info.name == name) return &e;
  }
  return nullptr;
}

}  // namespace velazip::testing
