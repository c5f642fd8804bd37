#include "extract/entry_modes.h"

#include "container/entry_names.h"

namespace velazip {
namespace {

constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kTypeFile = 0100000;
constexpr uint32_t kTypeFolder = 0040000;
constexpr uint32_t kTypeLink = 0120000;

uint32_t StoredMode(const ZipEntryInfo& entry) { return entry.externalAttributes >> 16; }

}  // namespace

ModeKind EntryModeKind(const ZipEntryInfo& entry) {
  const uint32_t host = (entry.versionMadeBy >> 8) & 0xFF;
  if (host != kHostUnix && host != kHostOsX) return ModeKind::None;
  switch (StoredMode(entry) & kTypeMask) {
    case kTypeFile: return ModeKind::File;
    case kTypeFolder: return ModeKind::Folder;
    case kTypeLink: return ModeKind::Link;
    default: return ModeKind::None;
  }
}

uint32_t PermissionsToApply(const ZipEntryInfo& entry, uint32_t umask) { return StoredMode(entry) & 0777 & ~umask; }

}  // namespace velazip
