// Conversions between wide text (UTF-16, the library's "Native string") and
// UTF-8. They log their own failures (component "StringUtils", level 40) and
// never throw.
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

}  // namespace velazip
