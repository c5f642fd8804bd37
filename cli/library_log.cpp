#include "library_log.h"

#include "text.h"

#include <velazip/log_format.h>
#include <velazip/velazip.h>

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

namespace velazip_cli {
namespace {

// The library's logger takes no context, so the receiver finds the console here.
Console *activeConsole = nullptr;

constexpr int32_t kErrorLevel = 50;
constexpr int32_t kWarningLevel = 40;
// Room for a message naming two paths of the longest length Linux allows.
constexpr std::size_t kMessageCapacity = 3 * 4096;

void receiveLog(int32_t level, const char16_t * /*product*/, const char16_t *component,
                const char16_t * /*reserved1*/, const char16_t * /*reserved2*/,
                const char16_t *format, ...) {
    if (activeConsole == nullptr) return;
    if (level < kWarningLevel && !activeConsole->policy().trace) return;

    std::vector<char> message(kMessageCapacity);
    va_list args;
    va_start(args, format);
    velazipFormatLog(message.data(), message.size(), format, args);
    va_end(args);

    std::string text = utf16ToUtf8(component);
    if (!text.empty()) text += ": ";
    text += message.data();
    // The library's formats sometimes end in a blank.
    while (!text.empty() && text.back() == ' ') text.pop_back();

    if (level >= kErrorLevel) activeConsole->error(text);
    else if (level >= kWarningLevel) activeConsole->warning(text);
    else activeConsole->trace(text);
}

}  // namespace

void routeLibraryLogTo(Console &console) {
    activeConsole = &console;
    velazipSetLogger(&receiveLog, nullptr);
}

}  // namespace velazip_cli
