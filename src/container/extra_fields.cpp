#include "container/extra_fields.h"

#include "codec/crc32.h"
#include "platform/text.h"

namespace velazip {
namespace {

constexpr uint8_t kModificationTimeFlag = 0x01;
constexpr int64_t kLeast32BitTime = INT32_MIN;
constexpr int64_t kMost32BitTime = UINT32_MAX;  // as a writer that counts without sign stores it
constexpr uint32_t kFirstYearBeyondSigned32Bit = 2038;

// Windows file times count 100-nanosecond steps from 1601-01-01 UTC.
constexpr uint64_t kFileTimeStepsPerSecond = 10'000'000;
constexpr int64_t kSecondsFrom1601To1970 = 11'644'473'600;
// 9999-12-31 23:59:59 UTC, the last time a calendar tool shows; beyond it a
// file time is taken for damage.
constexpr uint64_t kLastFileTime = (253'402'300'799ull + kSecondsFrom1601To1970) * kFileTimeStepsPerSecond;
constexpr uint16_t kNtfsFileTimesAttribute = 0x0001;
constexpr size_t kNtfsReservedBytes = 4;
constexpr size_t kNtfsFileTimesSize = 24;  // modification, access and creation times

uint32_t DosYear(uint32_t dosDateTime) { return (dosDateTime >> 25) + 1980; }

const unsigned char* BytesOf(std::string_view body) { return reinterpret_cast<const unsigned char*>(body.data()); }

std::optional<int64_t> ExtendedTimestampTime(std::string_view body, uint32_t dosDateTime) {
  if (body.size() < 5 || (static_cast<uint8_t>(body[0]) & kModificationTimeFlag) == 0) return std::nullopt;
  const auto stored = static_cast<uint32_t>(ReadLittleEndian(BytesOf(body) + 1, 4));
  // Most writers store a signed count; past 2038 one without sign is the
  // only reading that agrees with the MS-DOS date.
  if (stored > INT32_MAX && DosYear(dosDateTime) < kFirstYearBeyondSigned32Bit) {
    return static_cast<int64_t>(stored) - (int64_t{1} << 32);
  }
  return static_cast<int64_t>(stored);
}

std::optional<int64_t> NtfsModificationTime(std::string_view body) {
  if (body.size() < kNtfsReservedBytes) return std::nullopt;
  std::optional<int64_t> time;
  FindExtraBlock(body.substr(kNtfsReservedBytes), [&time](uint16_t tag, std::string_view attribute) {
    if (tag != kNtfsFileTimesAttribute) return false;
    if (attribute.size() != kNtfsFileTimesSize) return true;
    const uint64_t fileTime = ReadLittleEndian(BytesOf(attribute), 8);
    // A zero time is an unset one.
    if (fileTime != 0 && fileTime <= kLastFileTime) {
      time = static_cast<int64_t>(fileTime / kFileTimeStepsPerSecond) - kSecondsFrom1601To1970;
    }
    return true;
  });
  return time;
}

// The Unix block's central form holds the access and then the modification
// time, 32-bit seconds each; its local form adds the owner.
std::optional<int64_t> UnixBlockTime(std::string_view body, uint32_t dosDateTime) {
  if (body.size() < 8) return std::nullopt;
  const auto stored = static_cast<uint32_t>(ReadLittleEndian(BytesOf(body) + 4, 4));
  if (stored > INT32_MAX && DosYear(dosDateTime) < kFirstYearBeyondSigned32Bit) {
    return static_cast<int64_t>(stored) - (int64_t{1} << 32);
  }
  return static_cast<int64_t>(stored);
}

constexpr uint8_t kUnicodePathVersion = 1;

}  // namespace

std::optional<std::string> UnicodePathOfExtraField(std::string_view extraField, std::string_view storedName) {
  std::optional<std::string> name;
  FindExtraBlock(extraField, [&](uint16_t tag, std::string_view body) {
    if (tag != kUnicodePathTag) return false;
    if (body.size() > 5 && static_cast<uint8_t>(body[0]) == kUnicodePathVersion &&
        ReadLittleEndian(BytesOf(body) + 1, 4) == codec::Crc32(storedName.data(), storedName.size())) {
      const std::string_view text = body.substr(5);
      if (platform::IsValidUtf8(text) && text.find('\0') == std::string_view::npos) name = std::string(text);
    }
    return true;
  });
  return name;
}

std::string ModificationTimeField(int64_t secondsSinceEpoch) {
  if (secondsSinceEpoch < kLeast32BitTime || secondsSinceEpoch > kMost32BitTime) return {};
  std::string field;
  AppendLittleEndian(field, kExtendedTimestampTag, 2);
  AppendLittleEndian(field, 5, 2);
  field.push_back(static_cast<char>(kModificationTimeFlag));
  AppendLittleEndian(field, static_cast<uint64_t>(secondsSinceEpoch) & 0xFFFFFFFFu, 4);
  return field;
}

std::optional<int64_t> ModificationTimeOfExtraField(std::string_view centralExtraField, uint32_t dosDateTime) {
  // The first block of each kind counts; a later one of the same kind is not looked at.
  std::optional<std::optional<int64_t>> extended;
  std::optional<std::optional<int64_t>> ntfs;
  std::optional<std::optional<int64_t>> unixBlock;
  FindExtraBlock(centralExtraField, [&](uint16_t tag, std::string_view body) {
    if (tag == kExtendedTimestampTag && !extended) extended = ExtendedTimestampTime(body, dosDateTime);
    if (tag == kNtfsTimesTag && !ntfs) ntfs = NtfsModificationTime(body);
    if (tag == kUnixTimesTag && !unixBlock) unixBlock = UnixBlockTime(body, dosDateTime);
    return false;
  });
  if (extended && *extended) return *extended;
  if (ntfs && *ntfs) return *ntfs;
  return unixBlock ? *unixBlock : std::nullopt;
}

}  // namespace velazip
