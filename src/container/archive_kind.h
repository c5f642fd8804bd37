// Which of the library's two modes wrote an archive, told from its entries
// without unpacking anything, so that a host can choose the mode to unpack
// it with (or refuse a mode that would unpack it wrongly) before anything is
// written.
//
// A packed file entry is stored (method 0), its local extra field begins with
// a size text (decimal digits and a NUL) and its data begins with an LZMA2
// dictionary property byte (0 to 40). An archive is packed when it has file
// entries and every one of them is laid out so; one file entry of any other
// kind makes it plain. Folder entries (names ending in '/' or '\') are made
// and unpacked alike in both modes and do not count.
#pragma once

#include <string>

namespace velazip {

enum class ArchiveKind {
  Empty,        // a zip archive without entries
  FoldersOnly,  // folder entries only: either mode unpacks it the same way
  Plain,        // an ordinary zip archive
  Packed,       // every file entry is a packed entry
  Unreadable,   // not a zip archive, or not one entry of it can be read
};

// Reads the central directory and, of each file entry in turn, its local
// extra field and first data byte; stops at the first entry that is not
// packed. An entry that cannot be read ends the look, as it would end an
// extraction, and the entries before it decide.
ArchiveKind DetectArchiveKind(const std::u16string& path);

}  // namespace velazip
