// Extraction shared by both readers: where entries land, which ones are
// refused, the messages of every failure, and the progress reports.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "container/packed_entry.h"
#include "extract/vela_unzip_handler.h"
#include "platform/file.h"
#include "support/archive_builder.h"
#include "support/test_support.h"

namespace velazip::testing {
namespace {

class ExtractionTest : public ::testing::Test {
 protected:
  ScratchFolder scratch;
  fs::path archive = scratch / "in.zip";
  fs::path destination = scratch / "out";
  fs::path outside = scratch / "outside";

  void SetUp() override { fs::create_directories(outside); }

  void Build(const std::vector<BuiltEntry>& entries) { ASSERT_TRUE(BuildArchive(archive, entries)); }

  // The archive's bytes after a change made by patch.
  template <typename Patch>
  void Rewrite(Patch patch) {
    std::string bytes = ReadFile(archive);
    patch(bytes, FindHeaders(bytes));
    WriteFile(archive, bytes);
  }

  bool OutsideIsEmpty() const { return fs::is_empty(outside); }
};

TEST_F(ExtractionTest, EntriesLandBelowTheDestination) {
  Build({{"a/b/c.txt", "deep"},
         {"top.txt", "top"},
         {"dir/", "", 0, "", 0x10},
         {"x/../y.txt", "resolved"},
         {"win\\style\\name.txt", "backslashes"},
         {"flagged", "a file despite the folder bit", 8, "", 0x10}});
  // Made on Windows (NTFS), where '\' separates folders.
  Rewrite([](std::string& b, const auto& h) { PatchVersionMadeBy(b, h[4], 0x0B14); });
  ProgressRecorder progress;
  ASSERT_EQ(Decompress(archive, destination / "two" / "levels", 0, &progress), 0);
  const fs::path root = destination / "two" / "levels";
  EXPECT_EQ(ReadFile(root / "a" / "b" / "c.txt"), "deep");
  EXPECT_EQ(ReadFile(root / "top.txt"), "top");
  EXPECT_TRUE(fs::is_directory(root / "dir"));
  EXPECT_EQ(ReadFile(root / "y.txt"), "resolved");
  EXPECT_EQ(ReadFile(root / "win" / "style" / "name.txt"), "backslashes");
  EXPECT_TRUE(fs::is_regular_file(root / "flagged"));
  // A folder entry has one phase 3 report; files have 1, their blocks, and 3.
  EXPECT_EQ(progress.Sequence(), "1 2:4 3 1 2:3 3 3 1 2:8 3 1 2:11 3 1 2:29 3");
  const Report& folder = progress.reports()[6];
  EXPECT_TRUE(folder.isDirectory);
  EXPECT_EQ(folder.name, "dir/");
  EXPECT_EQ(folder.path, (root / "dir").string() + "/");
  EXPECT_EQ(progress.reports()[12].name, "win/style/name.txt");
}

TEST_F(ExtractionTest, FilesGetTheEntryDateAsLocalTime) {
  Build({{"f", "x"}});
  ASSERT_EQ(Decompress(archive, destination, 0), 0);
  struct stat st {};
  ASSERT_EQ(::stat((destination / "f").c_str(), &st), 0);
  struct tm local {};
  ::localtime_r(&st.st_mtime, &local);
  EXPECT_EQ(local.tm_year + 1900, 2020);  // the builder's 2020-06-01 12:00:00
  EXPECT_EQ(local.tm_mon, 5);
  EXPECT_EQ(local.tm_mday, 1);
  EXPECT_EQ(local.tm_hour, 12);
}

TEST_F(ExtractionTest, ExistingFilesAreReplacedAndLaterEntriesWin) {
  WriteFile(destination / "f", "old content that is longer");
  Build({{"f", "first"}, {"f", "second"}});
  ASSERT_EQ(Decompress(archive, destination, 0), 0);
  EXPECT_EQ(ReadFile(destination / "f"), "second");
}

TEST_F(ExtractionTest, ReadOnlyEntriesAreCreatedReadOnly) {
  Build({{"ro", "locked", 8, "", 0x21}});
  ASSERT_EQ(Decompress(archive, destination, 0), 0);
  EXPECT_EQ(fs::status(destination / "ro").permissions() & fs::perms::all &
                (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write),
            fs::perms::none);
  EXPECT_EQ(ReadFile(destination / "ro"), "locked");
}

TEST_F(ExtractionTest, LongNamesAreReadWhole) {
  const std::string longName = std::string(200, 'a') + "/" + std::string(200, 'b');
  const std::string tooLong = std::string(250, 'c') + "/" + std::string(250, 'd') + "/" + std::string(4000, 'e');
  Build({{longName, "long"}});
  ASSERT_EQ(Decompress(archive, destination, 0), 0);
  EXPECT_EQ(ReadFile(destination / longName), "long");

  LogRecorder log;
  Build({{tooLong, "x"}});
  EXPECT_EQ(Decompress(archive, destination, 0), 1);
  EXPECT_TRUE(log.Contains("Entry path is too long for this system"));
}

struct Hostile {
  const char* label;
  std::vector<BuiltEntry> entries;
  std::string message;
};

TEST_F(ExtractionTest, NamesThatLeaveTheDestinationAreRefused) {
  const Hostile cases[] = {
      {"parent", {{"../x", "x"}}, "Refusing entry that leaves the destination folder"},
      {"climbs back out", {{"a/../../x", "x"}}, "Refusing entry that leaves the destination folder"},
      {"absolute", {{"/abs", "x"}}, "Refusing entry that leaves the destination folder"},
      {"absolute with backslash", {{"\\abs", "x"}}, "Refusing entry that leaves the destination folder"},
      {"drive", {{"C:\\x", "x"}}, "Refusing entry that leaves the destination folder"},
      {"drive relative", {{"C:x", "x"}}, "Refusing entry that leaves the destination folder"},
      {"folder entry", {{"../up/", ""}}, "Refusing entry that leaves the destination folder"},
  };
  for (const auto& c : cases) {
    LogRecorder log;
    fs::remove_all(destination);
    Build(c.entries);
    EXPECT_EQ(Decompress(archive, destination / "inner", 0), 1) << c.label;
    EXPECT_TRUE(log.Contains(c.message)) << c.label;
    EXPECT_TRUE(OutsideIsEmpty()) << c.label;
    EXPECT_TRUE(fs::is_empty(destination / "inner")) << c.label;
    EXPECT_FALSE(fs::exists(scratch / "x")) << c.label;
    EXPECT_FALSE(fs::exists(destination / "x")) << c.label;
  }
}

TEST_F(ExtractionTest, SymbolicLinksInTheDestinationAreNeverFollowed) {
  fs::create_directories(destination);
  fs::create_directory_symlink(outside, destination / "link");
  WriteFile(outside / "target", "precious");
  fs::create_symlink(outside / "target", destination / "file-link");

  LogRecorder log;
  Build({{"link/x", "through a link"}});
  EXPECT_EQ(Decompress(archive, destination, 0), 1);
  EXPECT_TRUE(log.Contains("Refusing entry whose folders pass through a symbolic link"));
  EXPECT_FALSE(fs::exists(outside / "x"));

  // A link standing where a file goes is replaced by the file.
  Build({{"file-link", "replaced"}});
  ASSERT_EQ(Decompress(archive, destination, 0), 0);
  EXPECT_FALSE(fs::is_symlink(destination / "file-link"));
  EXPECT_EQ(ReadFile(destination / "file-link"), "replaced");
  EXPECT_EQ(ReadFile(outside / "target"), "precious");

  // A hard link to a file outside is replaced as well: the outside name
  // keeps its contents.
  WriteFile(outside / "linked", "precious too");
  fs::create_hard_link(outside / "linked", destination / "hard-link");
  Build({{"hard-link", "replaced"}});
  ASSERT_EQ(Decompress(archive, destination, 0), 0);
  EXPECT_EQ(ReadFile(destination / "hard-link"), "replaced");
  EXPECT_EQ(ReadFile(outside / "linked"), "precious too");
  EXPECT_EQ(fs::hard_link_count(outside / "linked"), 1u);
}

TEST_F(ExtractionTest, BrokenArchivesFailWithAMessage) {
  Build({{"a.txt", std::string(5000, 'a')}, {"b.txt", "bbb"}});
  const std::string valid = ReadFile(archive);
  struct Case {
    const char* label;
    std::function<void(std::string&, const std::vector<HeaderOffsets>&)> patch;
    std::string message;
  };
  const Case cases[] = {
      {"truncated", [](std::string& b, const auto&) { b.resize(b.size() / 2); }, "Failed to open archive"},
      {"not a zip", [](std::string& b, const auto&) { b = "just some text, no archive at all\n"; },
       "Failed to open archive"},
      {"damaged deflate", [](std::string& b, const auto& h) { b[DataOffset(b, h[0])] = '\xFF'; },
       "Failed to read the data of entry"},
      {"crc mismatch", [](std::string& b, const auto& h) { PatchCrc(b, h[0], 0x12345678); },
       "CRC-32 mismatch in entry"},
      {"encrypted", [](std::string& b, const auto& h) { PatchFlags(b, h[0], 1); }, "Entry is encrypted"},
      {"unknown method", [](std::string& b, const auto& h) { PatchMethod(b, h[0], 77); },
       "Entry uses compression method 77, which is not supported"},
      {"central directory damaged", [](std::string& b, const auto& h) { b[h[0].central] = 'X'; },
       "Failed to go to First File."},
      {"local header damaged", [](std::string& b, const auto& h) { b[h[0].local] = 'X'; },
       "Failed to unzOpenCurrentFilePassword: "},
  };
  for (const auto& c : cases) {
    LogRecorder log;
    fs::remove_all(destination);
    WriteFile(archive, valid);
    Rewrite(c.patch);
    EXPECT_EQ(Decompress(archive, destination, 0), 1) << c.label;
    EXPECT_TRUE(log.Contains(c.message)) << c.label;
    EXPECT_FALSE(fs::exists(destination / "b.txt")) << c.label << ": the walk stops at the first failure";
    EXPECT_TRUE(OutsideIsEmpty()) << c.label;
  }
}

TEST_F(ExtractionTest, RefusedEntriesCreateNoFile) {
  Build({{"secret", "x"}});
  Rewrite([](std::string& b, const auto& h) { PatchFlags(b, h[0], 1); });
  EXPECT_EQ(Decompress(archive, destination, 0), 1);
  EXPECT_FALSE(fs::exists(destination / "secret"));
}

TEST_F(ExtractionTest, CrcMismatchLeavesNoFileAndTheOneThereAsItWas) {
  Build({{"f", "content"}, {"new", "content"}});
  Rewrite([](std::string& b, const auto& h) {
    PatchCrc(b, h[0], 1);
    PatchCrc(b, h[1], 1);
  });
  WriteFile(destination / "f", "precious");
  EXPECT_EQ(Decompress(archive, destination, 0), 1);
  EXPECT_EQ(ReadFile(destination / "f"), "precious");
  EXPECT_FALSE(fs::exists(destination / "new"));
  EXPECT_EQ(fs::directory_iterator(destination)->path(), destination / "f");
}

// An entry that both readers extract: for the packed reader its data is the
// one-byte file "x" as an LZMA2 stream (one uncompressed chunk), and its
// local extra field states the size.
BuiltEntry Packed(const std::string& name) {
  return BuiltEntry(name, std::string("\x18\x01\x00\x00x\x00", 6), 0, std::string("1\0", 2));
}

// An entry holding "x" in the form of the mode: a packed entry, or a stored one.
BuiltEntry EntryOf(int32_t mode, const std::string& name) {
  return mode == 1 ? Packed(name) : BuiltEntry(name, "x", 0, "");
}

// The messages of every failure, through each reader's route.
struct Route {
  int32_t mode;
  const char* product;
  const char* component;
};
const Route kRoutes[] = {{0, "KeelUtils", "UnzipHandler"}, {1, "VELAZIP", "VelaUnzipHandler"}};

TEST_F(ExtractionTest, EveryFailureLogsItsMessageThroughTheReadersRoute) {
  for (const auto& route : kRoutes) {
    struct Case {
      const char* label;
      std::function<void()> arrange;
      std::string expected;
      ProgressRecorder::Answer answer;
      FileFaultHook faults = nullptr;  // installed once the archive is built
    };
    const std::string dest = destination.string();
    const Case cases[] = {
        {"destination is a file",
         [&] {
           Build({EntryOf(route.mode, "f")});
           WriteFile(destination, "in the way");
         },
         "Folder creation failed: " + dest,
         {}},
        {"empty archive", [&] { Build({}); }, "Failed to get file count.", {}},
        {"destination vanishes",
         [&] {
           Build({EntryOf(route.mode, "a"), EntryOf(route.mode, "b")});
         },
         // The folder that was opened is gone: nothing is made at its path again.
         "Cannot open file '" + dest + "/b' for writing: Error 2 No such file or directory",
         [&](const Report& r, size_t) {
           if (r.phase == 3) {
             fs::remove_all(destination);
             WriteFile(destination, "now a file");
           }
           return 0;
         }},
        {"folder blocked by a file",
         [&] {
           Build({EntryOf(route.mode, "a/b.txt")});
           WriteFile(destination / "a", "file");
         },
         "Failed to CreateFilePath: " + dest + "/a/b.txt. Error 20 Not a directory",
         {}},
        {"read-only file in the way",
         [&] {
           Build({EntryOf(route.mode, "ro")});
           WriteFile(destination / "ro", "keep");
           fs::permissions(destination / "ro", fs::perms::owner_read);
         },
         "Cannot open file '" + dest + "/ro' for writing: Error 13 Permission denied",
         {}},
        {"local header damaged",
         [&] {
           Build({EntryOf(route.mode, "f")});
           Rewrite([](std::string& b, const auto& h) { b[h[0].local] = 'X'; });
         },
         "Failed to unzOpenCurrentFilePassword: " + dest + "/f",
         {}},
        {"disk full",
         [&] { Build({EntryOf(route.mode, "f")}); },
         "Cannot write into the folder '" + dest + "', so the extraction stops: Error 28 No space left on device",
         {},
         &FailEveryWrite},
    };
    for (const auto& c : cases) {
      fs::remove_all(destination);
      fs::remove(archive);
      c.arrange();
      LogRecorder log;
      ProgressRecorder progress(c.answer);
      {
        const FaultHookGuard faults(c.faults);
        EXPECT_EQ(Decompress(archive, destination, route.mode, &progress), 1) << route.component << ": " << c.label;
      }
      const auto errors = log.AtLevel(50);
      EXPECT_EQ(errors.size(), 1u) << route.component << ": " << c.label;
      if (errors.empty()) continue;
      EXPECT_EQ(errors[0].text, c.expected) << route.component << ": " << c.label;
      EXPECT_EQ(errors[0].product, route.product);
      EXPECT_EQ(errors[0].component, route.component);
      fs::permissions(destination, fs::perms::owner_all, fs::perm_options::add);
    }
  }
}

// The end record's count only guides the walk: the central directory is
// read to its end, and a record that cannot be read before it is a failure.
// A count other than the records held (0xFFFF stands for any) is damage
// too, told once every entry is out.
TEST_F(ExtractionTest, TheWalkEndsWhereTheCentralDirectoryEnds) {
  struct Case {
    const char* label;
    uint16_t count;
    int damaged;  // index of the central record whose signature is broken, or -1
    int32_t result;
    size_t extracted;
  };
  const Case cases[] = {
      {"count 0xFFFF, fourth record damaged", 0xFFFF, 3, 1, 3},
      {"count 0xFFFF", 0xFFFF, -1, 0, 5},
      {"count too small", 3, -1, 1, 5},
      {"count too large", 9, -1, 1, 5},
      {"count too small, fourth record damaged", 3, 3, 1, 3},
      {"count 0, fourth record damaged", 0, 3, 1, 3},
  };
  const char* names[] = {"e0", "e1", "e2", "e3", "e4"};
  for (const auto& route : kRoutes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(route.component) + ": " + c.label);
      std::vector<BuiltEntry> entries;
      for (const char* name : names) entries.push_back(EntryOf(route.mode, name));
      Build(entries);
      Rewrite([&](std::string& b, const auto& h) {
        if (c.damaged >= 0) b[h[c.damaged].central] = 'X';
        // Both fields of the end record that count the entries.
        const size_t end = b.rfind(std::string("PK\x05\x06", 4));
        for (const size_t at : {end + 8, end + 10}) {
          b[at] = static_cast<char>(c.count & 0xFF);
          b[at + 1] = static_cast<char>(c.count >> 8);
        }
      });
      fs::remove_all(destination);
      LogRecorder log;
      EXPECT_EQ(Decompress(archive, destination, route.mode), c.result);
      size_t extracted = 0;
      for (const char* name : names) extracted += fs::exists(destination / name) ? 1 : 0;
      EXPECT_EQ(extracted, c.extracted);
      const auto errors = log.AtLevel(50);
      if (c.result == 0) {
        EXPECT_TRUE(errors.empty());
      } else {
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].text, "Failed to go to the next file.");
        EXPECT_EQ(errors[0].component, route.component);
      }
    }
  }
}

// Archivers on MS-DOS, OS/2 and Windows may mark a folder entry by its
// folder attribute alone, without the trailing separator.
TEST_F(ExtractionTest, FolderAttributeMakesAFolderOnDosHosts) {
  struct Case {
    uint16_t versionMadeBy;
    bool folder;
  };
  const Case cases[] = {{0x0014, true}, {0x0614, true}, {0x0B14, true}, {0x0E14, true}, {0x0314, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.versionMadeBy);
    fs::remove_all(destination);
    Build({{"def", "", 0, "", 0x10}, {"def/foo", "foo"}});
    Rewrite([&](std::string& b, const auto& h) {
      for (const auto& headers : h) PatchVersionMadeBy(b, headers, c.versionMadeBy);
    });
    ProgressRecorder progress;
    EXPECT_EQ(Decompress(archive, destination, 0, &progress), c.folder ? 0 : 1);
    EXPECT_EQ(fs::is_directory(destination / "def"), c.folder);
    if (c.folder) {
      EXPECT_EQ(ReadFile(destination / "def" / "foo"), "foo");
      ASSERT_FALSE(progress.reports().empty());
      EXPECT_TRUE(progress.reports()[0].isDirectory);
      EXPECT_EQ(progress.Sequence(), "3 1 2:3 3");
    }
  }
}

// The host's callback runs between the steps of an entry; a link it puts in
// place of a folder or of the file being written leads nothing outside.
TEST_F(ExtractionTest, LinksSwappedInWhileAnEntryIsWrittenLeadNowhere) {
  const fs::path target = outside / "target";
  struct Case {
    int32_t phase;      // when the swap is made
    bool folder;        // the folder d swapped for a link to outside, else the file d/f for a link to target
    int32_t result[2];  // plain, packed
    const char* message[2];
  };
  // A small entry's file is written ahead under a temporary name: at its
  // phase 2 the link at d/f is what the whole file then replaces.
  const char* const throughLink = "Refusing entry whose folders pass through a symbolic link";
  const Case cases[] = {
      {1, true, {1, 1}, {throughLink, throughLink}},
      {2, true, {1, 1}, {throughLink, throughLink}},
      {2, false, {0, 0}, {nullptr, nullptr}},
      {3, false, {0, 0}, {nullptr, nullptr}},
  };
  for (const auto& route : kRoutes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(route.component) + ": phase " + std::to_string(c.phase) +
                   (c.folder ? " folder" : " file"));
      fs::remove_all(destination);
      fs::remove_all(outside);
      fs::create_directories(outside);
      WriteFile(target, "precious");
      const auto old = fs::last_write_time(target) - std::chrono::hours(24 * 365 * 10);
      fs::last_write_time(target, old);
      Build({EntryOf(route.mode, "d/f")});
      bool swapped = false;
      ProgressRecorder progress([&](const Report& r, size_t) {
        if (r.phase != c.phase || swapped) return 0;
        swapped = true;
        if (c.folder) {
          // Not made yet when nothing of the entry has been written.
          if (fs::exists(destination / "d")) fs::rename(destination / "d", destination / "d-moved");
          fs::create_directory_symlink(outside, destination / "d");
        } else {
          fs::create_directories(destination / "d");
          fs::remove(destination / "d" / "f");
          fs::create_symlink(target, destination / "d" / "f");
        }
        return 0;
      });
      LogRecorder log;
      EXPECT_EQ(Decompress(archive, destination, route.mode, &progress), c.result[route.mode]);
      EXPECT_TRUE(swapped);
      if (c.message[route.mode] != nullptr) {
        EXPECT_TRUE(log.Contains(c.message[route.mode]));
      }
      std::vector<fs::path> left;
      for (const auto& item : fs::directory_iterator(outside)) left.push_back(item.path());
      EXPECT_EQ(left, std::vector<fs::path>{target});
      EXPECT_EQ(ReadFile(target), "precious");
      EXPECT_TRUE(fs::last_write_time(target) == old);
    }
  }
}

TEST_F(ExtractionTest, EmptyArchiveStillCreatesTheDestination) {
  Build({});
  EXPECT_EQ(fs::file_size(archive), 22u);
  EXPECT_EQ(Decompress(archive, destination / "a" / "b", 0), 1);
  EXPECT_TRUE(fs::is_directory(destination / "a" / "b"));
}

TEST_F(ExtractionTest, AnswersAtTheStartSkipOrStop) {
  Build({{"one", "1"}, {"two", "2"}, {"three", "3"}});
  for (const int32_t answer : {1, 2}) {
    fs::remove_all(destination);
    ProgressRecorder progress([&](const Report& r, size_t) { return r.phase == 1 && r.name == "two" ? answer : 0; });
    EXPECT_EQ(Decompress(archive, destination, 0, &progress), answer == 1 ? 1 : 0);
    EXPECT_TRUE(fs::exists(destination / "one"));
    EXPECT_FALSE(fs::exists(destination / "two"));
    EXPECT_EQ(fs::exists(destination / "three"), answer == 2);
  }
}

TEST_F(ExtractionTest, StopAtAFolderEntryEndsTheExtraction) {
  Build({{"dir/", "", 0, "", 0x10}, {"after", "x"}});
  ProgressRecorder progress([](const Report& r, size_t) { return r.isDirectory ? 1 : 0; });
  EXPECT_EQ(Decompress(archive, destination, 0, &progress), 1);
  EXPECT_FALSE(fs::exists(destination / "dir"));  // nothing of an entry before the host said go on
  EXPECT_FALSE(fs::exists(destination / "after"));
}

TEST_F(ExtractionTest, AnyAnswerInABlockEndsTheExtraction) {
  const std::string content = RandomBytes(150000);
  Build({{"big", content}, {"after", "x"}});
  for (const int32_t answer : {1, 2, -1}) {
    fs::remove_all(destination);
    ProgressRecorder progress([&](const Report& r, size_t) { return r.phase == 2 ? answer : 0; });
    EXPECT_EQ(Decompress(archive, destination, 0, &progress), 1) << answer;
    EXPECT_EQ(progress.Sequence(), "1 2:65536 3") << answer;
    EXPECT_FALSE(fs::exists(destination / "big")) << answer;  // no part of a file under its name
    EXPECT_FALSE(fs::exists(destination / "after"));
  }
}

TEST_F(ExtractionTest, BlockCountsAddUpToTheEntrySize) {
  Build({{"big", RandomBytes(200000)}, {"empty", ""}});
  ProgressRecorder progress;
  ASSERT_EQ(Decompress(archive, destination, 0, &progress), 0);
  EXPECT_EQ(progress.Sequence(), "1 2:65536 2:65536 2:65536 2:3392 3 1 3");
}

namespace zip64 {

// One entry whose headers give every size as 0xFFFFFFFF and the real values
// in a Zip64 extra field, as writers do for entries of 4 GiB and more.
// localPrefix comes before the Zip64 block in the local extra field, as a
// packed entry's size text does.
std::string Zip64Archive(const std::string& name, const std::string& stored, int method, uint64_t statedSize,
                         uint32_t crc, const std::string& localPrefix = {}) {
  std::string extra;
  PutLe(extra, 0x0001, 2);
  PutLe(extra, 16, 2);
  PutLe(extra, statedSize, 8);
  PutLe(extra, stored.size(), 8);
  const std::string localExtra = localPrefix + extra;
  std::string bytes;
  PutLe(bytes, 0x04034b50, 4);
  for (int v : {45, 0, method, 0, 0x5A21}) PutLe(bytes, v, 2);  // version, flags, method, time, date
  PutLe(bytes, crc, 4);
  PutLe(bytes, 0xFFFFFFFF, 4);
  PutLe(bytes, 0xFFFFFFFF, 4);
  PutLe(bytes, name.size(), 2);
  PutLe(bytes, localExtra.size(), 2);
  bytes += name + localExtra + stored;
  const size_t central = bytes.size();
  PutLe(bytes, 0x02014b50, 4);
  for (int v : {45, 45, 0, method, 0, 0x5A21}) PutLe(bytes, v, 2);
  PutLe(bytes, crc, 4);
  PutLe(bytes, 0xFFFFFFFF, 4);
  PutLe(bytes, 0xFFFFFFFF, 4);
  for (uint64_t v : {uint64_t{name.size()}, uint64_t{extra.size()}, uint64_t{0}, uint64_t{0}, uint64_t{0}})
    PutLe(bytes, v, 2);  // lengths, disk, internal
  PutLe(bytes, 0x20, 4);
  PutLe(bytes, 0, 4);
  bytes += name + extra;
  const size_t centralSize = bytes.size() - central;
  PutLe(bytes, 0x06054b50, 4);
  for (int v : {0, 0, 1, 1}) PutLe(bytes, v, 2);
  PutLe(bytes, centralSize, 4);
  PutLe(bytes, central, 4);
  PutLe(bytes, 0, 2);
  return bytes;
}

}  // namespace zip64

// The Zip64 values are read from the extra field (the minizip in use misses
// them on 64-bit systems), and the data is still checked against them.
TEST_F(ExtractionTest, Zip64EntriesAreReadWithTheirWholeSizes) {
  const std::string data = RandomBytes(70000, 5) + std::string(100000, 'z');
  const uint32_t crc = CrcOf(data);
  const std::string deflated = RawDeflate(data);
  struct Case {
    const char* label;
    std::string stored;
    int method;
    uint64_t statedSize;
    uint32_t crc;
    int32_t result;
    const char* message;
  };
  const Case cases[] = {
      {"deflated", deflated, 8, data.size(), crc, 0, nullptr},
      {"stored", data, 0, data.size(), crc, 0, nullptr},
      {"deflated, wrong CRC", deflated, 8, data.size(), crc ^ 1, 1, "CRC-32 mismatch in entry"},
      {"stored, cut short", data.substr(0, 1000), 0, data.size(), crc, 1, "CRC-32 mismatch in entry"},
      {"stored, stated size 4 GiB more", "abcde", 0, (uint64_t{1} << 32) + 5, CrcOf("abcde"), 1,
       "Size mismatch in entry"},
      {"deflated, damaged", deflated.substr(0, 10) + std::string(64, '\xFF'), 8, data.size(), crc, 1,
       "Failed to read the data of entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LogRecorder log;
    fs::remove_all(destination);
    WriteFile(archive, zip64::Zip64Archive("big.bin", c.stored, c.method, c.statedSize, c.crc));
    EXPECT_EQ(Decompress(archive, destination, 0), c.result);
    if (c.result == 0) {
      EXPECT_TRUE(ReadFile(destination / "big.bin") == data);
    }
    if (c.message != nullptr) {
      EXPECT_TRUE(log.Contains(c.message));
    }
  }
  // Python's reader agrees that the hand-made archive is sound.
  WriteFile(archive, zip64::Zip64Archive("big.bin", deflated, 8, data.size(), crc));
  const auto checked = velazip::testing::Run(std::string(VELAZIP_TEST_PYTHON) +
                                             " -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                                             "sys.exit(z.testzip() is not None or z.infolist()[0].file_size != " +
                                             std::to_string(data.size()) + ")\" " + Quote(archive));
  EXPECT_EQ(checked.exitCode, 0) << checked.output;
}

// A packed entry that carries Zip64 values is read by the direct reader; taken
// decoded ahead, its data is never read through the archive, and closing it
// there must not count as a CRC-32 mismatch.
TEST_F(ExtractionTest, Zip64PackedEntriesGiveTheSameResultDecodedAheadOrInTurn) {
  const std::string stored = Packed("x").data;
  const uint32_t crc = CrcOf(stored);
  WriteFile(archive, zip64::Zip64Archive("x.bin", stored, 0, stored.size(), crc, SizeExtraField(1)));
  for (const bool ahead : {true, false}) {
    SCOPED_TRACE(ahead ? "decoded ahead" : "decoded in turn");
    fs::remove_all(destination);
    LogRecorder log;
    const TestSettings settings;
    Vela::VelaUnzipHandler handler(settings);
    handler.SetDecodeAhead(ahead);
    const std::u16string folder = U16(destination);
    EXPECT_TRUE(handler.DecompressFile(U16(archive), &folder));
    EXPECT_EQ(ReadFile(destination / "x.bin"), "x");
    EXPECT_TRUE(log.AtLevel(50).empty());
  }
}

}  // namespace
}  // namespace velazip::testing
