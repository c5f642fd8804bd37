// Text helpers of the command: the library speaks UTF-16, the terminal and the
// file system speak UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velazip_cli {

// Strict UTF-8 to UTF-16: an ill-formed sequence gives nullopt. Paths from the
// command line are converted with it, because a lossy conversion would name a
// different file than the one the user meant.
std::optional<std::u16string> utf8ToUtf16(std::string_view utf8);

// UTF-16 to UTF-8 for display and matching; an unpaired surrogate becomes
// U+FFFD. A null pointer gives the empty text.
std::string utf16ToUtf8(const char16_t *utf16);

// The text made safe for a terminal: control characters (C0, DEL and C1) and
// ill-formed bytes become '?', so that names taken from an archive cannot
// send escape sequences.
std::string printable(std::string_view utf8);

// Terminal columns the (printable) text takes.
std::size_t displayWidth(std::string_view utf8);

// The end of the text, at most `columns` wide, led by "..." when it was cut.
std::string tailFittingWidth(std::string_view utf8, std::size_t columns);

}  // namespace velazip_cli
