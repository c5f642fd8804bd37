// Where an archive's entry goes below the destination folder: its stored
// name decoded and its separators made '/', its components resolved without
// climbing above the destination, and the reasons an entry is refused before
// anything of it is made.
#pragma once

#include <string>
#include <vector>

#include "container/zip_reader.h"

namespace velazip {

struct EntryTarget {
  std::u16string name;                     // the entry name as reported, '/' separators
  std::u16string path;                     // where it is written
  std::u16string joined;                   // the destination and the name as stored, for refusals
  std::vector<std::u16string> components;  // of path below the destination
  bool isDirectory = false;
};

// Why an entry is not extracted at all.
enum class TargetRefusal {
  None,
  LeavesDestination,  // an absolute name, or ".." above the destination
  BadName,            // a file entry whose name resolves to nothing
  Encrypted,
  UnsupportedMethod,
  PathTooLong,
};

// Fills target for the entry below destination. On a refusal, name, joined
// and isDirectory are set (for the message) and the rest is left empty.
TargetRefusal PlanEntryTarget(const std::u16string& destination, const ZipEntryInfo& entry, EntryTarget& target);

// Why a file entry's data cannot be read (Encrypted, UnsupportedMethod), or
// None. Asked once the host has had the entry's phase 1 report, so that a
// host may skip such an entry as any other and the extraction goes on.
TargetRefusal DataRefusal(const ZipEntryInfo& entry);

}  // namespace velazip
