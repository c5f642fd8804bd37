#include "container/packed_entry.h"

#include <limits>

namespace velazip {

std::string SizeText(uint64_t size) { return std::to_string(size); }

std::string SizeExtraField(uint64_t size) {
  std::string field = SizeText(size);
  field.push_back('\0');
  return field;
}

std::optional<uint64_t> ParseSizeExtraField(std::string_view field) {
  const size_t nul = field.find('\0');
  if (nul != std::string_view::npos) field = field.substr(0, nul);
  size_t i = 0;
  while (i < field.size() && (field[i] == ' ' || (field[i] >= '\t' && field[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
  constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t value = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
    const auto digit = static_cast<uint64_t>(field[i] - '0');
    if (value > (kLimit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (negative && value != 0) return std::nullopt;
  return value;
}

bool IsSizeTextOf(std::string_view field, uint64_t size) { return field.substr(0, field.find('\0')) == SizeText(size); }

bool HasPackedSignature(std::string_view field, int firstStoredByte) {
  constexpr int kLargestDictionaryProperty = 40;
  return firstStoredByte >= 0 && firstStoredByte <= kLargestDictionaryProperty && IsSizeTextField(field);
}

bool IsSizeTextField(std::string_view field) {
  // The longest text of a 64-bit size with blanks and a sign in front.
  constexpr size_t kLongestField = 32;
  if (field.size() < 2 || field.size() > kLongestField || field.back() != '\0') return false;
  const std::string_view text = field.substr(0, field.size() - 1);
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  return i > digits && i == text.size();
}

std::string FolderEntryName(const std::string& relativePath) {
  std::string name = relativePath;
  if (name.empty() || name.back() != '/') name.push_back('/');
  return name;
}

}  // namespace velazip
