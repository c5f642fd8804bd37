#include "support/archive_contents.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velazip::testing {

std::vector<ArchivedEntry> ReadArchive(const fs::path& archive) {
  std::vector<ArchivedEntry> entries;
  ZipArchiveReader reader;
  if (!reader.Open(U16(archive))) return entries;
  for (int step = reader.GoToFirstEntry(); step == UNZ_OK; step = reader.GoToNextEntry()) {
    ArchivedEntry entry;
    reader.CurrentEntryInfo(entry.info);
    if (reader.OpenCurrentEntry() == UNZ_OK) {
      char buffer[65536];
      int n;
      while ((n = reader.ReadCurrentEntry(buffer, sizeof buffer)) > 0) entry.data.append(buffer, static_cast<size_t>(n));
      EXPECT_EQ(reader.CloseCurrentEntry(), UNZ_OK) << entry.info.name;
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

const ArchivedEntry* Find(const std::vector<ArchivedEntry>& entries, const std::string& name) {
  for (const auto& e : entries) {
    if (e.info.name == name) return &e;
  }
  return nullptr;
}

}  // namespace velazip::testing
