// Which of the library's two modes wrote an archive, told from its entries
// without unpacking anything, so that a host can choose the mode to unpack
// it with (or refuse a mode that would unpack it wrongly) before anything is
// written.
//
// A packed file entry is stored (method 0) and its data begins as an LZMA2
// stream does: a dictionary property byte (0 to 40), then a first chunk that
// resets the dictionary (control byte 0x01 or 0xE0 to 0xFF) with a header
// that fits the stored bytes, or at once the end byte 0x00 of an empty file.
// The size text of the local extra field is not looked at: no checksum
// covers it, and a damaged one must not turn a packed archive into a plain
// one (unpacking then tells the entry's damage). An archive is packed when
// it has file entries and every one of them looks so, plain when none does,
// and mixed otherwise. Folder entries (names ending in '/' or '\') are made
// and unpacked alike in both modes and do not count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velazip {

enum class ArchiveKind {
  Empty,        // a zip archive without entries
  FoldersOnly,  // folder entries only: either mode unpacks it the same way
  Plain,        // an ordinary zip archive
  Packed,       // every file entry is a packed entry
  Mixed,        // packed entries and others: neither mode unpacks it all
  Unreadable,   // not a zip archive, or not one entry of it can be read
};

// Reads the central directory and the first bytes of each stored file
// entry. An entry that cannot be read ends the look, as it would end an
// extraction, and the entries before it decide.
ArchiveKind DetectArchiveKind(const std::u16string& path);

// True when data, the first bytes of a stored entry of storedSize bytes,
// begin as a packed entry's LZMA2 stream does (kPackedDataLookBytes of them
// are enough).
inline constexpr size_t kPackedDataLookBytes = 7;
bool LooksLikePackedData(const unsigned char* data, size_t size, uint64_t storedSize);

}  // namespace velazip
