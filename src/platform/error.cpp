#include "platform/error.h"

#include <cerrno>
#include <cstring>

#include "platform/text.h"

namespace velazip::platform {

int LastError() { return errno; }

void SetLastError(int code) { errno = code; }

std::u16string ErrorDescription(int code) {
  if (code == 0) return {};
  char buffer[256];
  // GNU strerror_r returns the text, which need not be in the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  if (text == nullptr || *text == '\0') return {};
  return Utf8ToUtf16(text);
}

}  // namespace velazip::platform
