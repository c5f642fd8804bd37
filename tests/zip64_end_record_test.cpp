// The records after the central directory: the classic end record while its
// fields hold the counts, size and offset, a Zip64 end record and locator
// before it when they do not, read by zip tools and by our own readers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include "container/zip_end_records.h"
#include "container/zip_reader.h"
#include "container/zip_writer.h"
#include "platform/error.h"
#include "support/test_support.h"

namespace velazip::testing {
namespace {

std::string Field(uint64_t value, size_t width) {
  std::string bytes;
  for (size_t i = 0; i < width; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return bytes;
}

std::string ClassicEnd(uint64_t count, uint64_t size, uint64_t offset) {
  return "PK\x05\x06" + Field(0, 4) + Field(count, 2) + Field(count, 2) + Field(size, 4) + Field(offset, 4) +
         Field(0, 2);
}

// The Zip64 end record and its locator, laid out as zip and 7-Zip lay them
// out, for a directory followed at once by them: made on Unix, version 4.5.
std::string Zip64EndAndLocator(uint64_t entries, uint64_t size, uint64_t offset) {
  return "PK\x06\x06" + Field(44, 8) + Field(0x032D, 2) + Field(45, 2) + Field(0, 8) + Field(entries, 8) +
         Field(entries, 8) + Field(size, 8) + Field(offset, 8) + "PK\x06\x07" + Field(0, 4) + Field(offset + size, 8) +
         Field(1, 4);
}

// An archive of `entries` empty stored entries named by five digits: 35
// bytes of local record and 51 of central record each.
void WriteEmptyEntries(const fs::path& archive, unsigned entries) {
  ZipArchiveWriter writer;
  ASSERT_TRUE(writer.Create(U16(archive)));
  for (unsigned i = 0; i < entries; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%05u", i);
    EntryInfo info;
    info.time = {2024, 0, 2, 3, 4, 6};
    info.externalAttributes = (0100644u << 16) | 0x20;
    ASSERT_EQ(writer.BeginEntry(EntryName::Utf8(name), info, {}, kMethodStored, 0, 0), ZipStatus::Ok);
    ASSERT_EQ(writer.EndEntry(), ZipStatus::Ok);
  }
  ASSERT_TRUE(writer.Close());
  ASSERT_TRUE(writer.PutInPlace());
}

// From 0xFFFF entries on, the count is in the Zip64 end record and both
// 16-bit counts say 0xFFFF; below, the archive ends exactly as before, with
// the classic record alone.
TEST(Zip64EndRecordTest, ArchiveEndsWithZip64RecordsFrom65535Entries) {
  const struct {
    unsigned entries;
    bool zip64;
  } cases[] = {{0, false}, {3, false}, {65534, false}, {65535, true}, {70000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries);
    const ScratchFolder scratch;
    const fs::path archive = scratch / "many.zip";
    WriteEmptyEntries(archive, c.entries);
    const std::string bytes = ReadFile(archive);
    const uint64_t offset = 35ull * c.entries;
    const uint64_t size = 51ull * c.entries;
    const std::string expectedEnd = c.zip64
                                        ? Zip64EndAndLocator(c.entries, size, offset) + ClassicEnd(0xFFFF, size, offset)
                                        : ClassicEnd(c.entries, size, offset);
    ASSERT_EQ(bytes.size(), offset + size + expectedEnd.size());
    EXPECT_EQ(bytes.substr(offset + size), expectedEnd);
    EXPECT_EQ(bytes.find("PK\x06\x06"), c.zip64 ? offset + size : std::string::npos);
  }
}

// Each field of the classic record keeps its value where it fits and says
// "see the Zip64 record" where it does not.
TEST(Zip64EndRecordTest, ClassicFieldsSaturateOneByOne) {
  const struct {
    WrittenDirectory directory;
    bool needed;
    std::string classic;
  } cases[] = {
      {{0xFFFE, 0xFFFFFFFE, 0x10}, false, ""},
      {{0xFFFF, 100, 200}, true, ClassicEnd(0xFFFF, 200, 100)},
      {{3, 0xFFFFFFFF, 150}, true, ClassicEnd(3, 150, 0xFFFFFFFF)},
      {{3, 5ull << 30, 150}, true, ClassicEnd(3, 150, 0xFFFFFFFF)},
      {{100000000, 1000, 0xFFFFFFFF}, true, ClassicEnd(0xFFFF, 0xFFFFFFFF, 1000)},
      {{1ull << 33, 6ull << 30, 5ull << 30}, true, ClassicEnd(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF)},
  };
  for (const auto& c : cases) {
    const WrittenDirectory& d = c.directory;
    SCOPED_TRACE(std::to_string(d.entries) + " entries at " + std::to_string(d.offset));
    EXPECT_EQ(NeedsZip64EndRecords(d), c.needed);
    if (!c.needed) continue;
    EXPECT_EQ(EndRecordsWithZip64(d), Zip64EndAndLocator(d.entries, d.size, d.offset) + c.classic);
  }
}

// Past 4 GiB minizip writes Zip64 end records of its own, with the classic
// offset saturated; they are replaced by ours in place.
TEST(Zip64EndRecordTest, MinizipsOwnZip64RecordsAreReplacedInPlace) {
  const ScratchFolder scratch;
  const fs::path path = scratch / "tail.zip";
  const uint64_t entries = 70000;
  std::string directory;
  for (uint64_t i = 0; i < entries; ++i)
    directory += "PK\x01\x02" + std::string(24, '\0') + Field(1, 2) + std::string(16, '\0') + "n";
  const std::string minizipTail = "PK\x06\x06" + Field(44, 8) + Field(45, 2) + Field(45, 2) + Field(0, 8) +
                                  Field(entries, 8) + Field(entries, 8) + Field(directory.size(), 8) + Field(0, 8) +
                                  "PK\x06\x07" + Field(0, 4) + Field(directory.size(), 8) + Field(1, 4) +
                                  ClassicEnd(0xFFFF, directory.size(), 0xFFFFFFFF);
  WriteFile(path, directory + minizipTail);
  {
    platform::File file =
        platform::File::Open(U16(path), platform::FileAccess::ReadWrite, platform::FileCreation::OpenExisting);
    ASSERT_TRUE(file.IsOpen());
    ASSERT_TRUE(CompleteEndRecords(file, entries));
  }
  EXPECT_EQ(ReadFile(path), directory + EndRecordsWithZip64({entries, 0, directory.size()}));
}

bool FailWritesOfZip64EndRecords(platform::FileOperation operation, size_t size, int* errorCode) {
  if (operation != platform::FileOperation::Write || size != 98) return false;
  *errorCode = ENOSPC;
  return true;
}

// Records that cannot be written fail the close with the system's reason,
// rather than leave an archive that tools refuse taken for a whole one.
TEST(Zip64EndRecordTest, FailedWriteOfTheRecordsFailsTheClose) {
  const ScratchFolder scratch;
  ArmedFaults failing(&FailWritesOfZip64EndRecords);
  ZipArchiveWriter writer(&failing);
  ASSERT_TRUE(writer.Create(U16(scratch / "many.zip")));
  for (unsigned i = 0; i < 65535; ++i) {
    ASSERT_EQ(writer.BeginEntry(EntryName::Utf8(std::to_string(100000 + i)), {}, {}, kMethodStored, 0, 0),
              ZipStatus::Ok);
    ASSERT_EQ(writer.EndEntry(), ZipStatus::Ok);
  }
  bool closed = false;
  int error = 0;
  failing.armed = true;
  const platform::Status status = writer.Close();
  closed = status.ok();
  error = status.code();
  EXPECT_FALSE(closed);
  EXPECT_EQ(error, ENOSPC);
}

// What zip writes for so many entries, every tool reads and tests whole, and
// so do our reader, the command's test and our unpack.
TEST(Zip64EndRecordTest, SeventyThousandEntriesReadEverywhere) {
  const ScratchFolder scratch;
  const fs::path archive = scratch / "many.zip";
  constexpr unsigned kEntries = 70000;
  WriteEmptyEntries(archive, kEntries);
  const std::string count = std::to_string(kEntries);

  const auto unzipTest = Shell("unzip -tq " + Quote(archive));
  EXPECT_EQ(unzipTest.exitCode, 0) << unzipTest.output;
  EXPECT_NE(unzipTest.output.find("No errors detected"), std::string::npos) << unzipTest.output;
  if (HaveTool("7zz")) {
    const auto sevenTest = Shell("7zz t " + Quote(archive));
    EXPECT_EQ(sevenTest.exitCode, 0) << sevenTest.output;
    EXPECT_NE(sevenTest.output.find("Files: " + count), std::string::npos) << sevenTest.output;
  }
  if (HaveTool("bsdtar")) {
    const auto listed = Shell("bsdtar -tf " + Quote(archive) + " | wc -l");
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_EQ(listed.output, count + "\n");
  }
  const auto python = Shell(std::string(VELAZIP_TEST_PYTHON) +
                            " -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                            "print(len(z.infolist()), z.testzip())' " +
                            Quote(archive));
  EXPECT_EQ(python.exitCode, 0) << python.output;
  EXPECT_EQ(python.output, count + " None\n");

  ZipArchiveReader reader;
  ASSERT_TRUE(reader.Open(U16(archive)));
  EXPECT_EQ(reader.directory()->entries().size(), kEntries);
  unsigned walked = 0;
  for (ZipStatus at = reader.GoToFirstEntry(); at == ZipStatus::Ok; at = reader.GoToNextEntry()) ++walked;
  EXPECT_EQ(walked, kEntries);
  reader.Close();

  const auto tested = Shell(std::string(VELAZIP_TEST_CLI) + " test --quiet " + Quote(archive));
  EXPECT_EQ(tested.exitCode, 0) << tested.output;

  ASSERT_EQ(Decompress(archive, scratch / "out", 0), 0);
  size_t files = 0;
  for (const auto& item : fs::directory_iterator(scratch / "out")) files += item.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, kEntries);
}

}  // namespace
}  // namespace velazip::testing
