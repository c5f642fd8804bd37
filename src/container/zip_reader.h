// A cursor over the archive's table of entries (zip_directory.h), with the
// current entry's data read through an EntryDataReader: the extraction
// driver and the command walk an archive with it in central directory order.
//
// The layers and threads: docs/design.md
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "container/entry_data_reader.h"
#include "container/zip_directory.h"
#include "container/zip_format.h"
#include "container/zip_status.h"

namespace velazip {

class ZipArchiveReader {
 public:
  ZipArchiveReader() = default;
  ZipArchiveReader(const ZipArchiveReader&) = delete;
  ZipArchiveReader& operator=(const ZipArchiveReader&) = delete;

  // Opens the archive and reads its records, positioned before its first
  // entry; false with damage() telling why when it cannot be read. faults,
  // when given, may refuse the open and are asked by every read.
  bool Open(const std::u16string& path, const platform::FileFaults* faults = nullptr);
  bool IsOpen() const { return directory_ != nullptr; }
  // Closes an open entry and the archive; false when none was open.
  bool Close();
  // Why the last Open failed: the records' damage; empty when the file
  // could not be opened (openFailure() tells why).
  const std::string& damage() const { return damage_; }
  const platform::Status& openFailure() const { return openFailure_; }
  const std::shared_ptr<const ZipDirectory>& directory() const { return directory_; }

  // True when the archive has entries, or a directory damaged before any
  // could be read.
  bool HasEntries() const {
    return directory_ && (!directory_->entries().empty() || directory_->damageKind() != ZipDirectory::Damage::None);
  }
  // The records' damage, read whole though they are (ZipDirectory::damage).
  bool CountDisagrees() const { return directory_ && directory_->damageKind() == ZipDirectory::Damage::Miscounted; }
  // Ok when positioned on that entry; EndOfEntries after the last one of a
  // directory read whole; BadArchive after the last one read of a damaged
  // directory; Failed when no archive is open.
  ZipStatus GoToFirstEntry();
  ZipStatus GoToNextEntry();
  // The current entry's row.
  const ZipEntryInfo& CurrentEntry() const { return directory_->entries()[current_]; }
  bool CurrentEntryInfo(ZipEntryInfo& info) const;
  // Where the current entry's central record begins: its key in the
  // prefetches' lists.
  uint64_t CurrentEntryOffset() const { return IsOnEntry() ? CurrentEntry().centralOffset : 0; }

  // The current entry's data: Ok; Overlapping when its bytes, local header
  // and extra field included, meet another entry's (that one's local extra
  // field included) or reach into the central directory; BadArchive when its local header cannot be read or
  // disagrees with the central record; Failed otherwise.
  ZipStatus OpenCurrentEntry();
  // The open entry's local extra field, whole (empty when it has none).
  ZipStatus ReadLocalExtraField(std::string& field);
  // True when the open entry carries a packed entry's signature: stored,
  // a size text as its local extra field, and a dictionary property byte
  // as its first stored byte (packed_entry.h).
  bool CurrentEntryIsPacked() const;
  // The most window an entry's decoder may hold, for the entries opened
  // from now on; and, after a read gave BadArchive, the window the open
  // entry asked for above it (0 when that was not why).
  void SetWindowLimit(uint64_t limit) { data_.SetWindowLimit(limit); }
  uint64_t windowLimit() const { return data_.windowLimit(); }
  uint64_t WindowRefused() const { return data_.windowRefused(); }
  // True when the open entry's local extra field is another writer's (whole
  // tagged blocks, no size text): it is no packed entry, whatever its data.
  bool CurrentEntryHasOtherExtraField() const;
  // Reads up to size bytes of the open entry's data: Ok with delivered bytes,
  // 0 of them at the end of the data; BadArchive when the data cannot be read
  // or decoded; Failed when no entry is open.
  ZipStatus ReadCurrentEntry(void* buffer, unsigned size, size_t& delivered);
  // CrcMismatch when all data was read and its CRC-32 or size does not
  // match; Failed when no entry is open; Ok otherwise.
  ZipStatus CloseCurrentEntry();
  // Reads what is left of the open entry's data, for SizeAloneDisagrees.
  void DrainCurrentEntry();
  // True when the bytes read from the open (or last closed) entry match its
  // stated CRC-32 but not its stated size.
  bool SizeAloneDisagrees(const ZipEntryInfo& entry) const;

 private:
  bool IsOnEntry() const { return directory_ && current_ < directory_->entries().size(); }

  // True when the entry laid out before the current one reaches into it
  // through its local extra field, which only its local header tells.
  bool MetByTheOneBefore();

  std::shared_ptr<const ZipDirectory> directory_;
  std::string damage_;
  platform::Status openFailure_;
  // The entry opened last and where its room ends: entries are mostly
  // opened in the order they lie, the one before then known already.
  size_t lastOpened_ = SIZE_MAX;
  uint64_t lastOpenedEnd_ = 0;
  size_t current_ = SIZE_MAX;
  EntryDataReader data_;
  // What was read of the entry opened last.
  uint64_t bytesRead_ = 0;
  uint32_t crcRead_ = 0;
};

}  // namespace velazip
