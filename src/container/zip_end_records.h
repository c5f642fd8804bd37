// The records that end an archive after its central directory.
//
// minizip writes the classic end record, whose counts are 16-bit and whose
// size and offset are 32-bit, and adds a Zip64 end record and its locator
// only when the directory begins at 4 GiB or later. With 65,535 entries or
// more it leaves both counts at 0xFFFF and nothing that says how many there
// are, so that zip tools refuse the archive. CompleteEndRecords finishes
// what minizip wrote the way zip and 7-Zip end such an archive.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"
#include "platform/status.h"

namespace velazip {

// Where the directory of an archive just written lies, and how many entries
// it holds.
struct WrittenDirectory {
  uint64_t entries = 0;
  uint64_t offset = 0;  // from the start of the file
  uint64_t size = 0;    // in bytes
};

// Whether a field of the classic end record cannot hold its value. A count
// of exactly 0xFFFF counts too: readers take 0xFFFF as "see the Zip64 end
// record", as they take 0xFFFFFFFF in the 32-bit fields.
bool NeedsZip64EndRecords(const WrittenDirectory& directory);

// The Zip64 end record, its locator and the classic end record, for the
// place right after the directory. Each classic field holds its value where
// it fits and its all-ones form where it does not.
std::string EndRecordsWithZip64(const WrittenDirectory& directory);

// Gives the archive that minizip has just closed (the whole file, open for
// reading and writing) the Zip64 end records when its directory needs them;
// an archive that needs none is left exactly as minizip wrote it. entries is
// the number of entries minizip counted. False when the file could not be
// read or written, or does not end as minizip ends an archive.
platform::Status CompleteEndRecords(platform::File& archive, uint64_t entries);

}  // namespace velazip
