// UTF-16 <-> UTF-8 conversion with the replacement rules of the Windows UTF-8
// code page used without flags: nothing is refused, every ill-formed UTF-8
// sequence becomes U+FFFD, and an unpaired surrogate becomes EF BF BD.
#pragma once

#include <string>
#include <string_view>

namespace velazip::platform {

// Both may throw std::bad_alloc; they never fail otherwise.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

// Strict test used at the file-system boundary: a name that is not valid UTF-8
// cannot be spelled in UTF-16 without loss.
bool IsValidUtf8(std::string_view text);

}  // namespace velazip::platform
