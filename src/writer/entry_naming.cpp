#include "writer/entry_naming.h"

#include "platform/filesystem.h"
#include "platform/text.h"
#include "util/string_utils.h"

namespace velazip {
namespace {

constexpr int kFirstDosYear = 1980;
constexpr int kLastDosYear = 2107;

void StoreTime(tm_zip& date, const platform::LocalTime& time) {
  date.tm_year = static_cast<uInt>(time.year);
  date.tm_mon = static_cast<uInt>(time.month - 1);
  date.tm_mday = static_cast<uInt>(time.day);
  date.tm_hour = static_cast<uInt>(time.hour);
  date.tm_min = static_cast<uInt>(time.minute);
  date.tm_sec = static_cast<uInt>(time.second);
}

}  // namespace

std::u16string ResolvePath(const std::u16string& rootFolder, const std::u16string& path) {
  return platform::IsFullPath(path) ? path : rootFolder + path;
}

bool SplitAtRootFolder(const std::u16string& rootFolder, const std::u16string& path, std::u16string& rest) {
  if (path.compare(0, rootFolder.size(), rootFolder) != 0) return false;
  rest = path.substr(rootFolder.size());
  return true;
}

bool FileEntryName(const std::u16string& rootFolder, const std::u16string& path, std::u16string& name) {
  if (path.starts_with(u"../")) return false;
  if (!platform::FitsPathLimit(ResolvePath(rootFolder, path))) return false;
  if (platform::IsFullPath(path)) return SplitAtRootFolder(rootFolder, path, name);
  name = path.starts_with(u"./") ? path.substr(2) : path;
  return true;
}

zip_fileinfo FillEntryFileInfo(const std::u16string& fullPath) {
  zip_fileinfo info{};
  info.external_fa = platform::GetAttributes(fullPath);
  if (info.external_fa == platform::kInvalidAttributes) return info;
  const auto time = platform::GetLastWriteTime(fullPath);
  if (!time) return info;
  if (time->year < kFirstDosYear) {
    StoreTime(info.tmz_date, platform::LocalTime{kFirstDosYear, 1, 1, 0, 0, 0});
  } else if (time->year > kLastDosYear) {
    StoreTime(info.tmz_date, platform::LocalTime{kLastDosYear, 12, 31, 23, 59, 58});
  } else {
    StoreTime(info.tmz_date, *time);
  }
  return info;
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

zip_fileinfo EntryFileInfoFor(const std::u16string& fullPath, const EntryName& name) {
  zip_fileinfo info = FillEntryFileInfo(fullPath);
  if (name.localBytes && info.external_fa != platform::kInvalidAttributes) {
    info.external_fa |= platform::GetUnixMode(fullPath) << 16;
  }
  return info;
}

}  // namespace velazip
