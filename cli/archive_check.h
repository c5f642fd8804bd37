// What `velazip test` does to each entry, and how `velazip cat` and `list`
// read an entry's data: through the library's container layer, decoded as
// unpacking would decode it (inflate and CRC-32 for plain entries; the LZMA2
// stream, bounded by the size text, and the stored bytes' CRC-32 for packed
// ones, by the rules the library's own packed reading follows). An entry
// passes exactly when unpacking it would get as far as writing it whole: an
// entry whose bytes overlap another's does not. A packed entry whole by its
// CRC-32 passes with a notice when its stream was cut when it was packed or
// its size text states another size, as unpacking warns of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "container/zip_reader.h"

namespace velazip_cli {

class Console;

struct EntryCheck {
  std::string name;     // as stored
  std::string problem;  // empty when the entry is whole; else what is wrong, in plain words
  // The problem is not damage: the entry is encrypted or of a compression
  // method velazip does not read, and was not checked.
  bool refused = false;
  std::string notice{};  // for a whole entry: what unpacking warns of, in plain words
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

// Takes a piece of an entry's decoded data; false stops the reading (a
// write that failed, a piece beyond what the reader wants).
using DataSink = std::function<bool(const std::uint8_t* data, std::size_t size)>;

struct DataReading {
  std::string problem;   // as EntryCheck's
  bool refused = false;  // as EntryCheck's: nothing was read
  bool stopped = false;  // the sink stopped the reading: no verdict on the data
  std::string notice{};  // as EntryCheck's
};

// Reads the data of the archive's current entry to its end, giving the
// decoded bytes to sink in order, and checks them. The bytes reach the sink
// before the CRC-32 that covers them is checked at the end. `packed`: the
// entry is a packed archive's file entry.
DataReading ReadEntryData(velazip::ZipArchiveReader& archive, const velazip::ZipEntryInfo& info, bool packed,
                          const DataSink& sink);

// The most window an entry's decoder may hold, by the library's own rule:
// raised by VELAZIP_MEMORY_MIB as it is for unpacking.
std::uint64_t DecoderWindowLimitSetting();

// The archive as a full path, or nothing after the message (the archive is
// not there, or not a file).
std::optional<std::string> ExistingArchive(const std::string& archive, Console& console);

}  // namespace velazip_cli
