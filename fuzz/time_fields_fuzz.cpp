// The times of a central extra field: the first four bytes are the entry's
// MS-DOS date and time, the rest the field. Whatever the bytes, a time read
// lies in the range its block can hold, and the block written for it reads
// back to it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "container/extra_fields.h"

namespace {

constexpr int64_t kLeastTime = -11'644'473'600;  // 1601-01-01, the NTFS epoch
constexpr int64_t kMostTime = 253'402'300'799;   // 9999-12-31 23:59:59
constexpr uint32_t kDosDateIn2020 = 40u << 25 | 1u << 21 | 1u << 16;
constexpr uint32_t kDosDateIn2040 = 60u << 25 | 1u << 21 | 1u << 16;

void Fail(const char* what) {
  std::fprintf(stderr, "time fields: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t dosDateTime =
      uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24;
  const std::string_view field(reinterpret_cast<const char*>(data + 4), size - 4);
  const std::optional<int64_t> time = velazip::ModificationTimeOfExtraField(field, dosDateTime);
  if (!time) return 0;
  if (*time < kLeastTime || *time > kMostTime) Fail("a time beyond what any block holds");
  const std::string written = velazip::ModificationTimeField(*time);
  if (written.empty()) return 0;  // beyond 32 bits: an NTFS time
  // A 32-bit time past 2038 reads as such beside an MS-DOS date past 2038 only.
  const uint32_t date = *time > INT32_MAX ? kDosDateIn2040 : kDosDateIn2020;
  if (velazip::ModificationTimeOfExtraField(written, date) != time) Fail("the block written reads back differently");
  return 0;
}
