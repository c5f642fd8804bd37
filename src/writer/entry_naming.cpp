/*
 * Turns source paths, and what a stat told of them, into the names and information that archive
 * entries carry. PlanEntry joins the two halves: the name goes through StoredEntryName, the time
 * and attributes through EntryFileInfoFor. It uses the caller's status if that holds attributes,
 * and otherwise stats the full path. A name that cannot be converted ends the plan before anything
 * is examined.
 */
#include "writer/entry_naming.h"

#include "container/packed_entry.h"
#include "platform/filesystem.h"
#include "platform/text.h"
#include "util/string_utils.h"

namespace velazip {
namespace {

constexpr int kFirstDosYear = 1980;
constexpr int kLastDosYear = 2107;

void StoreTime(EntryTime& date, const platform::LocalTime& time) {
  date.year = static_cast<uint32_t>(time.year);
  // An entry's months count from 0: December, 12 in LocalTime, is stored as 11.
  date.month = static_cast<uint32_t>(time.month - 1);
  date.day = static_cast<uint32_t>(time.day);
  date.hour = static_cast<uint32_t>(time.hour);
  date.minute = static_cast<uint32_t>(time.minute);
  date.second = static_cast<uint32_t>(time.second);
}

EntryInfo FileInfoFromStatus(const platform::FileStatus& status) {
  EntryInfo info;
  // Set before the early returns, so a file whose time cannot be converted still keeps its
  // attributes.
  info.externalAttributes = status.attributes;
  if (info.externalAttributes == platform::kInvalidAttributes) return info;
  const auto time = platform::ToLocalTime(status.lastWriteTime);
  if (!time) return info;
  info.modifiedUtc = status.lastWriteTime;
  if (time->year < kFirstDosYear) {
    StoreTime(info.time, platform::LocalTime{kFirstDosYear, 1, 1, 0, 0, 0});
  } else if (time->year > kLastDosYear) {
    // Zip dates count seconds in steps of two, so 58 is the last second they hold.
    StoreTime(info.time, platform::LocalTime{kLastDosYear, 12, 31, 23, 59, 58});
  } else {
    StoreTime(info.time, *time);
  }
  return info;
}

}  // namespace

std::u16string ResolvePath(const std::u16string& rootFolder, const std::u16string& path) {
  // The two are joined as they stand, so the root folder has to bring its own trailing separator:
  // "/src/" and "a.txt" give "/src/a.txt".
  return platform::IsFullPath(path) ? path : rootFolder + path;
}

bool SplitAtRootFolder(const std::u16string& rootFolder, const std::u16string& path, std::u16string& rest) {
  // A path shorter than the root folder compares unequal, so substr cannot start past its end. On
  // false, rest keeps its old value.
  if (path.compare(0, rootFolder.size(), rootFolder) != 0) return false;
  rest = path.substr(rootFolder.size());
  return true;
}

std::optional<EntryName> StoredEntryName(const std::u16string& name) {
  EntryName stored;
  if (platform::HoldsEscapedBytes(name)) {
    stored.bytes = platform::Utf16ToFileName(name);
    stored.localBytes = true;
  } else if (!WideToUtf8(name, stored.bytes)) {
    return std::nullopt;
  }
  return stored;
}

EntryInfo EntryFileInfoFor(const std::u16string& fullPath, const EntryName& name) {
  return EntryFileInfoFor(platform::GetStatus(fullPath).value_or(platform::FileStatus{}), name);
}

// Every entry is made on Unix (zip_writer.cpp), whatever its name: each keeps
// its mode.
EntryInfo EntryFileInfoFor(const platform::FileStatus& status, const EntryName& /*name*/) {
  EntryInfo info = FileInfoFromStatus(status);
  if (info.externalAttributes != platform::kInvalidAttributes) {
    // A regular file's mode 0100644 is 0x81A4 and lands as 0x81A40000, above the attribute bits
    // already there.
    info.externalAttributes |= status.unixMode << 16;
  }
  return info;
}

std::optional<FileEntryPlan> PlanEntry(const std::u16string& relativePath, bool isFolder,
                                       const platform::FileStatus& status, const std::u16string& fullPath) {
  auto name = StoredEntryName(relativePath);
  if (!name) return std::nullopt;
  if (isFolder) name->bytes = FolderEntryName(name->bytes);
  FileEntryPlan plan;
  plan.info = status.attributes != platform::kInvalidAttributes ? EntryFileInfoFor(status, *name)
                                                                : EntryFileInfoFor(fullPath, *name);
  plan.name = std::move(*name);
  return plan;
}

}  // namespace velazip
