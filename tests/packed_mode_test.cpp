// Packed mode end to end: the archives it writes (checked by a decoder of
// Python's), round trips of real trees, the progress reports and log lines,
// temporary files, and archives built to break the reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include "codec/byte_streams.h"
#include "codec/lzma2_encoder.h"
#include "container/zip_format.h"
#include "container/zip_reader.h"
#include "extract/vela_unzip_handler.h"
#include "platform/file.h"
#include "support/archive_builder.h"
#include "support/archive_contents.h"
#include "support/test_support.h"
#include "util/work_ahead_pool.h"

namespace velazip::testing {
namespace {

// Packed extraction with the entries decoded ahead on workers (as the export
// does) or each in turn: both must give the same results, reports and logs.
int32_t DecompressPacked(const fs::path& archive, const fs::path& destination, bool ahead,
                         ProgressRecorder* progress = nullptr) {
  // Gives 0 or 1 in place of the handler's bool, so its results compare directly with those of
  // Decompress.
  const TestSettings settings;
  Vela::VelaUnzipHandler handler(settings);
  handler.SetDecodeAhead(ahead);
  if (progress != nullptr) handler.InstallCallback(&ProgressRecorder::Callback, progress->context());
  const std::u16string folder = U16(destination);
  return handler.DecompressFile(U16(archive), &folder) ? 0 : 1;
}

// ---------------------------------------------------------------- helpers

std::string BaseName(const std::string& path) { return fs::path(path).filename().string(); }

// Reports about one file, picked out by the base name of their path; phase 2
// reports carry no path and belong to the item most recently started.
std::string SequenceOf(const ProgressRecorder& progress, const std::string& baseName) {
  // Phase 1 and 3 reports switch collection on or off by their path, and phase 2 reports follow
  // the switch. A file packed in one full block reads "1 2:65536 3"; a file refused at its start
  // reads "1". Files of the same base name in different folders run together in one sequence, so
  // the tests that use this give their files distinct names.
  std::string sequence;
  bool inside = false;
  for (const auto& r : progress.reports()) {
    if (r.phase != 2) inside = BaseName(r.path) == baseName;
    if (!inside) continue;
    // The separator goes before each item but the first, so the sequence never begins or ends with
    // a space.
    if (!sequence.empty()) sequence += ' ';
    sequence += std::to_string(r.phase);
    if (r.phase == 2) sequence += ":" + std::to_string(r.byteCount);
  }
  return sequence;
}

// Sums over the whole run, not per file, so the total is comparable with one file's size only when
// the archive holds a single entry.
uint64_t BlockTotal(const ProgressRecorder& progress) {
  uint64_t total = 0;
  for (const auto& r : progress.reports()) {
    if (r.phase == 2) total += r.byteCount;
  }
  return total;
}

// Deterministic filler: the shared words compress well, while the line number and the remainder
// keep the lines from being identical. The same size gives the same text on every call, so tests
// call it again for the expected content instead of keeping a copy.
std::string Text(size_t size) {
  std::string text;
  for (size_t line = 0; text.size() < size; ++line) {
    text += "line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog " +
            std::to_string(line * line % 977) + "\n";
  }
  // The loop stops at the first whole line that reaches the size, so the surplus is cut here and
  // the text may end in the middle of a line.
  text.resize(size);
  return text;
}

// UTIME_OMIT in the first slot leaves the access time as it is; the second slot is the
// modification time. ASSERT_EQ returns from the enclosing function on failure, which is why this
// one returns void.
void SetModificationTime(const fs::path& path, time_t seconds, long nanoseconds) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Whole seconds, with the fraction dropped. A file that cannot be examined gives -1, which matches
// none of the times the round trip test sets.
time_t ModificationTime(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return st.st_mtim.tv_sec;
}

// Folders (ending in '/') and files with their content; symbolic links are
// left out, as the walk either follows them into a copy or leaves them out.
std::map<std::string, std::string> Tree(const fs::path& root) {
  // The map orders its items by path, so two trees compare equal however their folders happen to
  // be listed.
  std::map<std::string, std::string> items;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // Paths are taken relative to the root, so a source tree and its extracted copy give the same
    // keys.
    const std::string relative = fs::relative(it->path(), root).generic_string();
    // The link test has to come first: is_directory and is_regular_file follow links, so a link to
    // a folder would otherwise be listed as a folder.
    if (it->is_symlink()) {
      it.disable_recursion_pending();
    } else if (it->is_directory()) {
      // The slash keeps an empty folder "empty/" apart from an empty file "empty", as both have
      // empty content.
      items[relative + "/"] = "";
    } else if (it->is_regular_file()) {
      items[relative] = ReadFile(it->path());
    }
  }
  return items;
}

// The arguments are joined as they stand into one command line, so callers must put their paths
// through Quote first.
CommandResult RunPython(const std::string& arguments) {
  return Run(std::string(VELAZIP_TEST_PYTHON) + " " + arguments);
}

// The folder tree the format and round-trip tests share: nested and empty
// folders, an empty file, a file over 64 KiB, text and binary files, names
// beginning with '.', and names outside ASCII.
void WriteFixture(const fs::path& root) {
  WriteFile(root / "text.txt", "Hello, packed world.\nSecond line.\n");
  // The random part is followed by each of the 256 byte values once, so zero bytes, line ends and
  // 0xFF are certain to be present. The counter is an int because an 8-bit one could never reach
  // 256.
  std::string binary = RandomBytes(3000, 7);
  for (int b = 0; b < 256; ++b) binary.push_back(static_cast<char>(b));
  WriteFile(root / "binary.bin", binary);
  // Repetitive text followed by random bytes puts data that compress well and data that hardly
  // compress in one file of 270000 bytes, which is more than four blocks of 64 KiB.
  WriteFile(root / "large.log", Text(200000) + RandomBytes(70000, 3));
  WriteFile(root / "empty.txt", "");
  WriteFile(root / ".hidden", "a name beginning with a full stop\n");
  WriteFile(root / ".config" / "settings", "key=value\n");
  WriteFile(root / "nested" / "deeper" / "deepest" / "leaf.txt", "leaf\n");
  // "empty-inside" holds nothing but another empty folder, so neither would come back if folders
  // were recreated merely as parents of files.
  fs::create_directories(root / "nested" / "empty-inside" / "also-empty");
  fs::create_directories(root / "empty");
  WriteFile(root / "Grüße" / "naïve résumé.txt", "non-ASCII names\n");
  WriteFile(root / "日本語.txt", "\xE6\x97\xA5\xE6\x9C\xAC\n");
}

// Sets an environment variable for the life of the object.
class EnvironmentOverride {
 public:
  // Keeps the pointer, not a copy of the name, so the name must outlive the object, as a string
  // literal does.
  EnvironmentOverride(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv, which may overwrite or release the storage that
    // getenv points into.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // An absent old_ means the variable was not set and is removed again; a variable that was set
  // but empty gets its empty value back.
  ~EnvironmentOverride() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  // A copy would restore the old value a second time, possibly over a later change.
  EnvironmentOverride(const EnvironmentOverride&) = delete;
  EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Changes the current folder of the whole process until the object goes. Declared after a
// ScratchFolder, it is destroyed before it, so the process has left the folder by the time the
// scratch folder's destructor runs.
class WorkingDirectory {
 public:
  // The member initialiser reads the old folder before the body changes it; the other way round
  // there would be nothing to go back to.
  explicit WorkingDirectory(const fs::path& folder) : old_(fs::current_path()) { fs::current_path(folder); }
  ~WorkingDirectory() { fs::current_path(old_); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  fs::path old_;
};

// The encoder's output for content: property byte and LZMA2 stream.
std::string Encoded(const std::string& content) {
  // EXPECT_TRUE and not ASSERT_TRUE, because a function that returns a value cannot use the
  // returning form. After a failed encode the test is marked as failed and goes on with whatever
  // bytes were written.
  StringSource in(content);
  StringSink out;
  EXPECT_TRUE(codec::EncodeStreamToLzma2(in, out, nullptr));
  return out.bytes;
}

// A hand-made uncompressed LZMA2 chunk (at most 64 KiB): control 0x01 resets
// the dictionary, 0x02 does not.
std::string UncompressedChunk(uint8_t control, const std::string& data) {
  // The chunk header holds the size less one in two bytes, high byte first: "abc" with control
  // 0x01 becomes 01 00 02 followed by 61 62 63. The data must not be empty, as 0 - 1 would wrap
  // and the header would say FF FF.
  const size_t sizeLessOne = data.size() - 1;
  std::string chunk{static_cast<char>(control), static_cast<char>(sizeLessOne >> 8),
                    static_cast<char>(sizeLessOne & 0xFF)};
  return chunk + data;
}

// LZMA2 property byte 24. An even value p stands for a window of 2 << (p / 2 + 11) bytes, here 2
// << 23, which is 16 MiB.
const std::string kProperty16MiB = "\x18";
// Built by count, since constructing from the literal "\0" would stop at the zero byte and give an
// empty string.
const std::string kEndMarker(1, '\0');

// ---------------------------------------------------------------- format

TEST(PackedFormat, EntriesAreWhatAnIndependentDecoderExpects) {
  ScratchFolder scratch;
  const fs::path source = scratch / "tree";
  WriteFixture(source);
  const fs::path archive = scratch / "tree.zip";
  ASSERT_EQ(Compress(source, archive, kPacked), 0);

  // The script gets both the archive and the source tree, so it can compare the entries with the
  // original files without using this project's reader.
  const std::string script = std::string(VELAZIP_TEST_SOURCE_DIR) + "/tools/check_packed_archive.py";
  const CommandResult check = RunPython(Quote(script) + " " + Quote(archive) + " " + Quote(source));
  EXPECT_EQ(check.exitCode, 0) << check.output;
  // The exact output is checked as well as the exit code, so a script that ends early with code 0
  // and prints nothing does not pass.
  EXPECT_EQ(check.output, "OK\n");
}

// ---------------------------------------------------------------- round trip

// A bounded, deterministic part of the system's documentation: its first
// regular files in path order, with their modification times.
void CopyDocumentation(const fs::path& destination, size_t fileCount) {
  const fs::path docs = "/usr/share/doc";
  std::vector<fs::path> files;
  std::error_code error;
  // With the error code, a missing documentation folder gives the end iterator at once and nothing
  // is copied, instead of an exception being thrown.
  for (auto it = fs::recursive_directory_iterator(docs, fs::directory_options::skip_permission_denied, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    // is_regular_file follows links, so links are turned away first.
    if (!it->is_symlink() && it->is_regular_file()) files.push_back(it->path());
  }
  // Directory iteration has no defined order. Sorting before the list is cut makes the choice of
  // files the same on each run over the same folder.
  std::sort(files.begin(), files.end());
  if (files.size() > fileCount) files.resize(fileCount);
  for (const auto& file : files) {
    const fs::path target = destination / fs::relative(file, docs);
    fs::create_directories(target.parent_path());
    fs::copy_file(file, target);
    // copy_file gives the new file a time of its own, so the old one is put on afterwards; this
    // supplies the test with a spread of real dates.
    fs::last_write_time(target, fs::last_write_time(file));
  }
}

TEST(PackedRoundTrip, TreeComesBackWithItsNamesBytesFoldersAndDates) {
  ScratchFolder scratch;
  const fs::path source = scratch / "tree";
  CopyDocumentation(source / "doc", 300);
  WriteFixture(source / "own");
  // A link back to a folder on the walk path is not entered again.
  fs::create_directory_symlink("..", source / "own" / "nested" / "loop");
  // ZIP's DOS times go in steps of two seconds, so an odd second has to come from another field.
  // The 0.9 s fraction shows that the time is cut and not rounded: 1615000001 must come back, not
  // 1615000002.
  SetModificationTime(source / "own" / "text.txt", 1615000001, 900000000);            // winter, odd second
  // Together with the winter date this shows up an offset of an hour in zones with summer time, if
  // a local time were used where UTC is meant.
  SetModificationTime(source / "own" / "Grüße" / "naïve résumé.txt", 1689000003, 1);  // summer time
  // DOS dates begin in 1980, so this time cannot be held by the entry's DOS fields at all.
  SetModificationTime(source / "own" / "empty.txt", 100, 0);                          // before 1980

  const fs::path archive = scratch / "tree.zip";
  const fs::path destination = scratch / "out";
  ASSERT_EQ(Compress(source, archive, kPacked), 0);
  ASSERT_EQ(Decompress(archive, destination, kPacked), 0);

  const auto expected = Tree(source);
  // WriteFixture alone gives 18 items here, nine files and nine folders counting "own/", so a
  // count above 20 also proves that documentation files were found and copied.
  EXPECT_GT(expected.size(), 20u);
  // Makes sure the nested empty folder is in the expected tree, since the comparison below would
  // pass just as well if it were absent from both sides.
  EXPECT_TRUE(expected.count("own/nested/empty-inside/also-empty/"));
  // Map equality works in both directions: an item lost, an item added and a changed byte each
  // fail it.
  EXPECT_EQ(Tree(destination), expected);
  for (const auto& [name, content] : expected) {
    // Folders take part by name alone; their dates are not compared.
    if (name.back() == '/') continue;
    // The entry's UTC time gives the second itself, before 1980 too.
    EXPECT_EQ(ModificationTime(destination / name), ModificationTime(source / name)) << name;
  }
}

// ---------------------------------------------------------------- progress

TEST(PackedProgress, EmptyFilePacksAsStartTwoBytesFinish) {
  ScratchFolder scratch;
  WriteFile(scratch / "in" / "empty.txt", "");
  ProgressRecorder progress;
  ASSERT_EQ(Compress(scratch / "in", scratch / "a.zip", kPacked, &progress), 0);
  // The two bytes are the property byte and the LZMA2 end mark, so even an empty file has a block
  // to report.
  EXPECT_EQ(progress.Sequence(), "1 2:2 3");
  const std::string path = (scratch / "in" / "empty.txt").string();
  const auto& reports = progress.reports();
  // Must be an ASSERT, as the lines below index the reports up to 2.
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].name, path);
  EXPECT_EQ(reports[0].path, path);
  EXPECT_FALSE(reports[1].hasTexts);
  EXPECT_EQ(reports[2].path, path);
  for (const auto& r : reports) EXPECT_FALSE(r.isDirectory);
}

TEST(PackedProgress, BlockCountsAddUpToStoredSizeWhenPackingAndToFileSizeWhenUnpacking) {
  ScratchFolder scratch;
  // The random bytes come first so that the first stored block fills up to 65536 bytes; the text
  // after them shrinks, so that the stored size and the file size differ.
  const std::string content = RandomBytes(150000, 5) + Text(300000);
  WriteFile(scratch / "in" / "mixed.bin", content);
  ProgressRecorder packing;
  ASSERT_EQ(Compress(scratch / "in", scratch / "a.zip", kPacked, &packing), 0);
  const auto entries = ReadArchive(scratch / "a.zip");
  ASSERT_EQ(entries.size(), 1u);
  const uint64_t stored = entries[0].data.size();
  // The two totals can be told apart only if the sizes differ, so the test stops here if the data
  // did not shrink.
  ASSERT_LT(stored, content.size());
  EXPECT_EQ(BlockTotal(packing), stored);
  // The ten characters are phase 1 and one full block; the number and size of the later blocks
  // depend on how well the text compresses.
  EXPECT_EQ(packing.Sequence().substr(0, 10), "1 2:65536 ");
  EXPECT_EQ(packing.reports().back().phase, 3);

  ProgressRecorder unpacking;
  ASSERT_EQ(Decompress(scratch / "a.zip", scratch / "out", kPacked, &unpacking), 0);
  // The same archive now adds up to the file size: when unpacking, a block report counts the bytes
  // that came out, not the stored bytes that went in.
  EXPECT_EQ(BlockTotal(unpacking), content.size());
  // One report per 64 KiB block of stored data after the property byte.
  const size_t blocks = (stored - 1 + 65535) / 65536;
  // The two further reports are the start and the finish, checked just below.
  ASSERT_EQ(unpacking.reports().size(), blocks + 2);
  EXPECT_EQ(unpacking.reports().front().phase, 1);
  EXPECT_EQ(unpacking.reports().back().phase, 3);
  EXPECT_EQ(ReadFile(scratch / "out" / "mixed.bin"), content);
}

TEST(PackedProgress, PackingAnswersAtStart) {
  // At the start of a file, both 1 and 2 leave just that file out and packing goes on to success;
  // 3 and -1 pack it as 0 does.
  const struct {
    int32_t answer;
    bool packed;
  } cases[] = {{1, false}, {2, false}, {3, true}, {-1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    ScratchFolder scratch;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) WriteFile(scratch / "in" / name, name);
    ProgressRecorder progress(
        [&](const Report& r, size_t) { return r.phase == 1 && BaseName(r.path) == "b.txt" ? c.answer : 0; });
    ASSERT_EQ(Compress(scratch / "in", scratch / "a.zip", kPacked, &progress), 0);
    const auto entries = ReadArchive(scratch / "a.zip");
    // "c.txt" is expected in both lists, which shows that the refusal of "b.txt" does not end the
    // run.
    EXPECT_EQ(Names(entries), c.packed ? (std::vector<std::string>{"a.txt", "b.txt", "c.txt"})
                                       : (std::vector<std::string>{"a.txt", "c.txt"}));
    // A refused file has its start report and nothing more, not even a finish; a packed one
    // reports exactly its stored size in one block.
    EXPECT_EQ(SequenceOf(progress, "b.txt"),
              c.packed ? "1 2:" + std::to_string(Find(entries, "b.txt")->data.size()) + " 3" : "1");
  }
}

TEST(PackedProgress, PackingAbandonedInABlockKeepsWhatWasWrittenAndStillFinishes) {
  for (const int32_t answer : {1, 2, -1}) {
    SCOPED_TRACE(answer);
    ScratchFolder scratch;
    // Random bytes do not shrink, so the file is sure to fill more than one block and there is
    // something left to abandon after the first.
    WriteFile(scratch / "in" / "big.bin", RandomBytes(200000));
    WriteFile(scratch / "in" / "small.txt", "small");
    // A block report has no path, so the first block of "big.bin" is recognised by the report
    // before it, which must be that file's start. The index test guards the very first report,
    // which has none before it.
    ProgressRecorder progress([&](const Report& r, size_t index) {
      return r.phase == 2 && index > 0 && BaseName(progress.reports()[index - 1].path) == "big.bin" &&
                     progress.reports()[index - 1].phase == 1
                 ? answer
                 : 0;
    });
    ASSERT_EQ(Compress(scratch / "in", scratch / "a.zip", kPacked, &progress), 0);
    // One block and then the finish: a non-zero answer in a block ends the file's data but not its
    // pairing of start and finish reports.
    EXPECT_EQ(SequenceOf(progress, "big.bin"), "1 2:65536 3");
    const auto entries = ReadArchive(scratch / "a.zip");
    ASSERT_NE(Find(entries, "big.bin"), nullptr);
    // The block had already been written when the answer came, so the entry keeps it and holds
    // exactly 65536 bytes.
    EXPECT_EQ(Find(entries, "big.bin")->data.size(), 65536u);
    ASSERT_NE(Find(entries, "small.txt"), nullptr);
    // The next file is packed as usual, so the answer applied to one file and not to the run.
    EXPECT_EQ(SequenceOf(progress, "small.txt"),
              "1 2:" + std::to_string(Find(entries, "small.txt")->data.size()) + " 3");
  }
}

// Gives each test a fresh archive of three equal files and an empty folder "sub", whose entry the
// folder test needs.
class PackedUnpackProgress : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) WriteFile(scratch / "in" / name, Text(100000));
    fs::create_directories(scratch / "in" / "sub");
    ASSERT_EQ(Compress(scratch / "in", archive, kPacked), 0);
  }
  // Must stay ahead of archive and out: members are initialised in the order they are declared,
  // and both take their paths from it.
  ScratchFolder scratch;
  fs::path archive = scratch / "a.zip";
  fs::path out = scratch / "out";
};

TEST_F(PackedUnpackProgress, AnswersAtStart) {
  // Unlike packing, unpacking tells 1 from 2 at a start: 2 skips the file and the run succeeds, 1
  // ends the run with result 1, and 3 extracts the file.
  const struct {
    int32_t answer;
    int32_t result;
  } cases[] = {{2, 0}, {1, 1}, {3, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // The cases share one output folder, so without this a "b.txt" from an earlier case could
    // satisfy or spoil the check that follows.
    fs::remove_all(out);
    ProgressRecorder progress(
        [&](const Report& r, size_t) { return r.phase == 1 && BaseName(r.path) == "b.txt" ? c.answer : 0; });
    EXPECT_EQ(Decompress(archive, out, kPacked, &progress), c.result);
    EXPECT_EQ(fs::exists(out / "b.txt"), c.answer == 3);
    EXPECT_EQ(SequenceOf(progress, "b.txt").substr(0, 1), "1");
    if (c.answer == 2) {
      EXPECT_EQ(SequenceOf(progress, "b.txt"), "1");
      EXPECT_EQ(ReadFile(out / "a.txt"), Text(100000));
      EXPECT_EQ(ReadFile(out / "c.txt"), Text(100000));
    }
    if (c.answer == 1) {
      EXPECT_EQ(BaseName(progress.reports().back().path), "b.txt");  // nothing after it
    }
  }
}

TEST_F(PackedUnpackProgress, AbandonedInABlockFailsAndLeavesNoFile) {
  // Inside a block 1 and 2 act alike, although they differ at a file's start, so both are tried
  // with each way of decoding.
  for (const auto& [ahead, answerGiven] : {std::pair{true, 1}, {true, 2}, {false, 1}, {false, 2}}) {
    const int answer = answerGiven;  // a structured binding is not captured by every compiler
    SCOPED_TRACE(std::to_string(answer) + (ahead ? ", decoded ahead" : ", decoded in turn"));
    fs::remove_all(out);
    ProgressRecorder progress([&](const Report& r, size_t) { return r.phase == 2 ? answer : 0; });
    EXPECT_EQ(DecompressPacked(archive, out, ahead, &progress), 1);
    // Whichever file came first got one block, then its finishing report.
    std::string first;
    // The order of entries is not assumed here; the first start report tells which file was being
    // extracted when the answer came.
    for (const auto& r : progress.reports()) {
      if (r.phase == 1) {
        first = BaseName(r.path);
        break;
      }
    }
    ASSERT_FALSE(first.empty());
    const std::string sequence = SequenceOf(progress, first);
    // The start, a single block (one colon in the sequence) and the finish. The size of the block
    // is left open.
    EXPECT_EQ(sequence.substr(0, 4), "1 2:");
    EXPECT_EQ(sequence.substr(sequence.size() - 2), " 3");
    EXPECT_EQ(std::count(sequence.begin(), sequence.end(), ':'), 1);
    EXPECT_FALSE(fs::exists(out / first));
    // The finish of the abandoned file is the last report, so no other entry was begun after it.
    EXPECT_EQ(BaseName(progress.reports().back().path), first);
  }
}

// A folder entry has one report, of phase 3, with a slash at the end of its path. The answer to it
// still counts: 1 stops with result 1, while 2 is no failure and the run succeeds.
TEST_F(PackedUnpackProgress, FolderEntryAnswerOneStopsAndTwoGoesOn) {
  for (const int32_t answer : {1, 2}) {
    SCOPED_TRACE(answer);
    fs::remove_all(out);
    ProgressRecorder progress([&](const Report& r, size_t) { return r.isDirectory ? answer : 0; });
    EXPECT_EQ(Decompress(archive, out, kPacked, &progress), answer == 1 ? 1 : 0);
    const auto& reports = progress.reports();
    const auto folder = std::find_if(reports.begin(), reports.end(), [](const Report& r) { return r.isDirectory; });
    // Needed before the iterator is dereferenced below.
    ASSERT_NE(folder, reports.end());
    EXPECT_EQ(folder->phase, 3);
    EXPECT_EQ(folder->path, (out / "sub").string() + "/");
    if (answer == 1) {
      // The folder's report must be the very last one, so nothing was started after the stop.
      EXPECT_EQ(folder + 1, reports.end());
    } else {
      EXPECT_EQ(ReadFile(out / "c.txt"), Text(100000));
    }
  }
}

// ---------------------------------------------------------------- logs

TEST(PackedLogs, WalkTraceNamesEveryFolderAndItem) {
  ScratchFolder scratch;
  const fs::path top = scratch / "top";
  WriteFile(top / "one.txt", "1");
  WriteFile(top / "two.txt", "2");
  fs::create_directories(top / "sub");
  // Has to exist before Compress is called, or the lines of the walk would not be recorded.
  LogRecorder log;
  ASSERT_EQ(Compress(top, scratch / "a.zip", kPacked), 0);

  const std::string folder = top.string() + "/";
  // The top folder is traced with its closing slash and addrootfolder = 0, the folder inside it
  // without the slash and with 1.
  std::vector<std::string> expected = {
      "Entering to add folder " + folder + " in zip (addrootfolder = 0)",
      "Entering to add folder " + folder + "sub in zip (addrootfolder = 1)",
      "Found file one.txt inside directory " + folder,
      "Found file two.txt inside directory " + folder,
      "Found directory sub inside directory " + folder,
  };
  std::vector<std::string> traced;
  for (const auto& m : log.AtLevel(30)) {
    EXPECT_EQ(m.product, "VELAZIP");
    EXPECT_EQ(m.component, "VelazipHandler");
    traced.push_back(m.text);
  }
  // Both lists are sorted, so the test fixes which lines are logged and how many times, but not
  // the order in which the folder gives its items.
  std::sort(expected.begin(), expected.end());
  std::sort(traced.begin(), traced.end());
  EXPECT_EQ(traced, expected);
}

TEST(PackedLogs, ArchiveInAMissingFolder) {
  ScratchFolder scratch;
  WriteFile(scratch / "in" / "a.txt", "a");
  const fs::path archive = scratch / "missing" / "a.zip";
  LogRecorder log;
  EXPECT_EQ(Compress(scratch / "in", archive, kPacked), 1);
  // The reason first, then the packed writer's own line.
  const auto errors = log.AtLevel(50);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].text, "Cannot create the archive '" + archive.string() + "': Error 2 No such file or directory");
  // The format is compared besides the finished text, so the placeholder and the space at its end
  // are part of what is fixed.
  EXPECT_EQ(errors[1].format, "opening zip %s failed ");
  EXPECT_EQ(errors[1].text, "opening zip " + archive.string() + " failed ");
  EXPECT_EQ(errors[1].component, "VelazipHandler");
  // A failed pack must not create the missing parent folder on its way.
  EXPECT_FALSE(fs::exists(scratch / "missing"));
}

TEST(PackedLogs, FileEntryWithoutExtraField) {
  ScratchFolder scratch;
  const fs::path archive = scratch / "plain.zip";
  // ZipInfo writes an entry without an extra field. Its two data bytes are a property byte and the
  // end mark, a complete empty stream, so the missing size text is the one thing left to refuse it
  // for.
  const std::string script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    z.writestr(zipfile.ZipInfo('a.txt', (2020, 1, 2, 3, 4, 6)), b'\\x18\\x00')\n";
  WriteFile(scratch / "make.py", script);
  const CommandResult made = RunPython(Quote(scratch / "make.py") + " " + Quote(archive));
  ASSERT_EQ(made.exitCode, 0) << made.output;

  LogRecorder log;
  ProgressRecorder progress;
  EXPECT_EQ(Decompress(archive, scratch / "out", kPacked, &progress), 1);
  const fs::path output = scratch / "out" / "a.txt";
  EXPECT_TRUE(log.Contains("Failed to get extra local size for file " + output.string()));
  EXPECT_FALSE(fs::exists(scratch / "out" / "a.txt"));  // refused before anything of it is made
  // The start was reported before the refusal, and no finish follows.
  EXPECT_EQ(progress.Sequence(), "1");
}

// Zip archives from elsewhere read as packed: their (deflated) data are no
// LZMA2 stream, whatever their extra fields hold.
TEST(PackedLogs, ForeignArchiveUnpackedAsPackedNamesTheEntry) {
  // The length is given because the bytes include a zero, at which the literal would otherwise be
  // cut. This is a well-formed timestamp field: the ID "UT", a length of 5 and five bytes.
  const std::string timestamps("UT\x05\x00\x03\x10\x20\x30\x40", 9);
  // Also a well-formed field, but its ID bytes are '1' and zero, so read as a size text it states
  // 1 byte. That gets the entry past the size, and its data must be what is refused.
  const std::string digitsFirst("\x31\x00\x05\x00\x03\x10\x20\x30\x40", 9);
  const struct {
    const char* name;
    int method;
    std::string extra;
  } cases[] = {{"deflated, timestamp field", 8, timestamps},
               {"deflated, field read as a size", 8, digitsFirst},
               {"stored text, field read as a size", 0, digitsFirst}};
  for (const auto& c : cases) {
    for (const bool ahead : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (ahead ? ", decoded ahead" : ", decoded in turn"));
      ScratchFolder scratch;
      const fs::path archive = scratch / "foreign.zip";
      ASSERT_TRUE(BuildArchive(archive, {{"a.txt", Text(100000), c.method, c.extra}}));
      LogRecorder log;
      EXPECT_EQ(DecompressPacked(archive, scratch / "out", ahead), 1);
      const fs::path output = scratch / "out" / "a.txt";
      // Exactly one error line, and it names the output path, so a single bad entry is neither
      // passed over in silence nor reported twice.
      ASSERT_EQ(log.AtLevel(50).size(), 1u);
      EXPECT_NE(log.AtLevel(50)[0].text.find(output.string()), std::string::npos) << log.AtLevel(50)[0].text;
      EXPECT_TRUE(fs::is_empty(scratch / "out"));
    }
  }
}

// An entry decoded piece by piece gives the same block reports decoded ahead
// or in turn, and leaves no file when the host stops it in a block.
TEST(PackedUnpackLargeEntry, ReportsAreTheSameAndAStopLeavesNoFile) {
  ScratchFolder scratch;
  // The text also has to pack into enough data for three block reports, since the stop further
  // down comes in the third.
  const std::string content = Text(3u << 20) + std::string(3u << 20, 'z');  // beyond what is decoded in memory
  WriteFile(scratch / "in" / "big.txt", content);
  const fs::path archive = scratch / "big.zip";
  ASSERT_EQ(Compress(scratch / "in", archive, kPacked), 0);
  std::optional<std::string> sequence;
  for (const bool ahead : {true, false}) {
    SCOPED_TRACE(ahead ? "decoded ahead" : "decoded in turn");
    const fs::path out = scratch / (ahead ? "ahead" : "in turn");
    ProgressRecorder whole;
    ASSERT_EQ(DecompressPacked(archive, out, ahead, &whole), 0);
    EXPECT_EQ(ReadFile(out / "big.txt"), content);
    // The first round stores its sequence and the second is held against it, so the two ways of
    // decoding are compared without fixing the block sizes here.
    if (!sequence) sequence = whole.Sequence();
    EXPECT_EQ(whole.Sequence(), *sequence);

    fs::remove_all(out);
    size_t blocks = 0;
    // The counter moves on phase 2 reports alone, thanks to the short circuit, and answers 1 in
    // the third. That it still reads 3 afterwards shows that no further block was reported after
    // the stop.
    ProgressRecorder stopping([&](const Report& r, size_t) { return r.phase == 2 && ++blocks == 3 ? 1 : 0; });
    EXPECT_EQ(DecompressPacked(archive, out, ahead, &stopping), 1);
    EXPECT_EQ(blocks, 3u);
    EXPECT_TRUE(fs::is_empty(out));

    // A disk that fills while the entry is written is said, with its reason.
    fs::remove_all(out);
    LogRecorder log;
    // The lambda limits the life of the hook: writes fail during the extraction and work again
    // before the results are checked.
    const int32_t result = [&] {
      const FaultHookGuard failing(&FailEveryWrite);
      return DecompressPacked(archive, out, ahead);
    }();
    EXPECT_EQ(result, 1);
    const std::string said = "Cannot write into the folder '" + out.string() +
                             "', so the extraction stops: Error 28 No space left on device";
    EXPECT_TRUE(log.Contains(said)) << (log.messages().empty() ? "" : log.messages()[0].text);
  }
}

// ---------------------------------------------------------------- temporary files

TEST(PackedTemporaryFiles, NoneRemainAfterAnyCompression) {
  ScratchFolder scratch;
  const fs::path in = scratch / "in";
  WriteFile(in / "big.bin", RandomBytes(200000));
  WriteFile(in / "small.txt", "small");
  WriteFile(in / "empty.txt", "");
  const fs::path temporary = scratch / "tmp";
  fs::create_directories(temporary);
  // Points temporary files at a folder that holds nothing else, so whatever is found there after a
  // run was left by that run.
  const EnvironmentOverride tmpdir("TMPDIR", temporary.string());

  // The returned lambda outlives this call, so it captures the phase and the answer by value.
  const auto answering = [](int32_t phase, int32_t answer) {
    return [=](const Report& r, size_t) { return r.phase == phase ? answer : 0; };
  };
  // A scenario with its own pack function runs that; the others pack the same tree and differ in
  // the answer given to the progress reports.
  const struct Scenario {
    const char* name;
    std::function<int32_t()> pack;  // a scenario of its own, else a plain pack
    ProgressRecorder::Answer answer;
    int32_t result;
  } scenarios[] = {
      {"packed", {}, {}, 0},
      {"skipped at start", {}, answering(1, 2), 0},
      {"stopped at start", {}, answering(1, 1), 0},
      {"abandoned in a block", {}, answering(2, 1), 0},
      {"archive in a missing folder", [&] { return Compress(in, scratch / "missing" / "a.zip", kPacked); }, {}, 1},
      {"source that cannot be opened",
       [&] {
         // One unreadable source makes the result 1, yet the archive is still written with the two
         // other files.
         const velazip::testing::ScopedUnreadableFile unreadable("big.bin");
         const int32_t result = Compress(in, scratch / "a.zip", kPacked);
         EXPECT_EQ(Names(ReadArchive(scratch / "a.zip")), (std::vector<std::string>{"empty.txt", "small.txt"}));
         return result;
       },
       {},
       1},
      {"every read fails",
       [&] {
         const FaultHookGuard faults(&FailEveryRead);
         return Compress(in, scratch / "a.zip", kPacked);
       },
       {},
       1},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    int32_t result;
    if (s.pack) {
      result = s.pack();
    } else {
      ProgressRecorder progress(s.answer);
      result = Compress(in, scratch / "a.zip", kPacked, &progress);
    }
    EXPECT_EQ(result, s.result);
    std::vector<std::string> left;
    // The names are collected instead of counted, so a failure prints which files were left.
    for (const auto& item : fs::directory_iterator(temporary)) left.push_back(item.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
  }
}

// Counts the bytes every read asks for, failing none.
std::atomic<uint64_t> g_bytesAskedFor{0};
// The hook is passed as a plain function and cannot carry state, hence the global; it is atomic
// because reads started ahead may run on other threads. It counts what is asked for, not what
// arrives: a read of the 6-byte file may ask for a whole block.
bool CountReads(platform::FileOperation operation, size_t size, int*) {
  if (operation == platform::FileOperation::Read) g_bytesAskedFor += size;
  return false;
}

TEST(RefusedFiles, AreNotReadAheadBeyondTheBound) {
  ScratchFolder scratch;
  const fs::path in = scratch / "in";
  WriteFile(in / "small.txt", "small!");
  // Larger than what either writer starts ahead of its phase 1 answer; sparse,
  // so that it costs nothing to make.
  WriteFile(in / "big.bin", "");
  // 300 MiB is far above the limit checked at the end, so reading the file ahead even in part
  // would soon show.
  fs::resize_file(in / "big.bin", 300ull << 20);
  for (const int32_t mode : {0, kPacked}) {
    SCOPED_TRACE(mode);
    // Answers 2 to each start report, so neither file should be read beyond what had been started
    // ahead.
    ProgressRecorder refuseAll([](const Report& r, size_t) { return r.phase == 1 ? 2 : 0; });
    // Set back for each mode, as the counter is global and would carry the first mode's reads into
    // the second.
    g_bytesAskedFor = 0;
    {
      const FaultHookGuard counting(&CountReads);
      ASSERT_EQ(Compress(in, scratch / "a.zip", mode, &refuseAll), 0);
    }
    EXPECT_EQ(refuseAll.Sequence(), "1 1");
    // The reads of the small file alone, started ahead and cancelled: a few,
    // each asking for at most a block or an encoder's input piece (the
    // number depends on when the cancel is seen), never the big file's parts.
    EXPECT_LE(g_bytesAskedFor.load(), 4 * std::max<uint64_t>(kBlockSize, codec::kCancelCheckBytes));
  }
}

// ---------------------------------------------------------------- hostile archives

TEST(PackedHostileArchives, EachFailsCleanlyOrExtractsWhatItHolds) {
  // Sizes chosen around a slack of 65536 bytes: with 0 stated, 65536 just fits; 65547 just fits
  // with 11 stated and is one byte too long with 10. The three cases must end alike, with the
  // whole stream written.
  const std::string fitsSlack = Text(65536);
  const std::string beyondSlack = Text(65547);
  std::string damagedStart = Encoded(Text(20000));
  // Byte 0 is the property byte and bytes 1 to 6 are the header of the first LZMA chunk: control,
  // two sizes of two bytes and the LZMA properties. Its compressed data therefore begin at byte 7.
  damagedStart[7] = '\xFF';  // the range coder's first byte must be 0
  std::string garbled = Encoded(Text(20000));
  // XOR with a value other than zero changes each of the 16 bytes for certain, whereas overwriting
  // them could leave some as they were.
  for (size_t i = garbled.size() / 2; i < garbled.size() / 2 + 16; ++i)
    garbled[i] = static_cast<char>(garbled[i] ^ 0x5A);
  const std::string abc = UncompressedChunk(0x01, "abc");
  // A second copy of 8 KiB that do not repeat within themselves: its match
  // reaches 8 KiB back, beyond the 4 KiB window property byte 0 gives.
  std::string noise(8192, '\0');
  uint32_t seed = 12345;
  // A fixed seed and unsigned arithmetic, which wraps in a defined way, give the same bytes on
  // each run. The top 8 bits are taken because the low bits of such a generator repeat after short
  // periods.
  for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  std::string farMatch = Encoded(noise + noise);
  farMatch[0] = '\0';
  const std::string zeros(5u << 20, '\0');  // beyond what is decoded whole into memory
  // The compressible text follows 5 MiB of zeros, so the damage made below is met late, when a
  // decoder working in pieces has already put out a great deal.
  std::string garbledLarge = Encoded(zeros + Text(20000));
  // Changes 16 bytes and leaves the last 24 alone, so the end mark is still in place and the
  // failure comes from the data.
  for (size_t i = garbledLarge.size() - 40; i < garbledLarge.size() - 24; ++i) {
    garbledLarge[i] = static_cast<char>(garbledLarge[i] ^ 0x5A);
  }

  const char* const kDataFailed = "Failed to read the data of entry: ";
  // Property byte 40 is the highest that is accepted; 41 and 255 get this message, before any
  // decoding.
  const char* const kInvalid = "Invalid LZMA2 data in entry: ";
  const char* const kNoData = "Entry has no LZMA2 data: ";
  // Expected for "-5" and for 12345678901234567890, which is above the largest signed 64-bit
  // number. That largest number, 9223372036854775807, is accepted as a statement and then
  // corrected by the stream.
  const char* const kBadSize = "Entry states a size that cannot be decoded into memory: ";
  const char* const kCrcMismatch = "CRC-32 mismatch in entry: ";
  // No checksum covers the size text: the stream, under the CRC-32 and
  // ending with its end mark, is the file, and a size text that disagrees
  // is only told at level 40; a stream without its end mark was cut by its
  // writer and gives what it holds.
  const char* const kCut = "Entry was cut when it was packed; the 3 bytes it holds are written: ";
  const struct Case {
    const char* name;
    // Decimal digits closed by a zero byte. The table gives the length with each literal, as in
    // ("3\0", 2), because the zero would otherwise be lost; ("abc", 4) counts the literal's own
    // terminator and has no digits, which reads as 0.
    std::string extra;  // the local extra field
    // Usually the property byte, one or more chunks and the end mark; cases leave out or damage
    // one of these at a time.
    std::string data;   // the stored bytes
    int32_t result;
    // Compared only when the result is 0. For a failing case the empty text has no effect, since
    // the output must not exist at all.
    std::optional<std::string> content;  // nullopt: not checked
    const char* log;                     // the text before the output path, or null
    // False where the entry is refused before decoding begins, so that its start is the last
    // report; a failure during decoding still gets its finish.
    bool finished;                       // a phase 3 report for the entry
    bool wrongCrc = false;
  } cases[] = {
      {"letters stated, stream fits the slack", std::string("abc", 4), Encoded(fitsSlack), 0, fitsSlack,
       "Entry's size text states 0 bytes, but its data decodes to 65536 bytes, which are written: ", true},
      {"stream exactly fills size and slack", std::string("11\0", 3), Encoded(beyondSlack), 0, beyondSlack,
       "Entry's size text states 11 bytes, but its data decodes to 65547 bytes, which are written: ", true},
      {"stream one byte beyond size and slack", std::string("10\0", 3), Encoded(beyondSlack), 0, beyondSlack,
       "Entry's size text states 10 bytes, but its data decodes to 65547 bytes, which are written: ", true},
      {"damaged start of LZMA data", std::string("20000\0", 6), damagedStart, 1, "", kDataFailed, true},
      {"garbled middle of LZMA data", std::string("20000\0", 6), garbled, 1, "", kDataFailed, true},
      {"CRC-32 mismatch on a valid stream", std::string("3\0", 2), kProperty16MiB + abc + kEndMarker, 1, std::nullopt,
       kCrcMismatch, true, true},
      {"property byte 40", std::string("3\0", 2), "\x28" + abc + kEndMarker, 0, "abc", nullptr, true},
      {"property byte 41", std::string("3\0", 2), "\x29" + abc + kEndMarker, 1, "", kInvalid, false},
      {"property byte 255", std::string("3\0", 2), "\xFF" + abc + kEndMarker, 1, "", kInvalid, false},
      {"property byte 41, large size stated", std::string("10000000\0", 9), "\x29" + abc + kEndMarker, 1, "", kInvalid,
       false},
      {"no property byte", std::string("3\0", 2), "", 1, "", kNoData, false},
      {"no property byte, large size stated", std::string("10000000\0", 9), "", 1, "", kNoData, false},
      {"a match beyond the window", std::string("16384\0", 6), farMatch, 1, "", kDataFailed, true},
      {"a match beyond the window, large size stated", std::string("10000000\0", 9), farMatch, 1, "", kDataFailed,
       true},
      // Decoded piece by piece: no file is left all the same.
      {"large stream exactly its size", std::string("5242880\0", 8), Encoded(zeros), 0, zeros, nullptr, true},
      {"large stream beyond size and slack", std::string("5000000\0", 8), Encoded(zeros), 0, zeros,
       "Entry's size text states 5000000 bytes, but its data decodes to 5242880 bytes, which are written: ", true},
      {"large stream garbled near its end", std::string("6000000\0", 8), garbledLarge, 1, "", kDataFailed, true},
      {"garbled middle, large size stated", std::string("10000000\0", 9), garbled, 1, "", kDataFailed, true},
      {"negative size", std::string("-5\0", 3), kProperty16MiB + abc + kEndMarker, 1, "", kBadSize, false},
      {"twenty digits", std::string("12345678901234567890\0", 21), kProperty16MiB + abc + kEndMarker, 1, "", kBadSize,
       false},
      {"largest signed size, small stream", std::string("9223372036854775807\0", 20), kProperty16MiB + abc + kEndMarker,
       0, "abc",
       "Entry's size text states 9223372036854775807 bytes, but its data decodes to 3 bytes, which are written: ",
       true},
      {"second dictionary reset", std::string("6\0", 2),
       kProperty16MiB + abc + UncompressedChunk(0x01, "def") + kEndMarker, 1, "", kDataFailed, true},
      {"second dictionary reset, no end marker", std::string("6\0", 2),
       kProperty16MiB + abc + UncompressedChunk(0x01, "def"), 1, "", kDataFailed, true},
      {"second chunk keeps the dictionary", std::string("6\0", 2),
       kProperty16MiB + abc + UncompressedChunk(0x02, "def") + kEndMarker, 0, "abcdef", nullptr, true},
      {"no end marker", std::string("3\0", 2), kProperty16MiB + abc, 0, "abc", kCut, true},
      {"bytes after the end marker", std::string("3\0", 2), kProperty16MiB + abc + kEndMarker + "junk", 0, "abc",
       nullptr, true},
      // A block read after the end marker gets nothing consumed.
      {"a block of bytes after the end marker", std::string("3\0", 2),
       kProperty16MiB + abc + kEndMarker + std::string(70000, 'j'), 1, "", kDataFailed, true},
      {"more than stated, within the slack", std::string("1\0", 2), kProperty16MiB + abc + kEndMarker, 0, "abc",
       "Entry's size text states 1 bytes, but its data decodes to 3 bytes, which are written: ", true},
  };
  for (const auto& c : cases) {
    // Each case runs both ways with the same expectations, so a new row in the table needs no
    // separate entry for decoding ahead.
    for (const bool ahead : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (ahead ? ", decoded ahead" : ", decoded in turn"));
      ScratchFolder scratch;
      const fs::path archive = scratch / "hostile.zip";
      ASSERT_TRUE(BuildArchive(archive, {{"x.bin", c.data, 0, c.extra}}));
      // Just the checksum is changed, through the header positions, and the file is written back;
      // size text and stream stay valid, so nothing else can cause the failure.
      if (c.wrongCrc) {
        std::string bytes = ReadFile(archive);
        const auto headers = FindHeaders(bytes);
        ASSERT_EQ(headers.size(), 1u);
        PatchCrc(bytes, headers[0], 0x12345678);
        WriteFile(archive, bytes);
      }

      LogRecorder log;
      ProgressRecorder progress;
      const fs::path output = scratch / "out" / "x.bin";
      EXPECT_EQ(DecompressPacked(archive, scratch / "out", ahead, &progress), c.result);
      if (c.result != 0) {
        EXPECT_FALSE(fs::exists(output));  // a failed entry leaves nothing under its name
      } else if (c.content) {
        // Stops this case if the file is missing, before its content is read for the comparison.
        ASSERT_TRUE(fs::exists(output));
        EXPECT_EQ(ReadFile(output), *c.content);
      }
      if (c.log) {
        EXPECT_TRUE(log.Contains(c.log + output.string())) << (log.messages().empty() ? "" : log.messages()[0].text);
      } else {
        // The streamed text is evaluated only if the check fails, and then there is at least one
        // message, so the index is in range. The branch above cannot rely on that and tests for an
        // empty log.
        EXPECT_EQ(log.AtLevel(50).size(), 0u) << log.messages()[0].text;
      }
      EXPECT_EQ(progress.reports().back().phase, c.finished ? 3 : 1);
    }
  }
}

// ---------------------------------------------------------------- memory

// Unpacking takes memory that does not grow with the entry: 256 MiB of zeros
// come out whole in a process whose address space has far less than that
// left, decoded ahead or in turn.
TEST(PackedMemory, AnEntryBeyondTheMemoryLeftIsUnpacked) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory needs a far larger address space than the limit leaves";
#else
  // The threadsafe style runs the test program afresh for the child instead of going on from a
  // plain fork, so the child does not inherit a state shaped by threads of the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // All of it in the child, which gives its scratch folder back itself.
  EXPECT_EXIT(RunAndExit([] {
                constexpr uint64_t kSize = uint64_t{256} << 20;
                const ScratchFolder scratch;
                const fs::path source = scratch / "in" / "zeros.bin";
                WriteFile(source, "");
                // Extending the file leaves a hole that reads as zeros, so the 256 MiB need not be
                // written.
                fs::resize_file(source, kSize);
                const fs::path archive = scratch / "zeros.zip";
                EXPECT_EQ(Compress(scratch / "in", archive, kPacked), 0);
                fs::remove(source);
                // The archive stays under 100 KiB, so any large use of memory while unpacking
                // would come from the output and not from the stored data.
                EXPECT_LT(fs::file_size(archive), uint64_t{100} << 10);

                // One worker: each thread's stack and malloc arena take address space too.
                const ScopedWorkerCount oneWorker(1);
                // Set after packing, so the limit weighs on the unpacking alone. The 96 MiB are
                // well below the 256 MiB that a decoder holding the whole entry would need.
                if (!LimitAddressSpace(size_t{96} << 20)) ADD_FAILURE() << "the address space could not be limited";
                for (const bool ahead : {true, false}) {
                  SCOPED_TRACE(ahead ? "decoded ahead" : "decoded in turn");
                  const fs::path out = scratch / (ahead ? "ahead" : "in turn");
                  EXPECT_EQ(DecompressPacked(archive, out, ahead), 0);
                  const fs::path unpacked = out / "zeros.bin";
                  // file_size throws for a missing file; giving 0 instead turns that into an
                  // ordinary failed check.
                  EXPECT_EQ(fs::exists(unpacked) ? fs::file_size(unpacked) : 0, kSize);
                  std::ifstream in(unpacked, std::ios::binary);
                  // The output is checked 1 MiB at a time, because the limit still holds and the
                  // file would not fit in memory whole.
                  std::vector<char> block(1u << 20);
                  bool allZero = true;
                  // A short last read sets the fail state but still delivers bytes, so gcount
                  // decides whether there is something left to check.
                  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
                    // Stops at gcount, as anything beyond it in the buffer would be left over from
                    // the read before.
                    allZero = allZero &&
                              std::all_of(block.begin(), block.begin() + in.gcount(), [](char c) { return c == 0; });
                  }
                  EXPECT_TRUE(allZero);
                  // Gives back the disk space of the first copy before the second is written.
                  fs::remove_all(out);
                }
                std::error_code ignored;
                fs::remove_all(scratch.path(), ignored);
              }),
              ::testing::ExitedWithCode(0), "");
#endif
}

// ---------------------------------------------------------------- folder spelling

TEST(PackedFolderSpelling, EverySpellingOfTheFolderGivesTheSameArchive) {
  ScratchFolder scratch;
  const fs::path folder = scratch / "fixture";
  WriteFile(folder / "a.txt", "a");
  WriteFile(folder / "sub" / "b.txt", "b");
  fs::create_directories(folder / "empty");
  ASSERT_EQ(Compress(folder, scratch / "reference.zip", kPacked), 0);
  const std::string reference = ReadFile(scratch / "reference.zip");
  EXPECT_EQ(Names(ReadArchive(scratch / "reference.zip")),
            (std::vector<std::string>{"a.txt", "empty/", "sub/", "sub/b.txt"}));

  // The relative spellings below are resolved against this folder, which holds "fixture".
  const WorkingDirectory cwd(scratch.path());
  // "elsewhere" is never created, so the last spelling works only if the path is tidied as text;
  // the system itself would look for the missing folder and fail.
  for (const std::string& spelling : {folder.string() + "/", std::string("fixture"), std::string("fixture/"),
                                      std::string("./fixture"), std::string("elsewhere/../fixture")}) {
    SCOPED_TRACE(spelling);
    const fs::path archive = scratch / "spelled.zip";
    ASSERT_EQ(Compress(spelling, archive, kPacked), 0);
    // Compared byte for byte, dates and order of entries included. EXPECT_TRUE keeps two binary
    // archives out of the failure message.
    EXPECT_TRUE(ReadFile(archive) == reference);
  }
}

// ---------------------------------------------------------------- 4 GiB and more

uint32_t LittleEndian(const std::string& bytes, size_t offset, size_t width) {
  // Reads at most four bytes, the lowest first: 0B 00 gives 11. The cast to uint8_t comes first,
  // as a char above 0x7F could be negative and its sign would fill the higher bits. The caller
  // must make sure that the bytes exist.
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + i])) << (8 * i);
  return value;
}

// Kept out of the name filter of the packed suites: it encodes 4 GiB.
TEST(SizeTextLargeTest, FileOver4GiBKeepsItsWholeSizeInMode1) {
  ScratchFolder scratch;
  const fs::path source = scratch / "in" / "huge.bin";
  // 4294967297 is one more than 32 bits can count, so a size kept in 32 bits anywhere would come
  // out as 1.
  const uint64_t size = (4ull << 30) + 1;
  fs::create_directories(source.parent_path());
  {
    std::ofstream out(source, std::ios::binary);
    // Writing one byte at the last position leaves a hole of zeros before it. That byte lies
    // beyond 4 GiB and is not zero, so losing it shows in the content as well as in the size. The
    // inner scope closes the file before its size is read.
    out.seekp(static_cast<std::streamoff>(size - 1));
    out.put('x');
  }
  ASSERT_EQ(fs::file_size(source), size);
  const fs::path archive = scratch / "huge.zip";
  ASSERT_EQ(Compress(scratch / "in", archive, kPacked), 0);

  const std::string bytes = ReadFile(archive);
  const auto headers = FindHeaders(bytes);
  ASSERT_EQ(headers.size(), 1u);
  // A ZIP local header has 30 fixed bytes, with the name length at 26 and the extra field length
  // at 28; the name follows, and then the extra field.
  const size_t nameLength = LittleEndian(bytes, headers[0].local + 26, 2);
  const size_t extraLength = LittleEndian(bytes, headers[0].local + 28, 2);
  // Ten digits and the closing zero make 11 bytes. The length is read from the header, so anything
  // added after the size text would fail too.
  EXPECT_EQ(bytes.substr(headers[0].local + 30 + nameLength, extraLength), std::string("4294967297\0", 11));

  const fs::path output = scratch / "out" / "huge.bin";
  ASSERT_EQ(Decompress(archive, scratch / "out", kPacked), 0);
  EXPECT_EQ(fs::file_size(output), size);
  // cmp compares the files without loading 4 GiB twice. The name is qualified because inside a
  // test body plain Run would find the private member of the same name in GoogleTest's Test class.
  EXPECT_EQ(velazip::testing::Run("cmp " + Quote(source) + " " + Quote(output)).exitCode, 0);
}

}  // namespace
}  // namespace velazip::testing
