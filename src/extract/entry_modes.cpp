/*
 * Reads an entry's Unix mode in two independent steps; PermissionsToApply does not check the host,
 * so EntryModeKind must be asked first.
 */
#include "extract/entry_modes.h"

#include "container/entry_names.h"

namespace velazip {
namespace {

uint32_t StoredMode(const ZipEntryInfo& entry) { return entry.externalAttributes >> 16; }

}  // namespace

ModeKind EntryModeKind(const ZipEntryInfo& entry) {
  // The high byte names the host: 0x0314 gives 3.
  const uint32_t host = (entry.versionMadeBy >> 8) & 0xFF;
  if (host != kHostUnix && host != kHostOsX) return ModeKind::None;
  switch (StoredMode(entry) & kModeTypeMask) {
    case kModeFile: return ModeKind::File;
    case kModeFolder: return ModeKind::Folder;
    case kModeLink: return ModeKind::Link;
    default: return ModeKind::None;
  }
}

// Stored bits 04775 under umask 022 give 0755.
uint32_t PermissionsToApply(const ZipEntryInfo& entry, uint32_t umask) { return StoredMode(entry) & 0777 & ~umask; }

}  // namespace velazip
