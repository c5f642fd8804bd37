// What `velazip test` does to each entry: reads its data to the end through
// the library's container layer and decodes it as unpacking would (inflate
// and CRC-32 for plain entries; the LZMA2 stream, bounded by the size text,
// and the stored bytes' CRC-32 for packed ones), writing nothing. An entry
// passes exactly when unpacking it would get as far as writing it whole: an
// entry whose bytes overlap another's, or a packed entry whose size text is
// not the size its stream decodes to, does not.
#pragma once

#include <functional>
#include <string>

namespace velazip_cli {

struct EntryCheck {
  std::string name;     // as stored
  std::string problem;  // empty when the entry is whole; else what is wrong, in plain words
  // The problem is not damage: the entry is encrypted or of a compression
  // method velazip does not read.
  bool refused = false;
};

enum class CheckEnd {
  Complete,    // every entry of the central directory was checked
  Unreadable,  // not a zip archive that can be opened
  Cut,         // the central directory could not be read to its end
  Miscounted,  // every entry was checked, but the end record counts other than the directory holds
  Mixed,       // every entry was checked, but packed entries stand beside plain ones
};

// Calls onEntry for each entry, in the archive's order.
CheckEnd CheckArchive(const std::string& archivePath, const std::function<void(const EntryCheck&)>& onEntry);

}  // namespace velazip_cli
