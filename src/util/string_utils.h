// Conversions between wide text (UTF-16, the library's "Native string") and
// UTF-8, and the text of the last system error. The conversions log their own
// failures (component "StringUtils", level 40) and never throw.
#pragma once

#include <string>

namespace velazip {

// Source texts are read up to their first NUL. On success the output's whole
// content is replaced; on failure it is left as it was and false is returned.
bool WideToUtf8(const std::u16string& source, std::string& output);
bool Utf8ToWide(const std::string& source, std::u16string& output);
// Value forms: empty when the conversion failed.
std::string WideToUtf8(const std::u16string& source);
std::u16string Utf8ToWide(const std::string& source);

// "Error <code> " followed by the system's description of the calling
// thread's last error (none for 0). Never fails.
std::u16string LastErrorText();
// The same for an error code read earlier.
std::u16string ErrorTextFor(int code);

}  // namespace velazip
