// What `velazip list` shows: the entries of an archive as the library's
// listing export (velazipListArchive) gives them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "container/archive_kind.h"

namespace velazip_cli {

struct ListedEntry {
  std::string name;  // the stored name, as bytes (UTF-8 when it is valid UTF-8)
  bool isFolder = false;
  bool isLink = false;
  // A link's target, read from its data; nothing, and why, when it cannot be.
  std::optional<std::string> linkTarget;
  std::string linkProblem;
  std::string mode;  // as ls shows it: "-rw-r--r--", "drwxr-xr-x"
  // A packed file entry's size is its size text (0 when unreadable); its
  // packed size is the stored size.
  std::uint64_t size = 0;
  std::uint64_t packedSize = 0;
  std::uint32_t dosDateTime = 0;
  std::optional<std::int64_t> modifiedUtc;  // the entry's time, when known
  std::uint32_t method = 0;                 // the zip compression method
  bool encrypted = false;
};

struct ArchiveListing {
  velazip::ArchiveKind kind = velazip::ArchiveKind::Unreadable;
  std::vector<ListedEntry> entries;
  // Set when the central directory could not be read to its end (the
  // entries are those read before that point), or when the end record
  // counts other than the records it holds.
  bool truncated = false;

  std::uint64_t TotalSize() const;
  std::uint64_t TotalPackedSize() const;
  std::uint64_t FileCount() const;
};

// Nothing when the file is not a zip archive whose records can be read (the
// library's reader reads them whole or not at all).
std::optional<ArchiveListing> ListArchive(const std::string& archivePath);

// The permission string of an entry, as ls shows it: from its Unix mode, or
// for an entry without one the folder's or file's usual one.
std::string ModeString(std::uint32_t unixMode, bool isFolder);

// The name of a zip compression method as `list` shows it ("deflate",
// "bzip2", ...; "method 77" for one without a name here).
std::string MethodName(std::uint32_t method);

// "2026-12-23 21:59" (seconds: "2026-12-23T21:59:58" when `iso` is set).
std::string FormatDosDateTime(std::uint32_t dosDateTime, bool iso);
// The entry's modification time in the same form, in local time: its UTC
// time when it carries one, else its MS-DOS date.
std::string FormatEntryTime(const ListedEntry& entry, bool iso);

}  // namespace velazip_cli
