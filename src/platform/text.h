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

bool IsValidUtf8(std::string_view text);

// File names and paths are bytes on this system. Inside the library they are
// UTF-16 in which every byte that is not part of valid UTF-8 stands as the
// lone surrogate U+DC80 + byte, so that every name survives the round trip:
// FileNameToUtf16 then Utf16ToFileName gives back the same bytes. Other lone
// surrogates (which no file name produces) become EF BF BD, as in Utf16ToUtf8.
std::u16string FileNameToUtf16(std::string_view bytes);
std::string Utf16ToFileName(std::u16string_view text);
// True when the text holds such an escaped byte: its name is not UTF-8.
bool HoldsEscapedBytes(std::u16string_view text);

}  // namespace velazip::platform
