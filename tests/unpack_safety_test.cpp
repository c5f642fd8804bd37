// Unpacking never destroys what was there: an entry that is refused, fails
// or is stopped leaves nothing under its name and the file that stood there
// byte for byte; nothing of an entry is made before the host has said go on;
// a disk that cannot take more stops the extraction with one line. Each case
// in both modes, with one worker and with several.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/test_support.h"

namespace velazip::testing {
namespace {

// Sets VELAZIP_THREADS for the life of the object.
class WorkerCount {
 public:
  explicit WorkerCount(const char* count) { ::setenv("VELAZIP_THREADS", count, 1); }
  ~WorkerCount() { ::unsetenv("VELAZIP_THREADS"); }
  WorkerCount(const WorkerCount&) = delete;
  WorkerCount& operator=(const WorkerCount&) = delete;
};

struct ModeCase {
  const char* name;
  int32_t mode;
  const char* prefix;  // what begins the entry names below the destination
};
const ModeCase kModes[] = {{"plain", kPlain, "in/"}, {"packed", kPacked, ""}};
const char* const kWorkerCounts[] = {"1", "4"};

bool NoFault(platform::FileOperation, size_t, int*) { return false; }

// a.txt (larger than a block), b.txt and deep/er/c.txt.
class UnpackSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(scratch_ / "in" / "a.txt", RandomBytes(200000, 11));
    WriteFile(scratch_ / "in" / "b.txt", "second");
    WriteFile(scratch_ / "in" / "deep" / "er" / "c.txt", "third");
  }

  // The archive's bytes (a plain archive is written beside its folder, as in.zip).
  std::string Archive(const ModeCase& mode) const {
    const fs::path archive = scratch_ / (mode.mode == kPlain ? "in.zip" : "in.vz");
    EXPECT_EQ(Compress(scratch_ / "in", archive, mode.mode), 0);
    return ReadFile(archive);
  }

  // The headers of the entry whose stored name ends with name.
  static HeaderOffsets HeadersOf(const std::string& bytes, const std::string& name) {
    for (const HeaderOffsets& headers : FindHeaders(bytes)) {
      const size_t length = static_cast<unsigned char>(bytes[headers.local + 26]) |
                            (static_cast<unsigned char>(bytes[headers.local + 27]) << 8);
      if (bytes.substr(headers.local + 30, length).ends_with(name)) return headers;
    }
    ADD_FAILURE() << "no entry " << name;
    return {};
  }

  fs::path out() const { return scratch_ / "out"; }

  ScratchFolder scratch_;
};

std::string PartialFilesIn(const fs::path& root) {
  std::string found;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.path().filename().string().starts_with(".velazip-partial-")) found += item.path().string() + " ";
  }
  return found;
}

TEST_F(UnpackSafety, AFailedEntryLeavesTheFileThatStoodThereAndNothingElse) {
  struct Row {
    const char* name;
    std::function<void(std::string& bytes)> damage;
    const char* line;  // the beginning of the one level-50 line, when it is fixed
    ProgressRecorder::Answer answer;
    FileFaultHook faults;
    bool otherMode = false;  // unpacked in the mode it was not packed in
  };
  const Row rows[] = {
      {"data overlapping another entry's",
       [](std::string& bytes) {
         const HeaderOffsets a = HeadersOf(bytes, "a.txt");
         const HeaderOffsets b = HeadersOf(bytes, "b.txt");
         // a's central record points at b's local record.
         for (int i = 0; i < 4; ++i) bytes[a.central + 42 + i] = bytes[b.central + 42 + i];
       },
       "Refusing entry whose data overlaps",
       {},
       nullptr},
      {"encrypted",
       [](std::string& bytes) { PatchFlags(bytes, HeadersOf(bytes, "a.txt"), 1); },
       "Entry is encrypted",
       {},
       nullptr},
      {"unknown method",
       [](std::string& bytes) { PatchMethod(bytes, HeadersOf(bytes, "a.txt"), 77); },
       "Entry uses compression method 77",
       {},
       nullptr},
      {"damaged data",
       [](std::string& bytes) {
         const size_t data = DataOffset(bytes, HeadersOf(bytes, "a.txt"));
         for (size_t i = 100; i < 140; ++i) bytes[data + i] = static_cast<char>(bytes[data + i] ^ 0x5A);
       },
       nullptr,
       {},
       nullptr},
      {"wrong CRC-32",
       [](std::string& bytes) { PatchCrc(bytes, HeadersOf(bytes, "a.txt"), 12345); },
       "CRC-32 mismatch in entry",
       {},
       nullptr},
      {"stopped by the host in a block", [](std::string&) {}, nullptr,
       [](const Report& r, size_t) { return r.phase == 2 ? 1 : 0; }, nullptr},
      {"full disk", [](std::string&) {}, "Cannot write into the folder", {}, &FailEveryWrite},
      {"read in the other mode", [](std::string&) {}, nullptr, {}, nullptr, true},
  };
  for (const ModeCase& mode : kModes) {
    std::string bytes = Archive(mode);
    for (const Row& row : rows) {
      std::string damaged = bytes;
      row.damage(damaged);
      const fs::path archive = scratch_ / "damaged.zip";
      WriteFile(archive, damaged);
      for (const char* workers : kWorkerCounts) {
        SCOPED_TRACE(std::string(mode.name) + ", " + row.name + ", " + workers + " workers");
        const WorkerCount count(workers);
        fs::remove_all(out());
        const fs::path precious = out() / mode.prefix / "a.txt";
        WriteFile(precious, "precious");
        fs::create_hard_link(precious, scratch_ / "other-name");
        const LogRecorder log;
        ProgressRecorder progress(row.answer);
        const int32_t readAs = row.otherMode ? (mode.mode == kPlain ? kPacked : kPlain) : mode.mode;
        {
          const FaultHookGuard faults(row.faults != nullptr ? row.faults : &NoFault);
          EXPECT_EQ(Decompress(archive, out(), readAs, &progress), 1);
        }
        // The file that stood there, byte for byte; beside it only whole
        // files of the entries before it (the walk ends at a.txt).
        for (const auto& [name, content] : FilesOf(SnapshotTree(out()))) {
          const std::string inside = name.substr(std::string(mode.prefix).size());
          EXPECT_EQ(content, inside == "a.txt" ? "precious" : ReadFile(scratch_ / "in" / inside)) << name;
        }
        EXPECT_EQ(ReadFile(precious), "precious");
        EXPECT_EQ(PartialFilesIn(out()), "");
        EXPECT_EQ(ReadFile(scratch_ / "other-name"), "precious");
        fs::remove(scratch_ / "other-name");
        const auto errors = log.AtLevel(50);
        if (row.answer) {
          EXPECT_TRUE(errors.empty());
        } else {
          ASSERT_EQ(errors.size(), 1u);
          if (row.line != nullptr) {
            EXPECT_EQ(errors[0].text.rfind(row.line, 0), 0u) << errors[0].text;
          }
        }
        if (row.otherMode) {
          EXPECT_EQ(errors[0].text.rfind(mode.mode == kPlain ? "Not a packed entry" : "Entry is a packed one", 0), 0u)
              << errors[0].text;
          // Into an empty folder, the refused entry leaves no file either.
          const fs::path fresh = scratch_ / "fresh";
          fs::remove_all(fresh);
          EXPECT_EQ(Decompress(archive, fresh, readAs), 1);
          if (fs::exists(fresh)) {
            EXPECT_TRUE(FilesOf(SnapshotTree(fresh)).empty());
          }
        }
      }
    }
  }
}

TEST_F(UnpackSafety, AWholeFileReplacesTheOneThereInOneStep) {
  for (const ModeCase& mode : kModes) {
    const fs::path archive = scratch_ / "whole.zip";
    WriteFile(archive, Archive(mode));
    for (const char* workers : kWorkerCounts) {
      SCOPED_TRACE(std::string(mode.name) + ", " + workers + " workers");
      const WorkerCount count(workers);
      fs::remove_all(out());
      const fs::path there = out() / mode.prefix / "a.txt";
      WriteFile(there, "old");
      // Another name of the old file keeps it: the new one is another file.
      fs::create_hard_link(there, scratch_ / "old-name");
      EXPECT_EQ(Decompress(archive, out(), mode.mode), 0);
      EXPECT_EQ(ReadFile(there), ReadFile(scratch_ / "in" / "a.txt"));
      EXPECT_EQ(ReadFile(scratch_ / "old-name"), "old");
      fs::remove(scratch_ / "old-name");
      EXPECT_EQ(PartialFilesIn(out()), "");
    }
  }
}

// An entry that fails once its data are being written takes away the
// folders it made for itself (none of them holds anything else).
TEST_F(UnpackSafety, AnEntryThatFailsInItsDataLeavesNoFolderItMade) {
  struct Row {
    const char* name;
    std::function<void(std::string& bytes)> damage;
  };
  const Row rows[] = {
      {"wrong CRC-32", [](std::string& bytes) { PatchCrc(bytes, HeadersOf(bytes, "c.txt"), 12345); }},
      {"damaged data",
       [](std::string& bytes) {
         const size_t data = DataOffset(bytes, HeadersOf(bytes, "c.txt"));
         bytes[data] = static_cast<char>(bytes[data] ^ 0x5A);
       }},
  };
  const ModeCase& mode = kModes[0];
  const std::string bytes = Archive(mode);
  for (const Row& row : rows) {
    std::string damaged = bytes;
    row.damage(damaged);
    const fs::path archive = scratch_ / "damaged.zip";
    WriteFile(archive, damaged);
    for (const char* workers : kWorkerCounts) {
      SCOPED_TRACE(std::string(row.name) + ", " + workers + " workers");
      const WorkerCount count(workers);
      fs::remove_all(out());
      fs::create_directories(out());
      EXPECT_EQ(Decompress(archive, out(), mode.mode, nullptr), 1);
      EXPECT_FALSE(fs::exists(out() / mode.prefix / "deep"));
      EXPECT_EQ(PartialFilesIn(out()), "");
    }
  }
}

// The folders of an entry are made once the host has said go on: a skipped
// or refused file entry leaves none (a packed archive's folder entries make
// their own).
TEST_F(UnpackSafety, NothingOfAnEntryIsMadeBeforeTheHostSaysGoOn) {
  struct Row {
    const char* name;
    bool encrypt;   // c.txt refused as encrypted, after its phase 1
    int32_t reply;  // to c.txt's phase 1
    int32_t result;
  };
  const Row rows[] = {{"skipped", false, 2, 0}, {"stopped", false, 1, 1}, {"refused", true, 0, 1}};
  for (const ModeCase& mode : kModes) {
    const std::string bytes = Archive(mode);
    for (const Row& row : rows) {
      std::string changed = bytes;
      if (row.encrypt) PatchFlags(changed, HeadersOf(changed, "c.txt"), 1);
      const fs::path archive = scratch_ / "folders.zip";
      WriteFile(archive, changed);
      for (const char* workers : kWorkerCounts) {
        SCOPED_TRACE(std::string(mode.name) + ", " + row.name + ", " + workers + " workers");
        const WorkerCount count(workers);
        fs::remove_all(out());
        ProgressRecorder progress(
            [&](const Report& r, size_t) { return r.phase == 1 && r.name.ends_with("c.txt") ? row.reply : 0; });
        EXPECT_EQ(Decompress(archive, out(), mode.mode, &progress), row.result);
        const fs::path deep = out() / mode.prefix / "deep";
        EXPECT_EQ(fs::exists(deep), mode.mode == kPacked);
        EXPECT_FALSE(fs::exists(deep / "er" / "c.txt"));
        EXPECT_EQ(ReadFile(out() / mode.prefix / "b.txt"), "second");
      }
    }
  }
}

}  // namespace
}  // namespace velazip::testing
