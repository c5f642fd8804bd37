// Reads back what an archive holds, entry by entry, through the library's own
// reader, for tests that check what a writer put where.
#pragma once

#include <string>
#include <vector>

#include "container/zip_reader.h"
#include "support/test_support.h"

namespace velazip::testing {

struct ArchivedEntry {
  ZipEntryInfo info;
  std::string data;  // the stored bytes, as the archive holds them
};

// Every entry in archive order; empty when the archive cannot be opened.
// Each entry's CRC-32 is checked as it is closed.
std::vector<ArchivedEntry> ReadArchive(const fs::path& archive);
// The entry names, sorted.
std::vector<std::string> Names(const std::vector<ArchivedEntry>& entries);
// The entry of that name, or null.
const ArchivedEntry* Find(const std::vector<ArchivedEntry>& entries, const std::string& name);

}  // namespace velazip::testing
