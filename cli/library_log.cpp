#include "library_log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text.h"
#include "velazip/log_format.h"
#include "velazip/velazip.h"

namespace velazip_cli {
namespace {

// The library's logger takes no context, so the receiver finds the console here.
Console* g_activeConsole = nullptr;

// Staged paths and the user's, longest staged path first.
std::vector<std::pair<std::string, std::string>> g_pathAliases;

std::string WithUserPaths(std::string text) {
  for (const auto& [staged, user] : g_pathAliases) {
    for (std::size_t at = text.find(staged); at != std::string::npos; at = text.find(staged, at + user.size())) {
      text.replace(at, staged.size(), user);
    }
  }
  return text;
}

// Room for a message naming two paths of the longest length Linux allows.
constexpr std::size_t kMessageCapacity = 3 * 4096;

// The library's texts that speak in its own terms, said the way a person
// reads them. Each plain format takes the same arguments in the same order.
struct PlainWording {
  std::u16string_view library;
  const char16_t* plain;
};
constexpr PlainWording kPlainWordings[] = {
    {u"CRC-32 mismatch in entry: %s", u"cannot unpack %s: the archive's data is damaged (CRC-32 mismatch)"},
    {u"Failed to read the data of entry: %s", u"cannot unpack %s: the archive's data is damaged"},
    {u"Size mismatch in entry: %s", u"cannot unpack %s: the archive's data is damaged (size mismatch)"},
    {u"Entry has no LZMA2 data: %s", u"cannot unpack %s: the archive's entry holds no LZMA2 data"},
    {u"Invalid LZMA2 data in entry: %s", u"cannot unpack %s: the archive's entry holds invalid LZMA2 data"},
    {u"Failed to get extra local size for file %s", u"cannot unpack %s: the archive's entry has no size text"},
    {u"Entry states a size that cannot be decoded into memory: %s",
     u"cannot unpack %s: the archive's entry states a size that cannot be decoded"},
    {u"Failed to unzOpenCurrentFilePassword: %s", u"cannot unpack %s: the archive's local header is damaged"},
    {u"Failed to open archive: %s", u"cannot open the archive %s"},
    {u"Failed to get file count.", u"cannot read the archive's central directory"},
    {u"Failed to go to First File.", u"cannot read the archive's central directory"},
    {u"Failed to go to the next file.", u"the archive's central directory is damaged"},
    {u"Folder creation failed: %s", u"cannot create the folder %s"},
    {u"Failed to create destinationFolder '%s'.  %s", u"cannot create the folder %s: %s"},
    {u"Failed to CreateFilePath: %s. %s", u"cannot create the folders of %s: %s"},
    {u"Cannot open file '%s' for writing: %s", u"cannot open %s for writing: %s"},
    {u"Failed to write file: %s. %s", u"cannot write %s: %s"},
    {u"Cannot open file '%s' for reading: %s", u"cannot open %s for reading: %s"},
    {u"Failed to read file '%s': %s", u"cannot read %s: %s"},
    {u"Failed to compress file '%s': %s", u"cannot compress %s: %s"},
    {u"Failed to write file '%s' into the archive: %s", u"cannot write %s into the archive: %s"},
    {u"Cannot examine '%s': %s", u"cannot examine %s: %s"},
    {u"Cannot list folder '%s': %s", u"cannot list the folder %s: %s"},
    {u"Failed to write the archive '%s', which is left as it was: %s",
     u"cannot write the archive %s (left as it was): %s"},
    {u"Leaving out the archive being written: %s", u"leaving out %s: it is the archive being written"},
    {u"opening zip %s failed ", u"cannot create the archive %s"},
    {u"Failed to delete file: '%s' LastError:%d", u"cannot delete %s (error %d)"},
    {u"Error allocating memory while converting Native string to UTF8 string",
     u"out of memory while converting a name to UTF-8"},
    {u"Failed to convert WideCharToMultiByte. ErrorCode::%d", u"a name could not be converted to UTF-8 (error %d)"},
    {u"Error allocating memory while converting UTF8 string to Native string",
     u"out of memory while converting a name from UTF-8"},
    {u"Failed to convert MultiByteToWideChar. ErrorCode::%d", u"a name could not be converted from UTF-8 (error %d)"},
};

// The format to render: the library's own with --debug, else its plain wording.
const char16_t* WordingFor(const char16_t* format, bool debug) {
  if (debug || format == nullptr) return format;
  for (const PlainWording& wording : kPlainWordings) {
    if (wording.library == format) return wording.plain;
  }
  return format;
}

void ReceiveLog(int32_t level, const char16_t* /*product*/, const char16_t* component, const char16_t* /*reserved1*/,
                const char16_t* /*reserved2*/, const char16_t* format, ...) {
  if (g_activeConsole == nullptr) return;
  if (level < VELAZIP_LOG_WARNING && !g_activeConsole->policy().trace) return;

  const bool debug = g_activeConsole->policy().debug;
  std::vector<char> message(kMessageCapacity);
  va_list args;
  va_start(args, format);
  velazipFormatLog(message.data(), message.size(), WordingFor(format, debug), args);
  va_end(args);

  // The library's component names mean something to its developers only.
  std::string text = debug ? Utf16ToUtf8(component) : std::string();
  if (!text.empty()) text += ": ";
  text += WithUserPaths(message.data());
  // The library's formats sometimes end in a blank.
  while (!text.empty() && text.back() == ' ') text.pop_back();

  if (level >= VELAZIP_LOG_ERROR) {
    g_activeConsole->Error(text);
  } else if (level >= VELAZIP_LOG_WARNING) {
    g_activeConsole->Warning(text);
  } else {
    g_activeConsole->Trace(text);
  }
}

}  // namespace

LibraryPathAliases::LibraryPathAliases(std::vector<std::pair<std::string, std::string>> stagedToUser) {
  std::sort(stagedToUser.begin(), stagedToUser.end(),
            [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  g_pathAliases = std::move(stagedToUser);
}

LibraryPathAliases::~LibraryPathAliases() { g_pathAliases.clear(); }

void RouteLibraryLogTo(Console& console) {
  g_activeConsole = &console;
  velazipSetLogger(&ReceiveLog, nullptr);
}

}  // namespace velazip_cli
