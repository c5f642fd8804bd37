/*
 * Turns the raw name bytes of a ZIP entry into UTF-16 and answers questions about the result:
 * whether it marks a folder, whether it is absolute, and which path components it comes to. The
 * high byte of versionMadeBy, the host system, steers both the decoding and the reading of
 * backslashes and attributes. The functions share no state, and resolving a name does not check
 * whether it is absolute, so a caller needs both checks.
 */
#include "container/entry_names.h"

#include "platform/text.h"

namespace velazip {
namespace {

// The upper half of code page 437; the lower half is ASCII.
constexpr char16_t kCodePage437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

bool IsDosFamilyHost(uint32_t versionMadeBy) {
  switch (versionMadeBy >> 8) {
    case 0:   // MS-DOS and every FAT file system
    case 6:   // OS/2 HPFS
    case 11:  // NTFS
    case 14:  // VFAT
      return true;
    default: return false;
  }
}

}  // namespace

bool BackslashSeparatesFolders(uint32_t versionMadeBy) { return IsDosFamilyHost(versionMadeBy); }

std::u16string DecodeCodePage437(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // Byte 0x81 takes index 1 of the table and becomes U+00FC; the unsigned cast above keeps the
    // index from going negative.
    text.push_back(byte < 0x80 ? static_cast<char16_t>(byte) : kCodePage437High[byte - 0x80]);
  }
  return text;
}

std::u16string DecodeEntryName(std::string_view stored, uint32_t versionMadeBy) {
  // The name ends at its first NUL; without one, find gives npos and substr keeps it whole.
  const std::string_view name = stored.substr(0, stored.find('\0'));
  // UTF-8 is tried before the host is looked at, so code page 437 bytes that happen to form valid
  // UTF-8 are read as UTF-8.
  if (platform::IsValidUtf8(name)) return platform::Utf8ToUtf16(name);
  if (IsDosFamilyHost(versionMadeBy)) return DecodeCodePage437(name);
  return platform::FileNameToUtf16(name);
}

bool IsDosFolderEntry(uint32_t versionMadeBy, uint32_t externalAttributes, uint64_t uncompressedSize) {
  // Hosts whose external attributes are MS-DOS attributes: MS-DOS, OS/2,
  // Windows NTFS and VFAT.
  const uint32_t host = (versionMadeBy >> 8) & 0xFF;
  const bool dosAttributes = host == 0 || host == 6 || host == 11 || host == 14;
  constexpr uint32_t kFolderAttribute = 0x10;
  // An entry with the folder attribute but a size above zero counts as a file.
  return dosAttributes && (externalAttributes & kFolderAttribute) != 0 && uncompressedSize == 0;
}

// A letter and colon suffice: "C:x" is absolute even without a slash after the colon.
bool IsAbsoluteEntryName(const std::u16string& name) {
  const auto isAsciiLetter = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
  return (!name.empty() && (name.front() == u'/' || name.front() == u'\\')) ||
         (name.size() >= 2 && isAsciiLetter(name[0]) && name[1] == u':');
}

// Appends to what components already holds, so ".." can also remove the caller's own entries.
// "a/../b" adds just "b"; "a/../../b" fails on an empty list, which is then left as changed so
// far. Only '/' separates here.
bool ResolveEntryComponents(const std::u16string& name, std::vector<std::u16string>& components) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find(u'/', start);
    if (end == std::u16string::npos) end = name.size();
    const std::u16string part = name.substr(start, end - start);
    if (part == u"..") {
      if (components.empty()) return false;
      components.pop_back();
    } else if (!part.empty() && part != u".") {
      components.push_back(part);
    }
    start = end + 1;
  }
  return true;
}

}  // namespace velazip
