/*
 * Converts paths and text between UTF-16 and UTF-8 and prepares UTF-8 for terminals and JSON. The
 * functions that examine UTF-8 step through it with DecodeOne and advance by the length it
 * returns, which is at least one byte even for bad input, so their loops always end. Each decides
 * for itself what an ill-formed byte becomes. Column counts depend on the current locale through
 * wcwidth; nothing else is shared between calls.
 */
#include "text.h"

#include <cstdio>
#include <cwchar>
#include <vector>

#include "platform/text.h"

namespace velazip_cli {
namespace {

// Callers test ok rather than this value, because a well-formed U+FFFD in the text decodes to the
// same code point.
constexpr char32_t kReplacement = 0xFFFD;

// One decoded code point and the bytes it took; ok is false for an ill-formed
// sequence, which then takes one byte.
struct Decoded {
  char32_t codePoint;
  std::size_t length;
  bool ok;
};

// `at` must be below text.size(). The lead byte gives the length and the top bits, and each
// following byte adds six more: E2 82 AC starts at 2, becomes 0x82, then 0x20AC.
Decoded DecodeOne(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length;
  char32_t minimum;
  char32_t value;
  // C0 and C1 are not accepted as leads: they could only spell values below 0x80, which have a
  // one-byte form.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    minimum = 0x80;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    minimum = 0x800;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    minimum = 0x10000;
    value = lead & 0x07;
  } else {
    return {kReplacement, 1, false};
  }
  // A sequence cut off by the end fails at its lead, and its remaining bytes then fail one by one:
  // E2 82 counts as two bad bytes.
  if (at + length > text.size()) return {kReplacement, 1, false};
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return {kReplacement, 1, false};
    value = (value << 6) | (next & 0x3F);
  }
  const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
  // Refuses longer spellings than needed (E0 80 80 gives 0, below 0x800), surrogates (ED A0 80
  // gives 0xD800) and values past the Unicode range (F4 90 80 80 gives 0x110000).
  if (value < minimum || value > 0x10FFFF || surrogate) return {kReplacement, 1, false};
  return {value, length, true};
}

// Includes DEL and the range 0x80 to 0x9F, which some terminals obey as control codes.
bool IsControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// Columns of one printable code point; wcwidth knows the wide and the
// zero-width characters when the locale is a UTF-8 one, else count one.
std::size_t ColumnsOf(char32_t cp) {
  if (cp < 0x80) return 1;
  const int width = ::wcwidth(static_cast<wchar_t>(cp));
  return width < 0 ? 1 : static_cast<std::size_t>(width);
}

}  // namespace

std::u16string PathToUtf16(std::string_view path) { return velazip::platform::FileNameToUtf16(path); }

std::string Utf16ToPath(const char16_t* utf16) {
  return utf16 == nullptr ? std::string() : velazip::platform::Utf16ToFileName(utf16);
}

std::string Utf16ToUtf8(const char16_t* utf16) {
  return utf16 == nullptr ? std::string() : velazip::platform::Utf16ToUtf8(utf16);
}

std::string Printable(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    const Decoded d = DecodeOne(utf8, at);
    // A control character becomes one '?' however many bytes it took, while an ill-formed sequence
    // gives one for each byte. The result is never longer than the input, so the reserve suffices.
    if (!d.ok || IsControl(d.codePoint)) {
      out += '?';
    } else {
      out.append(utf8.substr(at, d.length));
    }
    at += d.length;
  }
  return out;
}

std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  for (std::size_t at = 0; at < utf8.size();) {
    const Decoded d = DecodeOne(utf8, at);
    if (!d.ok) {
      out += "\\ufffd";
    } else if (d.codePoint == '"' || d.codePoint == '\\') {
      out += '\\';
      // The cast loses nothing, as both characters are ASCII.
      out += static_cast<char>(d.codePoint);
    } else if (d.codePoint < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(d.codePoint));
      out += escaped;
    } else {
      out.append(utf8.substr(at, d.length));
    }
    at += d.length;
  }
  return out + '"';
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Decoded d = DecodeOne(text, at);
    if (!d.ok) return false;
    at += d.length;
  }
  return true;
}

std::string HexBytes(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char byte : bytes) {
    // Without the cast, a byte such as 0xE9 would be negative where char is signed and index
    // before the table.
    out += kDigits[static_cast<unsigned char>(byte) >> 4];
    out += kDigits[static_cast<unsigned char>(byte) & 0xF];
  }
  return out;
}

std::string CountText(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::size_t DisplayWidth(std::string_view utf8) {
  std::size_t columns = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    const Decoded d = DecodeOne(utf8, at);
    columns += d.ok ? ColumnsOf(d.codePoint) : 1;
    at += d.length;
  }
  return columns;
}

// Keeps the end of the text, where a path has its file name: "src/main/file.txt" in 11 columns
// leaves 8 after the dots and gives "...file.txt".
std::string TailFittingWidth(std::string_view utf8, std::size_t columns) {
  if (DisplayWidth(utf8) <= columns) return std::string(utf8);
  constexpr std::string_view kEllipsis = "...";
  // With no room for text beside the dots, only as many dots as fit are returned, none for zero
  // columns.
  if (columns <= kEllipsis.size()) return std::string(kEllipsis.substr(0, columns));
  // Walk the code points once, then keep as many of the last ones as fit.
  struct Piece {
    std::size_t at, length, columns;
  };
  std::vector<Piece> pieces;
  for (std::size_t at = 0; at < utf8.size();) {
    const Decoded d = DecodeOne(utf8, at);
    pieces.push_back({at, d.length, d.ok ? ColumnsOf(d.codePoint) : 1});
    at += d.length;
  }
  std::size_t budget = columns - kEllipsis.size();
  std::size_t first = pieces.size();
  // Stops at the first piece from the end that does not fit, so a two-column character with one
  // column left makes the result one column short.
  while (first > 0 && pieces[first - 1].columns <= budget) {
    budget -= pieces[first - 1].columns;
    --first;
  }
  // When not even the last piece fits, this is the end of the text and the dots stand alone.
  const std::size_t from = first < pieces.size() ? pieces[first].at : utf8.size();
  return std::string(kEllipsis) + std::string(utf8.substr(from));
}

}  // namespace velazip_cli
