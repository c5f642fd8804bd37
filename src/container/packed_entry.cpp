#include "container/packed_entry.h"

#include <algorithm>
#include <limits>

#include "container/extra_fields.h"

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
    // Tested before the multiplication, so value cannot wrap: 922337203685477580 may still take a
    // 7, which makes the 63-bit maximum, but not an 8.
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
  // The longest text of a 64-bit size with blanks, a sign and more after it.
  constexpr size_t kLongestText = 32;
  const size_t nul = std::min(field.find('\0'), field.size());
  if (nul == 0 || nul > kLongestText) return false;
  // As the packed reader reads it: blanks, a sign, at least one digit, and
  // then only printable text, which a tagged block's binary length never is.
  const std::string_view text = field.substr(0, nul);
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == digits) return false;
  for (; i < text.size(); ++i) {
    if (text[i] < 0x20 || text[i] > 0x7E) return false;
  }
  // After the NUL only more NULs or whole tagged blocks may follow: the
  // Zip64 block that the zip layer adds to the entry of a file of 4 GiB or
  // more.
  const std::string_view rest = field.substr(std::min(nul + 1, field.size()));
  if (rest.find_first_not_of('\0') == std::string_view::npos) return true;
  size_t covered = 0;
  FindExtraBlock(rest, [&covered](uint16_t, std::string_view body) {
    covered += 4 + body.size();
    return false;
  });
  return covered == rest.size();
}

std::string FolderEntryName(const std::string& relativePath) {
  std::string name = relativePath;
  if (name.empty() || name.back() != '/') name.push_back('/');
  return name;
}

}  // namespace velazip
