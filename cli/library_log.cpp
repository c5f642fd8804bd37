#include "library_log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library_wordings.h"
#include "report/messages.h"
#include "text.h"
#include "velazip/log_format.h"
#include "velazip/velazip.h"

namespace velazip_cli {
namespace {

// The library's logger takes no context, so the receiver finds the console here.
Console* g_activeConsole = nullptr;

// Set when the library said it stopped because nothing more can be written.
bool g_writingStopped = false;
// How many LibraryErrorsUnshown live (the caller's thread alone logs).
int g_errorsUnshown = 0;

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

// The format to render: the library's own with --debug, else its plain wording.
const char16_t* WordingFor(const char16_t* format, bool debug) { return debug ? format : PlainWordingFor(format); }

void ReceiveLog(int32_t level, const char16_t* /*product*/, const char16_t* component, const char16_t* /*reserved1*/,
                const char16_t* /*reserved2*/, const char16_t* format, ...) {
  if (format != nullptr && std::u16string_view(format) == velazip::messages::kOutputStopped) g_writingStopped = true;
  if (g_activeConsole == nullptr) return;
  if (level < VELAZIP_LOG_WARNING && !g_activeConsole->policy().trace) return;
  if (level >= VELAZIP_LOG_ERROR && g_errorsUnshown > 0) return;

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

bool TakeWritingStopped() { return std::exchange(g_writingStopped, false); }
LibraryErrorsUnshown::LibraryErrorsUnshown() { ++g_errorsUnshown; }

LibraryErrorsUnshown::~LibraryErrorsUnshown() { --g_errorsUnshown; }

void RouteLibraryLogTo(Console& console) {
  g_activeConsole = &console;
  velazipSetLogger(&ReceiveLog, nullptr);
}

}  // namespace velazip_cli
