#include "platform/text.h"

#include <cstdint>

namespace velazip::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

constexpr char16_t kFirstEscape = 0xDC80;
constexpr char16_t kLastEscape = 0xDCFF;

bool IsEscapedByte(char16_t unit) { return unit >= kFirstEscape && unit <= kLastEscape; }

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes one well-formed UTF-8 sequence at text[i]. Returns its length, or 0
// when the bytes there do not begin a well-formed sequence; badLength is then
// the length of the maximal well-formed prefix, which one U+FFFD replaces.
size_t DecodeUtf8(std::string_view text, size_t i, char32_t& cp, size_t& badLength) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  badLength = 1;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  size_t length;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k < length; ++k) {
    if (i + k >= text.size()) return 0;
    const unsigned char next = byte(i + k);
    if (k == 1 ? (next < low || next > high) : !IsContinuation(next)) return 0;
    cp = (cp << 6) | (next & 0x3F);
    badLength = k + 1;
  }
  return length;
}

// Both UTF-16 to bytes conversions: pairs become one code point, lone
// surrogates U+FFFD, unless escapedBytes lets U+DC80..U+DCFF stand for bytes.
std::string FromUtf16(std::u16string_view text, bool escapedBytes) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    // Names are mostly ASCII: one byte each, with nothing to decide.
    if (unit < 0x80) {
      out.push_back(static_cast<char>(unit));
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (escapedBytes && IsEscapedByte(text[i])) {
      out.push_back(static_cast<char>(text[i] - 0xDC00));
      continue;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      unit = kReplacement;
    }
    AppendUtf8(out, unit);
  }
  return out;
}

// Both bytes to UTF-16 conversions: each ill-formed sequence becomes U+FFFD,
// unless escapeBytes keeps every byte of it as U+DC80 + byte.
std::u16string ToUtf16(std::string_view text, bool escapeBytes) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out.push_back(static_cast<char16_t>(text[i]));
      ++i;
      continue;
    }
    char32_t cp = 0;
    size_t badLength = 1;
    const size_t length = DecodeUtf8(text, i, cp, badLength);
    if (length == 0 && escapeBytes) {
      // One byte at a time: the bytes after it may begin a valid sequence.
      out.push_back(static_cast<char16_t>(kFirstEscape - 0x80 + static_cast<unsigned char>(text[i])));
      ++i;
    } else if (length == 0) {
      AppendUtf16(out, kReplacement);
      i += badLength;
    } else {
      AppendUtf16(out, cp);
      i += length;
    }
  }
  return out;
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) { return FromUtf16(text, false); }

std::u16string Utf8ToUtf16(std::string_view text) { return ToUtf16(text, false); }

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp = 0;
    size_t badLength = 1;
    const size_t length = DecodeUtf8(text, i, cp, badLength);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::u16string FileNameToUtf16(std::string_view bytes) { return ToUtf16(bytes, true); }

std::string Utf16ToFileName(std::u16string_view text) { return FromUtf16(text, true); }

bool HoldsEscapedBytes(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;
    } else if (IsEscapedByte(unit)) {
      return true;
    }
  }
  return false;
}

}  // namespace velazip::platform
