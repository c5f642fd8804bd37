// Text helpers of the command: the library speaks UTF-16, the terminal speaks
// UTF-8, and file names are bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velazip_cli {

// A path (any bytes) as the library's UTF-16 text, and back: the library's
// own mapping, in which each byte that is not part of valid UTF-8 stands as
// the lone surrogate U+DC80 + byte, so that a name that is not UTF-8 still
// names the same file on the way in and on the way out. A null pointer gives
// the empty path.
std::u16string PathToUtf16(std::string_view path);
std::string Utf16ToPath(const char16_t* utf16);

// UTF-16 to UTF-8 for display; an unpaired surrogate becomes U+FFFD. A null
// pointer gives the empty text.
std::string Utf16ToUtf8(const char16_t* utf16);

// The text made safe for a terminal: control characters (C0, DEL and C1) and
// ill-formed bytes become '?', so that names taken from an archive cannot
// send escape sequences.
std::string Printable(std::string_view utf8);

// The text as a JSON string, quotes included: '"', '\\' and control
// characters escaped, each ill-formed byte U+FFFD.
std::string JsonString(std::string_view utf8);

// True when every byte belongs to a well-formed UTF-8 sequence.
bool IsValidUtf8(std::string_view text);

// The bytes as lowercase hexadecimal, two digits each ("a\xff" -> "61ff").
std::string HexBytes(std::string_view bytes);

// The count and the noun that fits it: (1, "file", "files") -> "1 file".
std::string CountText(std::uint64_t count, const char* one, const char* many);

// Terminal columns the (printable) text takes.
std::size_t DisplayWidth(std::string_view utf8);

// The end of the text, at most `columns` wide, led by "..." when it was cut.
std::string TailFittingWidth(std::string_view utf8, std::size_t columns);

}  // namespace velazip_cli
