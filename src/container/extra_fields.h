// The tagged blocks of an extra field (a 16-bit tag and a 16-bit length
// before each block's body), and the blocks that carry an entry's times.
//
// No CRC covers an extra field, so a block that does not hold what its tag
// promises (too short for the time its flags announce, longer than the
// field, a time beyond the calendar) is read as absent: the entry's MS-DOS
// date then stands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "container/little_endian.h"

namespace velazip {

inline constexpr uint16_t kExtendedTimestampTag = 0x5455;  // "UT": Unix times in seconds, UTC
inline constexpr uint16_t kNtfsTimesTag = 0x000A;          // Windows file times
inline constexpr uint16_t kUnixTimesTag = 0x5855;          // "UX": access and modification times, UTC
inline constexpr uint16_t kUnicodePathTag = 0x7075;        // "up": the name in UTF-8

// Calls visit(tag, body) for each block of an extra field until it returns
// true; true when one did. The walk ends at a block whose length runs past
// the field's end.
template <typename Visit>
bool FindExtraBlock(std::string_view field, Visit visit) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(field.data());
  size_t at = 0;
  while (at + 4 <= field.size()) {
    const auto tag = static_cast<uint16_t>(ReadLittleEndian(bytes + at, 2));
    const auto length = static_cast<size_t>(ReadLittleEndian(bytes + at + 2, 2));
    if (at + 4 + length > field.size()) return false;
    if (visit(tag, field.substr(at + 4, length))) return true;
    at += 4 + length;
  }
  return false;
}

// The extended-timestamp block carrying only the modification time, in the
// form a central header gives it (and a local header may): flags bit 0 and
// the time as 32-bit seconds since 1970. Empty for a time the 32 bits cannot
// hold, whose entry then keeps its MS-DOS date alone.
std::string ModificationTimeField(int64_t secondsSinceEpoch);

// The modification time, in seconds since 1970 UTC, that an entry's central
// extra field gives: its extended-timestamp block when one holds the time,
// else its NTFS block's, else its Unix block's. dosDateTime tells the era of a 32-bit time whose
// top bit is set (before 1970, or after 2038 from a writer that counts
// without sign). Nothing when neither block holds a time in good form.
std::optional<int64_t> ModificationTimeOfExtraField(std::string_view centralExtraField, uint32_t dosDateTime);

// The Unicode Path block's name, when the field holds one (version 1) whose
// CRC-32 is that of the stored name: a block written for another name (the
// entry renamed by a tool that knew nothing of the block) is not the name.
std::optional<std::string> UnicodePathOfExtraField(std::string_view extraField, std::string_view storedName);

}  // namespace velazip
