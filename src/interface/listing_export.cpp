// velazipListArchive: the archive's table of entries (container/zip_directory.h)
// handed to the host one entry at a time, with what only the entry's data
// tells (a packed entry's size text, a link's target) read through the same
// entry data reader and packed decoding that unpacking uses.
#include <optional>
#include <string>
#include <vector>

#include "container/archive_kind.h"
#include "container/entry_data_reader.h"
#include "container/entry_names.h"
#include "container/packed_decoding.h"
#include "container/packed_entry.h"
#include "container/zip_directory.h"
#include "container/zip_format.h"
#include "extract/link_entries.h"
#include "platform/error.h"
#include "platform/filesystem.h"
#include "platform/text.h"
#include "report/logging.h"
#include "report/messages.h"
#include "velazip/velazip.h"

namespace velazip {
namespace {

constexpr int32_t kPlainMode = 0;
constexpr int32_t kPackedMode = 1;
// Room for the longest link target's text encoded (a packed entry's stored
// bytes hold a few more).
constexpr uint64_t kLinkDataLimit = kLongestLinkTarget + 64;
// Octal, as Unix writes modes: 0100000 marks a regular file, 0444 lets everyone read and no one
// write.
constexpr uint32_t kReadOnlyFileMode = 0100444;
constexpr uint32_t kAttributeReadOnly = 0x1;

// The relative path extraction would write the entry to; nothing when it
// refuses the name.
std::optional<std::u16string> ResolvedPath(const ZipEntryInfo& entry) {
  std::vector<std::u16string> components;
  if (entry.decodedName.empty() || IsAbsoluteEntryName(entry.decodedName) ||
      !ResolveEntryComponents(entry.decodedName, components)) {
    return std::nullopt;
  }
  // A name can resolve without leaving a component; an empty path would name no entry, so it
  // counts as refused.
  if (components.empty()) return std::nullopt;
  std::u16string path;
  for (const std::u16string& component : components) {
    // The separator goes before each component but the first: "a" and "b" give "a/b".
    if (!path.empty()) path.push_back(u'/');
    path += component;
  }
  return path;
}

// The entry's Unix mode, or 0 when the archive gives none. The high byte of versionMadeBy names
// the host system, and on a Unix host the upper 16 bits of the attributes hold the mode:
// 0x81A40000 gives 0x81A4, octal 0100644.
uint32_t UnixModeOf(const ZipEntryInfo& entry) {
  const uint32_t host = (entry.versionMadeBy >> 8) & 0xFF;
  const uint32_t mode = entry.externalAttributes >> 16;
  if ((host == kHostUnix || host == kHostOsX) && mode != 0) return mode;
  // Reached for other hosts and for a Unix mode of 0. Only a file gets a mode from the read-only
  // bit; folders and links stay at 0.
  if (entry.kind == EntryKind::File && (entry.externalAttributes & kAttributeReadOnly) != 0) return kReadOnlyFileMode;
  return 0;
}

// The entry's UTC time, or its MS-DOS date taken as local time; 0 for a date
// that names no day.
int64_t ModifiedOf(const ZipEntryInfo& entry) {
  if (entry.modifiedUtc) return *entry.modifiedUtc;
  // The date is in the upper half, the time in the lower, with seconds counted in twos. Date
  // 0x5921 is 44, 9, 1, so 1 September 2024; time 0x6C30 is 13, 33, 16, so 13:33:32.
  const uint32_t date = entry.dosDateTime >> 16;
  const uint32_t time = entry.dosDateTime & 0xFFFF;
  const platform::LocalTime local{static_cast<int>(1980 + (date >> 9)), static_cast<int>((date >> 5) & 0xF),
                                  static_cast<int>(date & 0x1F),        static_cast<int>(time >> 11),
                                  static_cast<int>((time >> 5) & 0x3F), static_cast<int>((time & 0x1F) * 2)};
  // Four bits can hold a month up to 15, but five bits hold no day above 31, so only day 0 needs a
  // test. A zero date has month 0 and ends here.
  if (local.month < 1 || local.month > 12 || local.day < 1) return 0;
  return platform::InstantOfLocalTime(local).value_or(0);
}

// A link's target: its data, decoded as unpacking decodes it and checked
// against its CRC-32; nothing when it cannot be read whole or is no target.
std::optional<std::string> LinkTarget(const std::shared_ptr<const ZipDirectory>& directory, const ZipEntryInfo& entry,
                                      bool packed) {
  if (entry.uncompressedSize > kLinkDataLimit || IsEncryptedEntry(entry) || !IsReadableMethod(entry.method)) {
    return std::nullopt;
  }
  EntryDataReader reader;
  if (reader.Open(directory, entry) != ZipStatus::Ok) return std::nullopt;
  std::string target;
  bool whole = false;
  if (packed) {
    DirectPackedSource source(reader);
    // Filled in by ReadPackedBound but not used: whatever the reason, the target is left out.
    PackedEnding failure = PackedEnding::BadSize;
    const auto bound = ReadPackedBound(source, entry.compressedSize, failure);
    uint64_t size = 0;
    // Without a bound nothing is decoded and whole stays false. The sink refuses more once the
    // text passes kLongestLinkTarget, so a stream that expands greatly is not gathered in memory.
    whole = bound && DecodePackedStream(
                         source, bound->capacity, bound->statedSize, {},
                         [&target](const uint8_t* data, size_t bytes) {
                           target.append(reinterpret_cast<const char*>(data), bytes);
                           return target.size() <= kLongestLinkTarget;
                         },
                         size) == PackedEnding::Decoded;
  } else {
    char block[1024];
    size_t read = 0;
    // A read of 0 bytes with Ok is the end and leaves whole true; a failed read leaves it false.
    while ((whole = reader.Read(block, sizeof block, read) == ZipStatus::Ok) && read > 0) {
      target.append(block, read);
    }
  }
  // Close comes first so that it runs whatever the reading came to. A NUL is refused because the
  // host gets the target as a pointer without a length, which would end there.
  if (reader.Close() != ZipStatus::Ok || !whole || target.empty() || target.size() > kLongestLinkTarget ||
      target.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return target;
}

int32_t ListArchive(const char16_t* archive, int32_t mode, VelazipEntryCallback callback, void* context) {
  if (archive == nullptr || callback == nullptr ||
      (mode != kPlainMode && mode != kPackedMode && mode != VELAZIP_MODE_DETECT)) {
    return 1;
  }
  const std::u16string path(archive);
  std::string damage;
  // The directory is shared with the readers opened on its entries, and its entries back the name
  // pointers handed to the host.
  const std::shared_ptr<const ZipDirectory> directory = ZipDirectory::Open(path, damage);
  if (!directory) {
    if (damage.empty() || damage == ZipDirectory::kNotZip) {
      LogMessage(LogRoute::Handler, kLevelError, messages::kArchiveListing, messages::kOpenArchiveFailed, path);
    } else {
      LogMessage(LogRoute::Handler, kLevelError, messages::kArchiveListing, messages::kArchiveDamaged, path,
                 platform::Utf8ToUtf16(damage));
    }
    return 1;
  }
  platform::TakeUpLocalTimeZone();
  for (const ZipEntryInfo& entry : directory->entries()) {
    std::string sizeField;
    // Asked in every mode, so the host learns of packed entries even in plain mode; sizeField then
    // serves the size below.
    const bool packed = IsPackedEntry(directory, entry, &sizeField);
    const std::optional<std::u16string> resolved = ResolvedPath(entry);
    std::optional<std::u16string> target;
    if (entry.kind == EntryKind::Link) {
      if (const auto bytes = LinkTarget(directory, entry, packed && mode != kPlainMode)) {
        target = platform::FileNameToUtf16(*bytes);
      }
    }
    // The path and target pointers lead into this iteration's locals, so they hold only until the
    // callback returns.
    VelazipEntry listed{};
    listed.index = static_cast<uint32_t>(entry.index);
    listed.nameBytes = entry.name.data();
    listed.nameLength = static_cast<uint32_t>(entry.name.size());
    listed.path = resolved ? resolved->c_str() : nullptr;
    listed.kind = entry.kind == EntryKind::Folder ? VELAZIP_ENTRY_FOLDER
                  : entry.kind == EntryKind::Link ? VELAZIP_ENTRY_LINK
                                                  : VELAZIP_ENTRY_FILE;
    listed.linkTarget = target ? target->c_str() : nullptr;
    listed.method = static_cast<uint16_t>(entry.method);
    listed.encrypted = IsEncryptedEntry(entry) ? 1 : 0;
    listed.packed = packed ? 1 : 0;
    listed.compressedSize = entry.compressedSize;
    // With an uncompressedSize of 1000 and a size text of 5000, plain mode lists 1000 and the
    // other modes 5000. A size text that does not parse lists 0.
    listed.size = packed && mode != kPlainMode ? ParseSizeExtraField(sizeField).value_or(0) : entry.uncompressedSize;
    listed.crc32 = entry.crc32;
    listed.modified = ModifiedOf(entry);
    listed.unixMode = UnixModeOf(entry);
    // A host that stops early gets success, and damage to the archive is then not reported.
    if (callback(context, &listed) != 0) return 0;
  }
  // A damaged archive can still open with entries: those are handed over first, and the call then
  // fails.
  if (!directory->damage().empty()) {
    LogMessage(LogRoute::Handler, kLevelError, messages::kArchiveListing, messages::kArchiveDamaged, path,
               platform::Utf8ToUtf16(directory->damage()));
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace velazip

extern "C" VELAZIP_API int32_t velazipListArchive(const char16_t* archive, int32_t mode, VelazipEntryCallback callback,
                                                  void* context) {
  // No exception may leave a C function. Entries already handed to the host stay handed over when
  // the call ends with 1.
  try {
    return velazip::ListArchive(archive, mode, callback, context);
  } catch (...) {
    return 1;
  }
}
