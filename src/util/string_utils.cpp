/*
 * Converts text between UTF-16 and UTF-8: the two-argument forms do the work and turn running out
 * of memory into a logged false, and the value forms wrap them.
 */
#include "util/string_utils.h"

#include <new>
#include <string_view>

#include "platform/text.h"
#include "report/logging.h"
#include "report/messages.h"

namespace velazip {

bool WideToUtf8(const std::u16string& source, std::string& output) {
  try {
    // An embedded NUL ends the text.
    std::string converted = platform::Utf16ToUtf8(std::u16string_view(source.c_str()));
    // Swapped in only once the conversion has succeeded, so a throw leaves the caller's output
    // untouched.
    output.swap(converted);
    return true;
  } catch (const std::bad_alloc&) {
    LogMessage(LogRoute::Utils, kLevelConversion, messages::kStringUtils, messages::kWideToUtf8NoMemory);
    return false;
  }
}

bool Utf8ToWide(const std::string& source, std::u16string& output) {
  try {
    std::u16string converted = platform::Utf8ToUtf16(std::string_view(source.c_str()));
    output.swap(converted);
    return true;
  } catch (const std::bad_alloc&) {
    LogMessage(LogRoute::Utils, kLevelConversion, messages::kStringUtils, messages::kUtf8ToWideNoMemory);
    return false;
  }
}

std::string WideToUtf8(const std::u16string& source) {
  std::string output;
  WideToUtf8(source, output);
  return output;
}

std::u16string Utf8ToWide(const std::string& source) {
  std::u16string output;
  // The returned bool can be ignored: on failure output is still the empty string it began as.
  Utf8ToWide(source, output);
  return output;
}

}  // namespace velazip
