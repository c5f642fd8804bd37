// What the command learns of an archive through the reading layers before it
// hands the archive to the library: why it cannot be read, how many entries
// it holds, and the one folder all of its entries lie in.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "container/zip_directory.h"

namespace velazip_cli {

// Why the archive at path cannot be read as a zip archive, in the words of a
// message about `shown` (the name the user gave) that cannot be `verb`ed:
// "cannot open the archive x.zip: Permission denied" when the file cannot be
// opened, else "cannot list x.zip: it is not a zip archive, or its end
// records are damaged".
std::string UnreadableArchiveMessage(const std::string& path, const std::string& shown, const std::string& verb);

struct ArchiveSurvey {
  // The entries the archive holds: its central records, or the end record's
  // count when that is larger (a central directory cut short).
  std::uint64_t entries = 0;
  // The central records read before the first that cannot be read.
  std::uint64_t readableRecords = 0;
  // The central directory cannot be read to its end, or its end record
  // counts other than the records it holds.
  bool directoryDamaged = false;
  // The first component every entry's name resolves to, as the library
  // reads the name, when one folder holds them all ("docs" for docs/,
  // docs/a.txt, docs/sub/b.txt); none when an entry lies outside it or is it
  // as a file.
  std::optional<std::u16string> sharedFolder;
  // Some entry is a symbolic link, as Unix zip tools store one.
  bool hasLinks = false;
};

// The survey of the archive's table, read once by the caller.
ArchiveSurvey SurveyArchive(const velazip::ZipDirectory& directory);

// The bytes the archive's entries unpack to, as `list` gives them (a packed
// file entry's size text); packed: the archive is a packed one. Reads each
// packed entry's local header.
std::uint64_t ExpectedBytes(const std::shared_ptr<const velazip::ZipDirectory>& directory, bool packed);

}  // namespace velazip_cli
