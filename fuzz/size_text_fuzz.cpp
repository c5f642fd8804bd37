// The size text of a packed entry's local extra field: ParseSizeExtraField
// against a second reading of the same rules built on std::from_chars, and
// the field the writer makes for the value read, which must read back to it.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>

#include "container/packed_entry.h"

namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The text up to the first NUL, read as atoi reads it; a negative value or
// one beyond 63 bits gives nothing (minus zero is zero).
std::optional<uint64_t> ReferenceReading(std::string_view field) {
  field = field.substr(0, field.find('\0'));
  size_t i = 0;
  while (i < field.size() && IsSpace(field[i])) ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
  size_t end = i;
  while (end < field.size() && IsDigit(field[end])) ++end;
  if (end == i) return 0;
  uint64_t value = 0;
  const auto [stop, error] = std::from_chars(field.data() + i, field.data() + end, value);
  if (error != std::errc{} || stop != field.data() + end) return std::nullopt;
  if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  if (negative && value != 0) return std::nullopt;
  return value;
}

void Fail(const char* what) {
  std::fprintf(stderr, "size text: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view field(reinterpret_cast<const char*>(data), size);
  const std::optional<uint64_t> read = velazip::ParseSizeExtraField(field);
  if (read != ReferenceReading(field)) Fail("reading differs from the reference");
  if (read && velazip::ParseSizeExtraField(velazip::SizeExtraField(*read)) != read) {
    Fail("the text written for the value reads back differently");
  }
  return 0;
}
