// Which of the library's two modes wrote an archive, told from its entries
// by the packed entry's own signature (packed_entry.h: stored, a size text as
// the local extra field, a dictionary property byte as the first stored
// byte), so that a host can choose the mode to unpack it with before
// anything is written. Bytes that only look like an LZMA2 stream (a stored
// font, say) never make an entry packed, and damage inside a packed entry's
// stream does not make it plain. An archive is packed when it has file
// entries and every one of them carries the signature, plain when none does,
// and mixed otherwise. Folder entries are made and unpacked alike in both
// modes and do not count.
#pragma once

#include <cstdint>
#include <string>

#include "container/zip_directory.h"

namespace velazip {

enum class ArchiveKind {
  Empty,        // a zip archive without entries
  FoldersOnly,  // folder entries only: either mode unpacks it the same way
  Plain,        // an ordinary zip archive
  Packed,       // every file entry is a packed entry
  Mixed,        // packed entries and others: neither mode unpacks it all
  Unreadable,   // not a zip archive whose records can be read
};

// Whether the entry of the table carries the packed signature; reads its
// local header and first stored byte. sizeField, when given, receives its
// local extra field.
bool IsPackedEntry(const std::shared_ptr<const ZipDirectory>& directory, const ZipEntryInfo& entry,
                   std::string* sizeField = nullptr);

// Looks at every stored file entry of the table.
ArchiveKind KindOfArchive(const std::shared_ptr<const ZipDirectory>& directory);
// The same for the archive at path.
ArchiveKind DetectArchiveKind(const std::u16string& path);

}  // namespace velazip
