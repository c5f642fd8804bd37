// The archive reader on archives other tools make and on damaged ones, one
// small fixture per case, each checked through the library (its unpacking
// and its listing export) and through the command (list, test, unpack).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/test_support.h"
#include "velazip/velazip.h"

namespace velazip::testing {
namespace {

// One entry as another writer lays it out.
struct Raw {
  std::string name;
  std::string stored;  // the data as it lies in the archive
  uint16_t method = 0;
  // This and the size describe the unpacked data. Stored() sets both, and a row that later swaps
  // the stored bytes keeps them, which is how a header can disagree with its stream.
  uint32_t crc = 0;
  uint64_t size = 0;
  // The high byte, 3, names the host system and the low byte, 0x14, is version 2.0.
  uint16_t madeBy = 0x0314;  // Unix
  // For a Unix host the upper 16 bits hold the file mode, here a regular file with rw-r--r--.
  uint32_t external = 0100644u << 16;
  // The year counts from 1980, so 45 gives 2025. Month and day follow, and the lower 16 bits, the
  // time of day, stay zero.
  uint32_t dosDateTime = (45u << 25) | (1u << 21) | (1u << 16);  // 2025-01-01 00:00
  // Written to the local header only, as centralExtra goes to the central directory only, so a row
  // can place a field in just one of the two.
  std::string localExtra;
  std::string centralExtra;
};

// Builds an uncompressed entry whose checksum and sizes agree. Rows start from it and then change
// only the fields their case is about.
Raw Stored(std::string name, const std::string& data) {
  Raw raw;
  raw.name = std::move(name);
  raw.stored = data;
  raw.crc = CrcOf(data);
  raw.size = data.size();
  return raw;
}

struct Layout {
  // Added after every offset has been worked out, so the recorded offsets do not count it.
  std::string prefix;  // bytes in front of the archive
  std::string comment;
  std::string suffix;             // bytes after the end record
  bool zip64 = false;             // with a Zip64 end record and locator
  // Has effect only without zip64, which writes 0xFFFF in both count fields instead.
  std::optional<uint16_t> count;  // the end record's counts, when not the real one
};

// Writes the local headers with their data and collects the central directory in the same pass,
// then appends the directory, the optional Zip64 records and the end record. Values are written as
// given and never checked against each other, so a row can describe an inconsistent archive.
std::string Archive(const std::vector<Raw>& entries, const Layout& layout = Layout{"", "", "", false, std::nullopt}) {
  std::string bytes;
  std::string central;
  for (const Raw& e : entries) {
    // Counted from the first local header, not from the start of the file. With a prefix of 5000
    // bytes the first entry records 0 but lies at 5000.
    const uint64_t offset = bytes.size();
    PutLe(bytes, 0x04034b50, 4);
    PutLe(bytes, 20, 2);
    // No flag bits are set, so no name is declared to be UTF-8 and the sizes stand in the header
    // itself.
    PutLe(bytes, 0, 2);
    PutLe(bytes, e.method, 2);
    PutLe(bytes, e.dosDateTime, 4);
    PutLe(bytes, e.crc, 4);
    PutLe(bytes, e.stored.size(), 4);
    PutLe(bytes, e.size, 4);
    PutLe(bytes, e.name.size(), 2);
    PutLe(bytes, e.localExtra.size(), 2);
    bytes += e.name + e.localExtra + e.stored;
    PutLe(central, 0x02014b50, 4);
    PutLe(central, e.madeBy, 2);
    PutLe(central, 20, 2);
    PutLe(central, 0, 2);
    PutLe(central, e.method, 2);
    PutLe(central, e.dosDateTime, 4);
    PutLe(central, e.crc, 4);
    PutLe(central, e.stored.size(), 4);
    PutLe(central, e.size, 4);
    PutLe(central, e.name.size(), 2);
    PutLe(central, e.centralExtra.size(), 2);
    PutLe(central, 0, 2);
    PutLe(central, 0, 2);
    PutLe(central, 0, 2);
    PutLe(central, e.external, 4);
    PutLe(central, offset, 4);
    central += e.name + e.centralExtra;
  }
  const uint64_t directoryOffset = bytes.size();
  bytes += central;
  if (layout.zip64) {
    const uint64_t zip64Offset = bytes.size();
    PutLe(bytes, 0x06064b50, 4);
    // The record's size leaves out its own first 12 bytes, signature and size field: 56 - 12 = 44.
    // Adding a field below means raising it.
    PutLe(bytes, 44, 8);
    PutLe(bytes, 45, 2);
    PutLe(bytes, 45, 2);
    PutLe(bytes, 0, 4);
    PutLe(bytes, 0, 4);
    PutLe(bytes, entries.size(), 8);
    PutLe(bytes, entries.size(), 8);
    PutLe(bytes, central.size(), 8);
    PutLe(bytes, directoryOffset, 8);
    PutLe(bytes, 0x07064b50, 4);
    PutLe(bytes, 0, 4);
    // The locator points at the Zip64 end record, again without counting the prefix.
    PutLe(bytes, zip64Offset, 8);
    PutLe(bytes, 1, 4);
  }
  const uint16_t count = layout.count.value_or(static_cast<uint16_t>(entries.size()));
  PutLe(bytes, 0x06054b50, 4);
  PutLe(bytes, 0, 4);
  // All ones in the counts, size and offset tell a reader to take the real values from the Zip64
  // record.
  PutLe(bytes, layout.zip64 ? 0xFFFF : count, 2);
  PutLe(bytes, layout.zip64 ? 0xFFFF : count, 2);
  PutLe(bytes, layout.zip64 ? 0xFFFFFFFF : central.size(), 4);
  PutLe(bytes, layout.zip64 ? 0xFFFFFFFF : directoryOffset, 4);
  PutLe(bytes, layout.comment.size(), 2);
  // The comment length covers the comment alone, so the suffix is data that no record accounts
  // for.
  return layout.prefix + bytes + layout.comment + layout.suffix;
}

// A packed entry as the packed writer lays it out: the encoded stream and
// the size text, made by the library itself from one file.
std::string PackedArchiveOf(const ScratchFolder& scratch, const std::string& content, ProgressRecorder* progress) {
  const fs::path folder = scratch / "packed-in";
  // What an earlier call left in the same scratch folder would otherwise be packed too.
  fs::remove_all(folder);
  WriteFile(folder / "sub" / "f.bin", content);
  WriteFile(folder / "sub" / "g.txt", "second file");
  const fs::path archive = scratch / "made.vz";
  fs::remove(archive);
  // Zero is expected even when the progress callback abandons a file: that cuts the entry short
  // but does not fail the run.
  EXPECT_EQ(Compress(folder, archive, kPacked, progress), 0);
  return ReadFile(archive);
}

// Filled by Collect during one listing. Each entry adds one element to every vector, so the same
// index means the same entry in all of them.
struct Listed {
  std::string lines;               // "name type size packed-size method" per entry, as list --json gives them
  std::vector<std::string> paths;  // "" for a refused name
  std::vector<int32_t> kinds;
  std::vector<int64_t> modified;
  std::vector<bool> packed;
};

// The listing callback, with the Listed to fill as its context. The kind is used as an index, so
// the order of the names must follow the values of the entry kind constants.
int32_t Collect(void* context, const VelazipEntry* entry) {
  auto& listed = *static_cast<Listed*>(context);
  const char* kinds[] = {"file", "folder", "link"};
  // Uses the name's raw bytes with their explicit length, so a name in another encoding stays as
  // it lies in the archive. The line's layout must match what the Python script in the test
  // prints.
  listed.lines += std::string(entry->nameBytes, entry->nameLength) + " " + kinds[entry->kind] + " " +
                  std::to_string(entry->size) + " " + std::to_string(entry->compressedSize) + " " +
                  std::to_string(entry->method) + "\n";
  listed.paths.push_back(U8(entry->path));
  listed.kinds.push_back(entry->kind);
  listed.modified.push_back(entry->modified);
  listed.packed.push_back(entry->packed != 0);
  return 0;
}

// Text that is not valid UTF-8 does not survive the trip through UTF-16 and back unchanged.
bool IsValidUtf8(const std::string& text) { return U8(U16(text)) == text; }

// Whole seconds since 1970, or -1 when the file cannot be read, so a missing file fails the
// comparison instead of stopping the test.
int64_t ModifiedTime(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_mtime : -1;
}

// The arguments go to the shell as they are, so callers quote paths themselves. Error output is
// merged in, which lets the test search warnings and show them on failure.
CommandResult Cli(const std::string& arguments) {
  return velazip::testing::Run(std::string(VELAZIP_TEST_CLI) + " " + arguments + " 2>&1");
}

struct Row {
  const char* what;
  // Returns the archive's bytes. The scratch folder is for rows that have the library pack real
  // files first.
  std::function<std::string(const ScratchFolder&)> make;
  int32_t mode;       // the library's unpacking mode
  int32_t result;     // its result
  const char* line;   // a fragment of a line it logs, or null
  int32_t lineLevel;  // that line's level
  int listResult;     // velazipListArchive's result (detecting the mode)
  int commandUnpack;  // the command's exit status, the mode left to it
  int commandTest;    // and of test and list
  int commandList;
  // Runs after both unpacking and listing by the library. May be empty when the results say
  // enough.
  std::function<void(const fs::path& destination, const Listed& listed)> check;
};

TEST(ZipReaderRows, EachArchiveHasItsOutcomeThroughTheLibraryAndTheCommand) {
  using namespace std::string_literals;
  // Not valid UTF-8, since 0x90 cannot begin a character, so this row skips the comparison with
  // the JSON listing.
  const std::string sjisName =
      "\x90\x56\x82\xB5\x82\xA2\x83\x74\x83\x48\x83\x8B\x83\x5F\x2F\x83\x65\x83\x58\x83\x67\x2E\x74\x78\x74"s;
  const std::string unicodeName = "新しいフォルダ/テスト.txt";
  // The s suffix keeps the zero bytes; a plain literal would end at the first one.
  const std::string font = "\x00\x01\x00\x00\x00\x0b\x00\x80"s + RandomBytes(3000, 7);
  const std::string big = RandomBytes(300000, 9);
  const auto hello = [](const fs::path& d, const Listed&) { EXPECT_EQ(ReadFile(d / "a.txt"), "hello"); };

  const std::vector<Row> rows = {
      {"a comment of 65,535 bytes",
       [](const ScratchFolder&) {
         // The largest comment a two-byte length allows. It puts the 22-byte end record 65,557
         // bytes before the end of the file, the farthest back a search has to go.
         return Archive({Stored("a.txt", "hello")}, Layout{"", std::string(65535, 'c'), "", false, std::nullopt});
       },
       kPlain, 0, nullptr, 0, 0, 0, 0, 0, hello},
      {"a Shift-JIS name with its Unicode Path field",
       [&](const ScratchFolder&) {
         Raw raw = Stored(sjisName, "text");
         raw.madeBy = 0x0014;  // MS-DOS
         raw.external = 0x20;
         PutLe(raw.centralExtra, 0x7075, 2);
         // The 5 covers the version byte and the four-byte checksum in front of the name.
         PutLe(raw.centralExtra, 5 + unicodeName.size(), 2);
         raw.centralExtra += '\x01';
         // The checksum ties the field to the header's name; with another value the field would
         // count as stale.
         PutLe(raw.centralExtra, CrcOf(sjisName), 4);
         raw.centralExtra += unicodeName;
         return Archive({raw});
       },
       kPlain, 0, nullptr, 0, 0, 0, 0, 0,
       [&](const fs::path& d, const Listed& listed) {
         EXPECT_EQ(ReadFile(d / unicodeName), "text");
         ASSERT_EQ(listed.paths.size(), 1u);
         EXPECT_EQ(listed.paths[0], unicodeName);
       }},
      {"times in the Unix extra field only",
       [](const ScratchFolder&) {
         Raw raw = Stored("a.txt", "hello");
         raw.dosDateTime = (10u << 25) | (6u << 21) | (1u << 16);  // 1990, far from the field's time
         PutLe(raw.centralExtra, 0x5855, 2);
         // Two four-byte times and no owner fields. The times differ so that taking one for the
         // other fails the check.
         PutLe(raw.centralExtra, 8, 2);
         PutLe(raw.centralExtra, 1600000000, 4);  // access
         PutLe(raw.centralExtra, 1700000000, 4);  // modification
         return Archive({raw});
       },
       kPlain, 0, nullptr, 0, 0, 0, 0, 0,
       [&](const fs::path& d, const Listed& listed) {
         hello(d, listed);
         EXPECT_EQ(ModifiedTime(d / "a.txt"), 1700000000);
         ASSERT_EQ(listed.modified.size(), 1u);
         EXPECT_EQ(listed.modified[0], 1700000000);
       }},
      {"a self-extractor with a Zip64 end record",
       [](const ScratchFolder&) {
         // Every recorded offset, the locator's included, is 5000 too small, so the reader has to
         // find the shift itself.
         return Archive({Stored("a.txt", "hello")}, Layout{std::string(5000, 'M'), "", "", true, std::nullopt});
       },
       kPlain, 0, nullptr, 0, 0, 0, 0, 0, hello},
      {"an empty archive with bytes after its end record",
       [](const ScratchFolder&) {
         // The archive is just a 22-byte end record with 14 bytes after it. The library's
         // unpacking reports failure here, while listing and all three commands succeed.
         return Archive({}, Layout{"", "", "trailing bytes", false, std::nullopt});
       },
       kPlain, 1, "Failed to get file count.", 50, 0, 0, 0, 0,
       [](const fs::path&, const Listed& listed) { EXPECT_TRUE(listed.paths.empty()); }},
      {"an end record cut short",
       [](const ScratchFolder&) {
         std::string bytes = Archive({Stored("a.txt", "hello")});
         // Leaves 17 of the end record's 22 bytes: the comment length and most of the directory
         // offset are gone.
         bytes.resize(bytes.size() - 5);
         return bytes;
       },
       kPlain, 1, "its end record is cut short", 50, 1, 1, 1, 1,
       [](const fs::path& d, const Listed&) { EXPECT_FALSE(fs::exists(d / "a.txt")); }},
      {"an end record that counts no entries over a directory that holds one",
       [](const ScratchFolder&) {
         // The 0 is a set value, unlike nullopt, which would write the real count of 1. The file
         // is still expected on disk although the result is a failure.
         return Archive({Stored("a.txt", "hello")}, Layout{"", "", "", false, 0});
       },
       kPlain, 1, "Failed to go to the next file.", 50, 1, 1, 1, 1, hello},
      {"a deflate stream that runs on past its stated size",
       [](const ScratchFolder&) {
         Raw raw = Stored("a.txt", "hello");
         // The stream unpacks to 24 bytes while size and checksum still describe the 5 of "hello".
         // Listing reads no data and so succeeds.
         raw.stored = RawDeflate("hello, and more after it");
         raw.method = 8;
         return Archive({raw});
       },
       kPlain, 1, "Failed to read the data of entry", 50, 0, 1, 1, 0, nullptr},
      {"stored fonts whose bytes look like a packed stream",
       [&](const ScratchFolder&) {
         Raw raw = Stored("font.ttf", font);
         raw.localExtra = "UT\x05\x00\x01\x00\x00\x00\x00"s;  // as zip -0 stores it
         return Archive({raw, Stored("bare.ttf", font)});
       },
       kPlain, 0, nullptr, 0, 0, 0, 0, 0,
       [&](const fs::path& d, const Listed& listed) {
         EXPECT_EQ(ReadFile(d / "font.ttf"), font);
         EXPECT_EQ(ReadFile(d / "bare.ttf"), font);
         EXPECT_EQ(listed.packed, (std::vector<bool>{false, false}));
       }},
      {"a packed archive whose first file entry is damaged, after a folder entry",
       [&](const ScratchFolder& scratch) {
         // The data is large enough for byte 1000 to fall well inside the stream, and the XOR with
         // a nonzero value is certain to change that byte.
         std::string bytes = PackedArchiveOf(scratch, big, nullptr);
         const auto headers = FindHeaders(bytes);
         // The folder "sub/", then "sub/f.bin": its stream damaged in the middle.
         bytes[DataOffset(bytes, headers[1]) + 1000] ^= 0x55;
         return bytes;
       },
       kPacked, 1, "entry: ", 50, 0, 1, 1, 0,
       [&](const fs::path& d, const Listed& listed) {
         // Taking substr first keeps the check valid for an empty file as well.
         EXPECT_NE(ReadFile(d / "sub" / "f.bin").substr(0, 1), "\x18");  // never the raw stream
         EXPECT_EQ(listed.packed, (std::vector<bool>{false, true, true}));
       }},
      {"a packed archive in which the host abandoned a file while it was packed",
       [&](const ScratchFolder& scratch) {
         // Answers 1 to each report of phase 2 and 0 to the others.
         ProgressRecorder abandon([](const Report& r, size_t) { return r.phase == 2 ? 1 : 0; });
         return PackedArchiveOf(scratch, big, &abandon);
       },
       kPacked, 0, "Entry was cut when it was packed", 40, 0, 0, 0, 0,
       [&](const fs::path& d, const Listed&) {
         const std::string cut = ReadFile(d / "sub" / "f.bin");
         EXPECT_FALSE(cut.empty());
         EXPECT_LT(cut.size(), big.size());
         // What was packed before the cut must be an exact beginning of the original.
         EXPECT_EQ(cut, big.substr(0, cut.size()));
       }},
      {"packed size texts the packed reader takes: a leading blank, 0 for a small file",
       [](const ScratchFolder&) {
         // The length is given because the stream contains zero bytes. The entry's header size is
         // therefore 10, while the size text speaks of the 5 unpacked bytes.
         const std::string stream("\x18\x01\x00\x04hello\x00", 10);
         Raw blank = Stored("a.txt", stream);
         blank.localExtra = " 5\0"s;
         Raw zero = Stored("b.txt", stream);
         zero.localExtra = "0\0"s;
         return Archive({blank, zero});
       },
       kPacked, 0, "Entry's size text", 40, 0, 0, 0, 0,
       [](const fs::path& d, const Listed&) {
         EXPECT_EQ(ReadFile(d / "a.txt"), "hello");
         EXPECT_EQ(ReadFile(d / "b.txt"), "hello");
       }},
      {"a plain archive unpacked in packed mode",
       [](const ScratchFolder&) {
         Raw raw = Stored("a.txt", "hello");
         // An ordinary extra field stands where a packed entry has its size text. The commands
         // still succeed because they detect the mode, while the library is told the wrong one.
         raw.localExtra = "UT\x05\x00\x01\x00\x00\x00\x00"s;
         return Archive({raw});
       },
       kPacked, 1, "Not a packed entry", 50, 0, 0, 0, 0,
       [](const fs::path& d, const Listed&) { EXPECT_EQ(ReadFile(d / "a.txt"), ""); }},
      {"a packed archive unpacked in plain mode",
       [](const ScratchFolder&) {
         Raw raw = Stored("a.txt", std::string("\x18\x01\x00\x04hello\x00", 10));
         // A well-formed packed entry, so the failure comes from the mode alone. The raw stream
         // must not end up in a.txt as if it were the content.
         raw.localExtra = "5\0"s;
         return Archive({raw});
       },
       kPlain, 1, "Entry is a packed one", 50, 0, 0, 0, 0,
       [](const fs::path& d, const Listed&) { EXPECT_EQ(ReadFile(d / "a.txt"), ""); }},
      {"an entry made on Unix with the MS-DOS folder bit alone",
       [](const ScratchFolder&) {
         Raw raw = Stored("dir", "");
         // The upper 16 bits are zero and the name has no trailing slash, so only the MS-DOS bit
         // hints at a folder. For a Unix host it does not count, in unpacking or in listing.
         raw.external = 0x10;  // no Unix mode
         return Archive({raw});
       },
       kPlain, 0, nullptr, 0, 0, 0, 0, 0,
       [](const fs::path& d, const Listed& listed) {
         EXPECT_TRUE(fs::is_regular_file(d / "dir"));
         EXPECT_EQ(listed.kinds, std::vector<int32_t>{VELAZIP_ENTRY_FILE});
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new folder per row, so no row sees another's files.
    ScratchFolder scratch;
    const fs::path archive = scratch / "row.zip";
    WriteFile(archive, row.make(scratch));
    const fs::path destination = scratch / "library";
    Listed listed;
    {
      // Lives only for the library calls of this block, so each row is judged by its own messages.
      LogRecorder log;
      EXPECT_EQ(Decompress(archive, destination, row.mode), row.result);
      if (row.line != nullptr) {
        bool found = false;
        for (const LoggedMessage& message : log.AtLevel(row.lineLevel)) {
          found = found || message.text.find(row.line) != std::string::npos;
        }
        EXPECT_TRUE(found) << (log.messages().empty() ? "(no line)" : log.messages()[0].text);
      }
      // A success must not hide an error line. This is checked before the listing, whose messages
      // do not count here.
      if (row.result == 0 && row.lineLevel != 50) {
        EXPECT_TRUE(log.AtLevel(50).empty());
      }
      // Always detects the mode, whatever mode the row unpacked with.
      EXPECT_EQ(velazipListArchive(U16(archive).c_str(), VELAZIP_MODE_DETECT, &Collect, &listed), row.listResult);
    }
    if (row.check) row.check(destination, listed);

    // Apart from the library's destination, so neither run can make up for files the other failed
    // to write.
    const fs::path byCommand = scratch / "command";
    const CommandResult unpacked = Cli("unpack -q " + Quote(archive) + " " + Quote(byCommand));
    EXPECT_EQ(unpacked.exitCode, row.commandUnpack) << unpacked.output;
    const CommandResult tested = Cli("test -q " + Quote(archive));
    EXPECT_EQ(tested.exitCode, row.commandTest) << tested.output;
    // What unpacking warns of, a whole entry cut when it was packed or a size
    // text that disagrees, test names too.
    if (row.result == 0 && row.lineLevel == 40) {
      EXPECT_NE(tested.output.find("warning: "), std::string::npos) << tested.output;
    }
    const CommandResult list = Cli("list " + Quote(archive));
    EXPECT_EQ(list.exitCode, row.commandList) << list.output;
    // The command's listing is the export's.
    if (row.commandList == 0) {
      // The full name is needed because inside a test body a bare Run finds the test class's own
      // member. The exit status is that of Python, the last command in the pipe, so 0 also shows
      // that the JSON could be parsed.
      const CommandResult json = velazip::testing::Run(
          std::string(VELAZIP_TEST_CLI) + " list --json " + Quote(archive) + " | " + VELAZIP_TEST_PYTHON +
          " -c 'import json, sys\nfor e in json.load(sys.stdin)[\"entries\"]: print(e[\"name\"], e[\"type\"], "
          "e[\"size\"], e[\"packed_size\"], e[\"method_number\"])'");
      EXPECT_EQ(json.exitCode, 0) << json.output;
      if (IsValidUtf8(listed.lines)) {
        EXPECT_EQ(json.output, listed.lines);
      }
    }
  }
}

}  // namespace
}  // namespace velazip::testing
