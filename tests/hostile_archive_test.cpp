// Archives made to be read wrongly, and fields no checksum covers: every one
// ends in a level-50 line and result 1, never in a different reading that
// passes for success. Entries that share stored bytes (overlap bombs) are
// refused before anything of them is written; a damaged size text does not
// make a packed archive plain; the end record's count does not hide entries;
// bytes in front of a packed archive (a self-extractor stub) change nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "container/archive_kind.h"
#include "extract/entry_prefetch.h"
#include "extract/unzip_handler.h"
#include "extract/vela_unzip_handler.h"
#include "support/archive_builder.h"
#include "support/test_support.h"

namespace velazip::testing {
namespace {

// A zip archive put together record by record, so that central records can
// point wherever a test wants them to.
struct CentralRecord {
  std::string name;
  uint16_t method;
  uint32_t crc;
  uint64_t storedSize;
  uint64_t size;
  uint64_t localOffset;
};

std::string LocalHeader(const std::string& name, uint16_t method, uint32_t crc, uint64_t storedSize, uint64_t size,
                        const std::string& extra = {}) {
  std::string bytes;
  PutLe(bytes, 0x04034b50, 4);
  for (const uint64_t v : {20, 0, int{method}, 0, 0x5021}) PutLe(bytes, v, 2);  // version, flags, method, time, date
  PutLe(bytes, crc, 4);
  PutLe(bytes, storedSize, 4);
  PutLe(bytes, size, 4);
  PutLe(bytes, name.size(), 2);
  PutLe(bytes, extra.size(), 2);
  return bytes + name + extra;
}

// Appends an end record for the directory from start to here.
void AppendEndRecord(std::string& bytes, size_t start, uint64_t count) {
  const size_t size = bytes.size() - start;
  PutLe(bytes, 0x06054b50, 4);
  for (const uint64_t v : {uint64_t{0}, uint64_t{0}, count, count}) PutLe(bytes, v, 2);
  PutLe(bytes, size, 4);
  PutLe(bytes, start, 4);
  PutLe(bytes, 0, 2);
}

// Appends the central directory and the end record; count: the end
// record's, the records' own number unless given.
void AppendDirectory(std::string& bytes, const std::vector<CentralRecord>& records, int64_t count = -1) {
  const size_t start = bytes.size();
  for (const CentralRecord& r : records) {
    PutLe(bytes, 0x02014b50, 4);
    for (const uint64_t v : {0x0314, 20, 0, int{r.method}, 0, 0x5021}) PutLe(bytes, v, 2);
    PutLe(bytes, r.crc, 4);
    PutLe(bytes, r.storedSize, 4);
    PutLe(bytes, r.size, 4);
    for (const uint64_t v : {uint64_t{r.name.size()}, uint64_t{0}, uint64_t{0}, uint64_t{0}, uint64_t{0}}) {
      PutLe(bytes, v, 2);  // name, extra and comment lengths, disk, internal attributes
    }
    PutLe(bytes, uint64_t{0100644} << 16, 4);
    PutLe(bytes, r.localOffset, 4);
    bytes += r.name;
  }
  const uint64_t stated = count < 0 ? records.size() : static_cast<uint64_t>(count);
  AppendEndRecord(bytes, start, stated);
}

std::string EntryName(size_t i) {
  std::string digits = std::to_string(i);
  return "f" + std::string(3 - digits.size(), '0') + digits;
}

uint64_t BytesBelow(const fs::path& folder) {
  uint64_t total = 0;
  if (!fs::exists(folder)) return 0;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (item.is_regular_file()) total += item.file_size();
  }
  return total;
}

int32_t Unpack(int32_t mode, const fs::path& archive, const fs::path& destination, bool ahead) {
  const std::u16string folder = U16(destination);
  if (mode == kPlain) {
    const TestSettings settings;
    UnzipHandler handler(settings);
    handler.SetDecodeAhead(ahead);
    return handler.DecompressFile(U16(archive), &folder) ? 0 : 1;
  }
  const TestSettings settings;
  Vela::VelaUnzipHandler handler(settings);
  handler.SetDecodeAhead(ahead);
  return handler.DecompressFile(U16(archive), &folder) ? 0 : 1;
}

CommandResult RunCommand(const std::string& arguments) {
  return velazip::testing::Run(std::string(VELAZIP_TEST_CLI) + " " + arguments + " 2>&1");
}

// ---------------------------------------------------------------- overlapping entries

// records central records all pointing at the one local record of a
// deflated megabyte of zeros.
std::string OneRecordManyEntries(size_t records) {
  const std::string data(1u << 20, '\0');
  const std::string deflated = RawDeflate(data, 9);
  std::string bytes = LocalHeader("f000", 8, CrcOf(data), deflated.size(), data.size()) + deflated;
  std::vector<CentralRecord> central;
  for (size_t i = 0; i < records; ++i)
    central.push_back({EntryName(i), 8, CrcOf(data), deflated.size(), data.size(), 0});
  AppendDirectory(bytes, central);
  return bytes;
}

// Stored entries laid out one after the other, each one's data running on
// over the headers of all that follow, up to the end of one shared kernel:
// every entry is whole and matches its CRC-32, and together they hold the
// kernel many times over.
std::string QuotedOverlap(size_t entries) {
  // A header's bytes depend on the size and CRC-32 of all that follows it:
  // built from the last one back.
  std::string bytes(64u << 10, 'k');
  std::vector<CentralRecord> central(entries);
  for (size_t i = entries; i-- > 0;) {
    central[i] = {EntryName(i), 0, CrcOf(bytes), bytes.size(), bytes.size(), 0};
    bytes = LocalHeader(EntryName(i), 0, CrcOf(bytes), bytes.size(), bytes.size()) + bytes;
  }
  for (size_t i = 1; i < entries; ++i)
    central[i].localOffset = central[i - 1].localOffset + 30 + EntryName(i - 1).size();
  AppendDirectory(bytes, central);
  return bytes;
}

// The one entry's stated data runs on into the central directory.
std::string DataIntoTheDirectory() {
  const std::string data = "abcdefgh";
  std::string bytes = LocalHeader("f000", 0, CrcOf(data), data.size(), data.size()) + data;
  AppendDirectory(bytes, {{"f000", 0, CrcOf(data), data.size() + 20, data.size() + 20, 0}});
  return bytes;
}

// An empty entry whose local extra field holds another entry's record:
// only the local header gives that field's length, so the central
// directory alone does not show it.
std::string ExtraFieldOverAnother() {
  const std::string data = "abcdefgh";
  const std::string first = LocalHeader("f000", 0, CrcOf(data), data.size(), data.size()) + data;
  std::string bytes = LocalHeader("f001", 0, 0, 0, 0, first);
  const uint64_t firstOffset = 30 + 4;  // f000's record, inside f001's extra field
  AppendDirectory(bytes, {{"f000", 0, CrcOf(data), data.size(), data.size(), firstOffset}, {"f001", 0, 0, 0, 0, 0}});
  return bytes;
}

// The packed kind: central records pointing at one packed entry, made by
// the library's own packed writer.
std::string PackedOneRecordManyEntries(const ScratchFolder& scratch, size_t records) {
  WriteFile(scratch / "one" / "f000", std::string(1u << 20, '\0'));
  EXPECT_EQ(Compress(scratch / "one", scratch / "one.vz", kPacked), 0);
  std::string bytes = ReadFile(scratch / "one.vz");
  const auto headers = FindHeaders(bytes);
  EXPECT_EQ(headers.size(), 1u);
  const std::string record = bytes.substr(headers[0].central, bytes.size() - 22 - headers[0].central);
  bytes.resize(headers[0].central);
  const size_t start = bytes.size();
  for (size_t i = 0; i < records; ++i) {
    std::string renamed = record;
    renamed.replace(46, 4, EntryName(i));
    bytes += renamed;
  }
  AppendEndRecord(bytes, start, records);
  return bytes;
}

TEST(HostileArchive, OverlappingEntriesAreRefusedBeforeAnythingIsWritten) {
  ScratchFolder scratch;
  const struct Case {
    const char* name;
    std::string bytes;
    int32_t mode;
    bool inTheDirectory;  // the central directory alone shows it
  } cases[] = {
      {"100 records, one local record", OneRecordManyEntries(100), kPlain, true},
      {"quoted overlap", QuotedOverlap(40), kPlain, true},
      {"data into the central directory", DataIntoTheDirectory(), kPlain, true},
      {"a local extra field over another entry", ExtraFieldOverAnother(), kPlain, false},
      {"packed, 100 records, one local record", PackedOneRecordManyEntries(scratch, 100), kPacked, true},
  };
  const fs::path archive = scratch / "bomb.zip";
  const fs::path destination = scratch / "out";
  for (const Case& c : cases) {
    WriteFile(archive, c.bytes);
    // Nothing of an overlapping entry is read ahead either.
    std::string damage;
    const auto directory = ZipDirectory::Open(U16(archive), damage);
    ASSERT_TRUE(directory) << damage;
    const auto candidates = ListPrefetchCandidates(*directory, [](const ZipEntryInfo&) { return true; });
    for (const bool ahead : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (ahead ? ", ahead" : ", in turn"));
      fs::remove_all(destination);
      LogRecorder log;
      EXPECT_EQ(Unpack(c.mode, archive, destination, ahead), 1);
      EXPECT_EQ(BytesBelow(destination), 0u);
      const auto errors = log.AtLevel(50);
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].text, "Refusing entry whose data overlaps another entry or the central directory: " +
                                    (destination / "f000").string());
    }
    if (c.inTheDirectory) {
      EXPECT_TRUE(candidates.empty()) << c.name;
    }

    const CommandResult unpacked = RunCommand("unpack " + Quote(archive) + " " + Quote(destination));
    EXPECT_EQ(unpacked.exitCode, 1) << c.name << unpacked.output;
    EXPECT_EQ(BytesBelow(destination), 0u) << c.name;
    const CommandResult tested = RunCommand("test -q " + Quote(archive));
    EXPECT_EQ(tested.exitCode, 1) << c.name << tested.output;
    EXPECT_NE(tested.output.find("f000: its data overlaps another entry"), std::string::npos)
        << c.name << tested.output;
  }
}

// Neighbours that touch but do not overlap, as every writer lays them out,
// with and without data descriptors, pass.
TEST(HostileArchive, EntriesSideBySideAreNotOverlaps) {
  ScratchFolder scratch;
  WriteFile(scratch / "in" / "a", "");
  WriteFile(scratch / "in" / "b", RandomBytes(1000));
  WriteFile(scratch / "in" / "c" / "d", std::string(100000, 'd'));
  for (const int32_t mode : {kPlain, kPacked}) {
    SCOPED_TRACE(mode);
    // A plain archive is written beside its folder, named after it.
    const fs::path archive = scratch / (mode == kPlain ? "in.zip" : "in.vz");
    ASSERT_EQ(Compress(scratch / "in", archive, mode), 0);
    const LogRecorder log;
    EXPECT_EQ(Decompress(archive, scratch / ("out" + std::to_string(mode)), mode), 0);
    EXPECT_TRUE(log.AtLevel(50).empty()) << log.messages().front().text;
  }
  // zip writing to a pipe puts a data descriptor after each entry's data.
  const auto zipped =
      velazip::testing::Run("cd " + Quote(scratch / "in") + " && zip -q -r - . | cat > " + Quote(scratch / "fd.zip"));
  ASSERT_EQ(zipped.exitCode, 0) << zipped.output;
  EXPECT_EQ(Decompress(scratch / "fd.zip", scratch / "out-fd", kPlain), 0);
  EXPECT_EQ(ReadFile(scratch / "out-fd" / "c" / "d"), std::string(100000, 'd'));
}

// ---------------------------------------------------------------- the end record's count

TEST(HostileArchive, EveryRecordIsReadWhateverTheEndRecordCounts) {
  ScratchFolder scratch;
  const std::vector<std::string> names = {"e0", "e1", "e2"};
  const fs::path archive = scratch / "counted.zip";
  const fs::path destination = scratch / "out";
  for (const uint16_t count : {0, 2, 7}) {
    SCOPED_TRACE(count);
    std::string bytes;
    std::vector<CentralRecord> central;
    for (const std::string& name : names) {
      const std::string data = "data of " + name;
      central.push_back({name, 0, CrcOf(data), data.size(), data.size(), bytes.size()});
      bytes += LocalHeader(name, 0, CrcOf(data), data.size(), data.size()) + data;
    }
    AppendDirectory(bytes, central, count);
    WriteFile(archive, bytes);
    for (const bool ahead : {true, false}) {
      fs::remove_all(destination);
      LogRecorder log;
      EXPECT_EQ(Unpack(kPlain, archive, destination, ahead), 1);
      for (const std::string& name : names) EXPECT_EQ(ReadFile(destination / name), "data of " + name);
      const auto errors = log.AtLevel(50);
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].text, "Failed to go to the next file.");
    }
    fs::remove_all(destination);
    const CommandResult unpacked = RunCommand("unpack " + Quote(archive) + " " + Quote(destination));
    EXPECT_EQ(unpacked.exitCode, 1) << unpacked.output;
    EXPECT_EQ(ReadFile(destination / "e2"), "data of e2");
    const CommandResult listed = RunCommand("list " + Quote(archive));
    EXPECT_EQ(listed.exitCode, 1) << listed.output;
    EXPECT_NE(listed.output.find("e2"), std::string::npos) << listed.output;
    const CommandResult tested = RunCommand("test " + Quote(archive));
    EXPECT_EQ(tested.exitCode, 1) << tested.output;
    EXPECT_NE(tested.output.find("e2: OK"), std::string::npos) << tested.output;
    EXPECT_NE(tested.output.find("its end record counts other than the 3 entries"), std::string::npos) << tested.output;
  }
}

// ---------------------------------------------------------------- packed archives

// A packed archive of a file above 64 KiB (whose size text is "100000"),
// a small one, an empty one and a folder.
fs::path MakePackedArchive(const ScratchFolder& scratch) {
  WriteFile(scratch / "in" / "big.txt", std::string(100000, 'b'));
  WriteFile(scratch / "in" / "small.txt", "small");
  WriteFile(scratch / "in" / "sub" / "empty", "");
  const fs::path archive = scratch / "packed.vz";
  EXPECT_EQ(Compress(scratch / "in", archive, kPacked), 0);
  return archive;
}

// No checksum covers the size text: a packed entry whose stored bytes pass
// their CRC-32 and whose stream ends with its end mark is whole, and a size
// text that disagrees (as the packed reader reads it) is told at level 40.
TEST(HostileArchive, ASizeTextThatDisagreesIsAdviceWhenTheDataIsWhole) {
  ScratchFolder scratch;
  const fs::path archive = MakePackedArchive(scratch);
  const std::string good = ReadFile(archive);
  const size_t field = good.find(std::string("100000\0", 7));
  ASSERT_NE(field, std::string::npos);
  const struct Case {
    const char* name;
    size_t at;  // within the size text and its NUL
    char byte;
  } cases[] = {
      {"a larger digit", 0, '2'}, {"a digit made the NUL", 5, '\0'}, {"a leading zero", 0, '0'},
      {"a letter", 5, 'x'},       {"the NUL made a digit", 6, '5'},
  };
  const fs::path destination = scratch / "out";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    bytes[field + c.at] = c.byte;
    WriteFile(archive, bytes);
    EXPECT_EQ(DetectArchiveKind(U16(archive)), ArchiveKind::Packed);
    for (const bool ahead : {true, false}) {
      fs::remove_all(destination);
      LogRecorder log;
      EXPECT_EQ(Unpack(kPacked, archive, destination, ahead), 0);
      EXPECT_EQ(ReadFile(destination / "big.txt"), std::string(100000, 'b'));
      EXPECT_TRUE(log.Contains("but its data decodes to 100000 bytes, which are written: " +
                               (destination / "big.txt").string()));
      EXPECT_EQ(log.AtLevel(40).size(), 1u);
      EXPECT_TRUE(log.AtLevel(50).empty());
    }
    fs::remove_all(destination);
    const CommandResult unpacked = RunCommand("unpack " + Quote(archive) + " " + Quote(destination));
    EXPECT_EQ(unpacked.exitCode, 0) << unpacked.output;
    EXPECT_NE(unpacked.output.find("decodes to 100000 bytes"), std::string::npos) << unpacked.output;
    const CommandResult tested = RunCommand("test -q " + Quote(archive));
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
  }
}

TEST(HostileArchive, APackedArchiveBehindAStubUnpacksAsItWould) {
  ScratchFolder scratch;
  const fs::path archive = MakePackedArchive(scratch);
  const std::string bytes = ReadFile(archive);
  const auto expected = SnapshotTree(scratch / "in");
  for (const size_t prefix : {size_t{1}, size_t{4099}}) {
    SCOPED_TRACE(prefix);
    const fs::path stubbed = scratch / "stubbed.vz";
    WriteFile(stubbed, std::string(prefix, 'M') + bytes);
    for (const bool ahead : {true, false}) {
      const fs::path destination = scratch / ("out" + std::to_string(ahead));
      fs::remove_all(destination);
      LogRecorder log;
      EXPECT_EQ(Unpack(kPacked, stubbed, destination, ahead), 0);
      EXPECT_EQ(SnapshotTree(destination), expected);
      EXPECT_TRUE(log.AtLevel(50).empty());
    }
    const fs::path destination = scratch / "out-command";
    fs::remove_all(destination);
    const CommandResult unpacked = RunCommand("unpack " + Quote(stubbed) + " " + Quote(destination));
    EXPECT_EQ(unpacked.exitCode, 0) << unpacked.output;
    EXPECT_EQ(SnapshotTree(destination), expected);
    const CommandResult tested = RunCommand("test -q " + Quote(stubbed));
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
  }
}

// The packed writer's entry of an empty file is told packed by its data alone.
TEST(HostileArchive, AnArchiveOfEmptyFilesIsToldPacked) {
  ScratchFolder scratch;
  WriteFile(scratch / "in" / "empty", "");
  ASSERT_EQ(Compress(scratch / "in", scratch / "empty.vz", kPacked), 0);
  EXPECT_EQ(DetectArchiveKind(U16(scratch / "empty.vz")), ArchiveKind::Packed);
}

// Packed entries beside plain ones: neither mode unpacks it all, so the
// command asks for one, and unpacks as told once it has it.
TEST(HostileArchive, TheCommandAsksForAModeForAMixedArchive) {
  using namespace std::string_literals;
  ScratchFolder scratch;
  const fs::path archive = scratch / "mixed.zip";
  // An empty file's packed entry beside a deflated one.
  ASSERT_TRUE(BuildArchive(archive, {{"empty", "\x18\x00"s, 0, "0\0"s}, {"plain.txt", "plain text"}}));
  EXPECT_EQ(DetectArchiveKind(U16(archive)), ArchiveKind::Mixed);

  const CommandResult refused = RunCommand("unpack " + Quote(archive) + " " + Quote(scratch / "out"));
  EXPECT_EQ(refused.exitCode, 2) << refused.output;
  EXPECT_NE(refused.output.find("holds both packed and plain entries"), std::string::npos) << refused.output;
  EXPECT_FALSE(fs::exists(scratch / "out" / "plain.txt"));
  // Told plain, the command unpacks the plain entries and refuses the
  // packed one with its line: never its raw stream as the file.
  const CommandResult plain = RunCommand("unpack --plain " + Quote(archive) + " " + Quote(scratch / "out"));
  EXPECT_EQ(plain.exitCode, 1) << plain.output;
  EXPECT_NE(plain.output.find("it is a packed entry"), std::string::npos) << plain.output;
  EXPECT_EQ(ReadFile(scratch / "out" / "plain.txt"), "plain text");
  const CommandResult tested = RunCommand("test -q " + Quote(archive));
  EXPECT_EQ(tested.exitCode, 1) << tested.output;
  EXPECT_NE(tested.output.find("both packed and plain entries"), std::string::npos) << tested.output;
}

}  // namespace
}  // namespace velazip::testing
