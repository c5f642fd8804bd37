// Modification times travel as UTC: entries carry an extended-timestamp
// block (0x5455) beside the local MS-DOS date, so a tree packed in one time
// zone unpacks to the same instants in another, and archives of other tools
// that carry such a block (or an NTFS one) do too. A block no CRC covers that
// is not in good form is read as absent: the MS-DOS date then stands.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "container/extra_fields.h"
#include "container/zip_reader.h"
#include "container/zip_writer.h"
#include "support/archive_builder.h"
#include "support/archive_contents.h"
#include "support/test_support.h"

namespace velazip::testing {
namespace {

constexpr const char* kUtc = "UTC0";
constexpr const char* kDubai = "Asia/Dubai";  // UTC+4 all year

int64_t ModificationTime(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mtim.tv_sec;
}

void SetModificationTime(const fs::path& path, int64_t seconds) {
  struct timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::string Le(uint64_t value, size_t width) {
  std::string bytes;
  for (size_t i = 0; i < width; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return bytes;
}

// An extended-timestamp block as Info-ZIP's zip writes it in a central header.
std::string UtBlock(uint32_t seconds) { return Le(0x5455, 2) + Le(5, 2) + '\x01' + Le(seconds, 4); }

// An NTFS block with the three file times (100 ns steps since 1601).
std::string NtfsBlock(uint64_t modified, uint16_t attributeSize = 24) {
  std::string attribute = Le(modified, 8) + Le(modified, 8) + Le(modified, 8);
  attribute.resize(attributeSize, '\0');
  const std::string body = Le(0, 4) + Le(1, 2) + Le(attributeSize, 2) + attribute;
  return Le(0x000A, 2) + Le(body.size(), 2) + body;
}

uint64_t FileTimeOf(int64_t unixSeconds) { return static_cast<uint64_t>(unixSeconds + 11644473600) * 10000000; }

uint32_t DosDate(uint32_t year, uint32_t month, uint32_t day) { return (year - 1980) << 25 | month << 21 | day << 16; }

// The tree the round trips pack: odd seconds a zip date cannot hold, winter
// and summer, and a time before 1980.
struct TimedFile {
  const char* name;
  int64_t modified;
};
constexpr TimedFile kTimedFiles[] = {
    {"winter.txt", 1615000001},        // 2021-03-06 03:06:41 UTC
    {"sub/summer.txt", 1689000003},    // 2023-07-10 14:40:03 UTC
    {"sub/deep/old.txt", 100},         // 1970
    {"sub/deep/late.txt", 2000000001}  // 2033
};

void WriteTimedTree(const fs::path& root) {
  for (const TimedFile& file : kTimedFiles) {
    WriteFile(root / file.name, std::string("content of ") + file.name);
    SetModificationTime(root / file.name, file.modified);
  }
}

// The local and central extra fields of each entry, by its name, read from
// the archive's bytes.
struct EntryExtras {
  std::string name;
  std::string local;
  std::string central;
};
std::vector<EntryExtras> ReadExtras(const fs::path& archive) {
  const std::string bytes = ReadFile(archive);
  const auto field = [&bytes](size_t at, size_t width) {
    uint64_t value = 0;
    for (size_t i = width; i > 0; --i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i - 1));
    return static_cast<size_t>(value);
  };
  std::vector<EntryExtras> extras;
  for (const HeaderOffsets& headers : FindHeaders(bytes)) {
    const size_t nameLength = field(headers.central + 28, 2);
    EntryExtras entry;
    entry.name = bytes.substr(headers.central + 46, nameLength);
    entry.central = bytes.substr(headers.central + 46 + nameLength, field(headers.central + 30, 2));
    entry.local = bytes.substr(headers.local + 30 + field(headers.local + 26, 2), field(headers.local + 28, 2));
    extras.push_back(entry);
  }
  return extras;
}

// Writes an archive of one entry through the library's own writer, with the
// central extra field given; true on success.
bool WriteOneEntry(const fs::path& archive, const std::string& name, const EntryInfo& info, int method,
                   uint64_t expectedSize, const std::string& data, const std::string& centralExtra = {}) {
  ZipArchiveWriter writer;
  std::u16string full;
  return OpenArchiveForWriting(writer, U16(archive), full) &&
         writer.BeginEntry(EntryName::Utf8(name), info, {}, method, method == kMethodDeflated ? 6 : 0, expectedSize,
                           centralExtra) == ZipStatus::Ok &&
         writer.WriteData(data.data(), static_cast<unsigned>(data.size())) == ZipStatus::Ok &&
         writer.EndEntry() == ZipStatus::Ok && writer.Close() && writer.PutInPlace();
}

// ------------------------------------------------------------- round trips

TEST(ExtendedTime, TreePackedInOneZoneUnpacksToTheSameInstantsInAnother) {
  for (const int32_t mode : {kPlain, kPacked}) {
    SCOPED_TRACE(mode == kPlain ? "plain" : "packed");
    ScratchFolder scratch;
    WriteTimedTree(scratch / "docs");
    const fs::path archive = scratch / "docs.zip";  // where plain mode puts it
    {
      const ScopedEnvironmentVariable zone("TZ", std::string(kDubai));
      ASSERT_EQ(Compress(scratch / "docs", archive, mode), 0);
    }
    const ScopedEnvironmentVariable zone("TZ", std::string(kUtc));
    ASSERT_EQ(Decompress(archive, scratch / "out", mode), 0);
    const fs::path root = mode == kPlain ? scratch / "out" / "docs" : scratch / "out";
    for (const TimedFile& file : kTimedFiles) {
      EXPECT_EQ(ModificationTime(root / file.name), file.modified) << file.name;
    }
  }
}

// zip writes extended-timestamp blocks, 7zz NTFS ones.
TEST(ExtendedTime, ArchivesOfOtherToolsUnpackToTheirInstantsInAnotherZone) {
  struct Tool {
    const char* program;
    const char* command;  // run in the tree's folder; the archive's path follows
  };
  const Tool tools[] = {{"zip", "zip -qr"}, {"7zz", "7zz a -tzip -bso0 -bsp0"}};
  for (const Tool& tool : tools) {
    SCOPED_TRACE(tool.program);
    if (velazip::testing::Run(std::string("command -v ") + tool.program).exitCode != 0) {
      ADD_FAILURE() << tool.program << " is not installed";
      continue;
    }
    ScratchFolder scratch;
    WriteTimedTree(scratch / "docs");
    const fs::path archive = scratch / "tool.zip";
    const CommandResult made = velazip::testing::Run("cd " + Quote(scratch / "docs") + " && TZ=" + kDubai + " " +
                                                     tool.command + " " + Quote(archive) + " . 2>&1");
    ASSERT_EQ(made.exitCode, 0) << made.output;

    const ScopedEnvironmentVariable zone("TZ", std::string(kUtc));
    ASSERT_EQ(Decompress(archive, scratch / "out", kPlain), 0);
    for (const TimedFile& file : kTimedFiles) {
      EXPECT_EQ(ModificationTime(scratch / "out" / file.name), file.modified) << file.name;
    }
  }
}

// The other way round: what we write, read by the peers in another zone.
TEST(ExtendedTime, OtherToolsUnpackAPlainArchiveToItsInstantsInAnotherZone) {
  ScratchFolder scratch;
  WriteTimedTree(scratch / "docs");
  {
    const ScopedEnvironmentVariable zone("TZ", std::string(kDubai));
    ASSERT_EQ(Compress(scratch / "docs", scratch / "x.zip", kPlain), 0);
  }
  struct Tool {
    const char* program;
    const char* command;  // run in an empty folder; the archive's path follows
  };
  const Tool tools[] = {{"unzip", "unzip -q"}, {"7zz", "7zz x -bso0 -bsp0"}};
  for (const Tool& tool : tools) {
    SCOPED_TRACE(tool.program);
    if (velazip::testing::Run(std::string("command -v ") + tool.program).exitCode != 0) {
      ADD_FAILURE() << tool.program << " is not installed";
      continue;
    }
    const fs::path out = scratch / tool.program;
    fs::create_directory(out);
    const CommandResult unpacked = velazip::testing::Run("cd " + Quote(out) + " && TZ=" + kUtc + " " + tool.command +
                                                         " " + Quote(scratch / "docs.zip") + " 2>&1");
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.output;
    for (const TimedFile& file : kTimedFiles) {
      EXPECT_EQ(ModificationTime(out / "docs" / file.name), file.modified) << file.name;
    }
  }
}

// ---------------------------------------------------------- header bytes

// A plain entry carries the block in both headers, as zip writes it; a packed
// entry's local extra field stays its size text alone, and only its central
// header carries the block (its folder entries' too).
TEST(ExtendedTime, PlainEntriesCarryTheBlockInBothHeadersPackedOnesInTheCentralOnly) {
  ScratchFolder scratch;
  WriteFile(scratch / "docs" / "sub" / "a.txt", "hello");
  SetModificationTime(scratch / "docs" / "sub" / "a.txt", 1615000001);
  SetModificationTime(scratch / "docs" / "sub", 1689000003);
  ASSERT_EQ(Compress(scratch / "docs", scratch / "x.zip", kPlain), 0);
  ASSERT_EQ(Compress(scratch / "docs", scratch / "packed.zip", kPacked), 0);

  const auto plain = ReadExtras(scratch / "docs.zip");
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].name, "docs/sub/a.txt");
  EXPECT_EQ(plain[0].local, UtBlock(1615000001));
  EXPECT_EQ(plain[0].central, UtBlock(1615000001));

  const auto packed = ReadExtras(scratch / "packed.zip");
  ASSERT_EQ(packed.size(), 2u);
  EXPECT_EQ(packed[0].name, "sub/");
  EXPECT_EQ(packed[0].local, "");
  EXPECT_EQ(packed[0].central, UtBlock(1689000003));
  EXPECT_EQ(packed[1].name, "sub/a.txt");
  EXPECT_EQ(packed[1].local, std::string("5\0", 2));
  EXPECT_EQ(packed[1].central, UtBlock(1615000001));
}

// An entry opened for 64-bit sizes gets minizip's Zip64 block after the time
// block in its local header; both still read.
TEST(ExtendedTime, TimeBlockAndZip64BlockShareTheLocalHeader) {
  ScratchFolder scratch;
  const fs::path archive = scratch / "z.zip";
  EntryInfo info;
  info.time = {.year = 2021, .month = 2, .day = 6, .hour = 7, .minute = 6, .second = 40};
  info.modifiedUtc = 1615000001;
  ASSERT_TRUE(WriteOneEntry(archive, "big.bin", info, kMethodStored, kZip64Threshold, "data"));
  const auto extras = ReadExtras(archive);
  ASSERT_EQ(extras.size(), 1u);
  EXPECT_EQ(extras[0].local.substr(0, 9), UtBlock(1615000001));
  EXPECT_EQ(extras[0].local.substr(9, 2), Le(0x0001, 2));  // the Zip64 block follows
  EXPECT_EQ(extras[0].central.substr(0, 9), UtBlock(1615000001));

  const auto entries = ReadArchive(archive);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].data, "data");
  EXPECT_EQ(entries[0].info.modifiedUtc, std::optional<int64_t>(1615000001));
}

// ------------------------------------------------------------ reading

TEST(ExtendedTime, CentralExtraFieldGivesATimeOnlyFromABlockInGoodForm) {
  const uint32_t in2020 = DosDate(2020, 5, 1);
  const uint32_t in2040 = DosDate(2040, 5, 1);
  struct Case {
    const char* what;
    std::string field;
    uint32_t dosDateTime;
    std::optional<int64_t> expected;
  };
  const std::string zip64 = Le(0x0001, 2) + Le(8, 2) + Le(12345, 8);
  const std::vector<Case> cases = {
      {"UT as zip writes it", UtBlock(1615000001), in2020, 1615000001},
      {"UT after a Zip64 block", zip64 + UtBlock(1615000001), in2020, 1615000001},
      {"UT with access time too", Le(0x5455, 2) + Le(9, 2) + '\x03' + Le(7, 4) + Le(8, 4), in2020, 7},
      {"UT top bit set, MS-DOS date before 2038: before 1970", UtBlock(0xFFFFFF00u), in2020, -256},
      {"UT top bit set, MS-DOS date after 2038: counted without sign", UtBlock(0x90000000u), in2040, 0x90000000ll},
      {"UT flags without the modification time", Le(0x5455, 2) + Le(5, 2) + '\x02' + Le(7, 4), in2020, std::nullopt},
      {"UT flags without the data", Le(0x5455, 2) + Le(1, 2) + '\x01', in2020, std::nullopt},
      {"UT shorter than its time", Le(0x5455, 2) + Le(3, 2) + '\x01' + Le(7, 2), in2020, std::nullopt},
      {"UT empty", Le(0x5455, 2) + Le(0, 2), in2020, std::nullopt},
      {"UT longer than the field", Le(0x5455, 2) + Le(9, 2) + '\x01' + Le(7, 4), in2020, std::nullopt},
      {"NTFS", NtfsBlock(FileTimeOf(1615000001) + 9999999), in2020, 1615000001},
      {"UT before NTFS wins", NtfsBlock(FileTimeOf(5)) + UtBlock(1615000001), in2020, 1615000001},
      {"NTFS stands in for a damaged UT", Le(0x5455, 2) + Le(1, 2) + '\x01' + NtfsBlock(FileTimeOf(5)), in2020, 5},
      {"NTFS unset", NtfsBlock(0), in2020, std::nullopt},
      {"NTFS beyond year 9999", NtfsBlock(UINT64_MAX), in2020, std::nullopt},
      {"NTFS attribute of the wrong size", NtfsBlock(FileTimeOf(5), 16), in2020, std::nullopt},
      {"no time block", zip64, in2020, std::nullopt},
      {"nothing", "", in2020, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ModificationTimeOfExtraField(c.field, c.dosDateTime), c.expected) << c.what;
  }
}

TEST(ExtendedTime, WrittenBlockHoldsWhat32BitsCanTell) {
  EXPECT_EQ(ModificationTimeField(1615000001), UtBlock(1615000001));
  EXPECT_EQ(ModificationTimeField(-1), UtBlock(0xFFFFFFFFu));
  EXPECT_EQ(ModificationTimeField(0xFFFFFFFFll), UtBlock(0xFFFFFFFFu));
  EXPECT_EQ(ModificationTimeField(int64_t{1} << 32), "");
  EXPECT_EQ(ModificationTimeField(INT32_MIN - int64_t{1}), "");
}

// A time block that is not in good form is of no account: the file gets the
// MS-DOS date, read as local time, exactly as without the block; one in good
// form gives its own time.
TEST(ExtendedTime, UnpackingFallsBackToTheLocalDateWhenTheBlockIsDamaged) {
  struct tm local {};
  local.tm_year = 2020 - 1900;
  local.tm_mon = 4;
  local.tm_mday = 1;
  local.tm_hour = 12;
  local.tm_isdst = -1;
  const int64_t dosInstant = ::mktime(&local);  // the entry's MS-DOS date, read as local time
  EntryInfo info;
  info.time = {.year = 2020, .month = 4, .day = 1, .hour = 12, .minute = 0, .second = 0};
  info.externalAttributes = 0x20;
  struct Case {
    const char* what;
    std::string centralExtra;
    int64_t expected;
  };
  const Case cases[] = {
      {"in good form", UtBlock(1615000001), 1615000001},
      {"flags without the data", Le(0x5455, 2) + Le(1, 2) + '\x01', dosInstant},
      {"longer than the field", Le(0x5455, 2) + Le(200, 2) + '\x01' + Le(1615000001, 4), dosInstant},
      {"no block", "", dosInstant},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder scratch;
    const fs::path archive = scratch / "a.zip";
    ASSERT_TRUE(WriteOneEntry(archive, "f.txt", info, kMethodDeflated, 1, "x", c.centralExtra));
    ASSERT_EQ(Decompress(archive, scratch / "out", kPlain), 0);
    EXPECT_EQ(ModificationTime(scratch / "out" / "f.txt"), c.expected);
    EXPECT_EQ(ReadFile(scratch / "out" / "f.txt"), "x");
  }
}

// ------------------------------------------------------------ the listing

TEST(ExtendedTime, ListingShowsTheUtcTimeInTheLocalZone) {
  ScratchFolder scratch;
  WriteFile(scratch / "docs" / "winter.txt", "w");
  SetModificationTime(scratch / "docs" / "winter.txt", 1615000001);  // 2021-03-06 03:06:41 UTC
  {
    const ScopedEnvironmentVariable zone("TZ", std::string(kDubai));
    ASSERT_EQ(Compress(scratch / "docs", scratch / "x.zip", kPlain), 0);
  }
  const std::string list = Quote(VELAZIP_TEST_CLI) + " list " + Quote(scratch / "docs.zip");
  const CommandResult utc = velazip::testing::Run("TZ=UTC0 " + list + " 2>&1");
  ASSERT_EQ(utc.exitCode, 0) << utc.output;
  EXPECT_NE(utc.output.find("2021-03-06 03:06  docs/winter.txt"), std::string::npos) << utc.output;
  const CommandResult dubai = velazip::testing::Run("TZ=Asia/Dubai " + list + " 2>&1");
  EXPECT_NE(dubai.output.find("2021-03-06 07:06  docs/winter.txt"), std::string::npos) << dubai.output;
  // The odd second, which a zip date cannot hold, shows in the JSON.
  const CommandResult json = velazip::testing::Run("TZ=UTC0 " + list + " --json 2>&1");
  EXPECT_NE(json.output.find("\"modified\": \"2021-03-06T03:06:41\""), std::string::npos) << json.output;
}

}  // namespace
}  // namespace velazip::testing
