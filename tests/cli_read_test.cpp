// The command's reading of archives without unpacking them: `cat` writes
// entries to standard output, `test` checks every entry and tells the
// entries it cannot check from damaged ones, and `list --json` keeps what a
// lossy name or a link's type would hide. Packed entries are decoded by the
// library's own rules, those of the container layer.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "container/packed_decoding.h"
#include "support/archive_builder.h"
#include "support/test_support.h"

namespace velazip::testing {
namespace {

using Outcome = CliOutcome;

// Runs velazip in the scratch folder with its standard streams on files.
Outcome Velazip(const ScratchFolder& scratch, const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) line += " " + Quote(arg);
  return RunCliIn(scratch, scratch.path(), line);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A packed entry's stored bytes: the property byte, then the text as one
// uncompressed LZMA2 chunk (at most 64 KiB) and the end mark.
std::string PackedData(const std::string& text, uint8_t propertyByte = 16) {
  std::string data(1, static_cast<char>(propertyByte));
  if (!text.empty()) {
    data += '\x01';
    data += static_cast<char>((text.size() - 1) >> 8);
    data += static_cast<char>((text.size() - 1) & 0xFF);
    data += text;
  }
  return data + '\0';
}

BuiltEntry PackedEntry(const std::string& name, const std::string& text, const std::string& sizeText,
                       uint8_t propertyByte = 16) {
  return BuiltEntry(name, PackedData(text, propertyByte), 0, sizeText + '\0');
}

constexpr uint32_t kLinkAttributes = 0120777u << 16;
constexpr uint16_t kMadeByUnix = 0x0314;

// Builds the archive, then marks the named entries as made on Unix, which
// is where a mode of link counts.
void BuildWithUnixEntries(const fs::path& archive, const std::vector<BuiltEntry>& entries) {
  ASSERT_TRUE(BuildArchive(archive, entries));
  std::string bytes = ReadFile(archive);
  for (const HeaderOffsets& headers : FindHeaders(bytes)) PatchVersionMadeBy(bytes, headers, kMadeByUnix);
  WriteFile(archive, bytes);
}

class CliReadTest : public ::testing::Test {
 protected:
  // docs/ with a small file, a file larger than any pipe's buffer, and a
  // folder, packed in both modes; plus a copy of each with the large
  // file's data damaged, and archives with a folder entry.
  void SetUp() override {
    WriteFile(scratch_ / "docs" / "a.txt", "hello\n");
    WriteFile(scratch_ / "docs" / "sub" / "big.bin", big_);
    for (const Mode& mode : kModes) {
      const Outcome packed = run({"pack", mode.option, "docs", mode.archive});
      ASSERT_EQ(packed.status, 0) << packed.err;
      std::string bytes = ReadFile(scratch_ / mode.archive);
      const size_t at = bytes.find(std::string(mode.prefix) + "sub/big.bin");
      ASSERT_NE(at, std::string::npos);
      bytes[at + 4000] ^= 0x55;  // inside the data, past the local header
      WriteFile(scratch_ / (std::string("bad-") + mode.archive), bytes);
    }
    // Plain archives of ours hold no folder entries; other tools' do.
    fs::copy_file(scratch_ / "packed.vz", scratch_ / "folders-packed.vz");
    ASSERT_TRUE(
        BuildArchive(scratch_ / "folders-plain.zip", {{"docs/sub/", "", 0, "", 0x10}, {"docs/a.txt", "hello\n"}}));
  }

  Outcome run(const std::vector<std::string>& args) const { return Velazip(scratch_, args); }

  struct Mode {
    const char* option;
    const char* archive;
    const char* prefix;  // of the entry names: plain ones begin with the folder's
  };
  static constexpr Mode kModes[] = {{"--plain", "plain.zip", "docs/"}, {"--packed", "packed.vz", ""}};

  ScratchFolder scratch_;
  const std::string big_ = RandomBytes(1u << 20);
};

TEST_F(CliReadTest, CatWritesTheNamedEntriesInOrderAndStopsAtTheFirstItCannotWrite) {
  struct Case {
    const char* what;
    const char* copy;                // "" for the archive itself, else which copy
    std::vector<std::string> names;  // without the mode's prefix
    std::string out;                 // all of it, or its start when ends is set
    int status;
    std::vector<std::string> errors;  // parts of the one message
  };
  const std::string big = big_;
  // clang-format off
  const std::vector<Case> cases = {
      {"one entry", "", {"a.txt"}, "hello\n", 0, {}},
      {"in the order given", "", {"sub/big.bin", "a.txt", "a.txt"}, big + "hello\nhello\n", 0, {}},
      {"a missing entry", "", {"a.txt", "nothing", "a.txt"}, "hello\n", 1,
       {"nothing of ", ": no entry has that name (written: 1 whole entry before it)"}},
      {"a folder", "folders-", {"sub/"}, "", 1, {"sub/ of ", ": it is a folder", "(nothing was written)"}},
      {"a damaged entry", "bad-", {"a.txt", "sub/big.bin", "a.txt"}, "hello\n", 1,
       {"sub/big.bin of bad-", ": the data is damaged", "1 whole entry before it"}},
  };
  // clang-format on
  for (const Mode& mode : kModes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mode.option) + ", " + c.what);
      std::vector<std::string> args{"cat", c.copy + std::string(mode.archive)};
      for (const std::string& name : c.names) args.push_back(mode.prefix + name);
      const Outcome cat = run(args);
      EXPECT_EQ(cat.status, c.status) << cat.err;
      for (const std::string& part : c.errors) EXPECT_TRUE(Contains(cat.err, part)) << cat.err;
      if (c.errors.empty()) {
        EXPECT_EQ(cat.err, "");
      }
      if (std::string(c.copy) != "bad-") {
        EXPECT_EQ(cat.out, c.out);
        continue;
      }
      // What went out of the damaged entry before the damage showed is what
      // the message counts, and nothing of the entry after it follows.
      ASSERT_TRUE(cat.out.starts_with(c.out));
      const std::string partial = cat.out.substr(c.out.size());
      EXPECT_LE(partial.size(), big_.size());
      EXPECT_NE(partial, big_);
      EXPECT_FALSE(partial.ends_with("hello\n"));
      if (!partial.empty()) {
        EXPECT_TRUE(Contains(cat.err, "and the first " + std::to_string(partial.size()) + " bytes of it")) << cat.err;
      }
    }
  }
}

// A reader that goes away early ends the command as SIGPIPE would, with no
// message; any other failed write is told with the system's reason; an
// archive from standard input is read as any other.
TEST_F(CliReadTest, CatEndsQuietlyWhenItsReaderGoesAwayAndReadsStandardInput) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.option);
    const fs::path status = scratch_ / "status";
    const CommandResult piped = velazip::testing::Run(
        "cd " + Quote(scratch_.path()) + " && (" + Quote(VELAZIP_TEST_CLI) + " cat " + mode.archive + " " +
        Quote(std::string(mode.prefix) + "sub/big.bin") + " 2>err; echo $? >status) | head -c 10 >/dev/null");
    EXPECT_EQ(piped.exitCode, 0) << piped.output;
    EXPECT_EQ(ReadFile(status), "141\n");
    EXPECT_EQ(ReadFile(scratch_ / "err"), "");

    const CommandResult full =
        velazip::testing::Run("(cd " + Quote(scratch_.path()) + " && " + Quote(VELAZIP_TEST_CLI) + " cat " +
                              mode.archive + " " + Quote(std::string(mode.prefix) + "a.txt") + " >/dev/full)");
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_TRUE(Contains(full.output, "a.txt to standard output: No space left on device (nothing was written)\n"))
        << full.output;

    const CommandResult fromInput =
        velazip::testing::Run("cd " + Quote(scratch_.path()) + " && " + Quote(VELAZIP_TEST_CLI) + " cat - " +
                              Quote(std::string(mode.prefix) + "a.txt") + " <" + mode.archive);
    EXPECT_EQ(fromInput.exitCode, 0);
    EXPECT_EQ(fromInput.output, "hello\n");
  }
}

// The first Ctrl-C stops cat at the next piece, however much of the entry
// is left, with the status of the signal.
TEST(CliCatInterrupt, TheFirstCtrlCStopsTheOutput) {
  const ScratchFolder scratch;
  constexpr size_t kSize = size_t{32} << 20;  // far more than a pipe holds
  WriteFile(scratch / "docs" / "zeros.bin", std::string(kSize, '\0'));
  for (const char* mode : {"--plain", "--packed"}) {
    SCOPED_TRACE(mode);
    const fs::path archive = scratch / (std::string(mode + 2) + ".zip");
    ASSERT_EQ(Velazip(scratch, {"pack", mode, "docs", archive.string()}).status, 0);
    const std::string entry = std::string(mode) == "--plain" ? "docs/zeros.bin" : "zeros.bin";
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      ::execl(VELAZIP_TEST_CLI, VELAZIP_TEST_CLI, "cat", archive.c_str(), entry.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    // Once the first byte is there the command is writing; it cannot get
    // further ahead than the pipe holds while nothing is read.
    char buffer[65536];
    size_t received = static_cast<size_t>(std::max<ssize_t>(0, ::read(out[0], buffer, 1)));
    ::kill(child, SIGINT);
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) received += static_cast<size_t>(got);
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
    EXPECT_GT(received, 0u);
    EXPECT_LT(received, kSize / 2);
  }
}

// Links are told by their Unix mode; their target is their data, read as
// any entry's is and capped at the longest path, so that a hostile size
// cannot make the listing read on.
TEST_F(CliReadTest, ListJsonKeepsTheBytesOfNamesThatAreNotUtf8AndTheTargetsOfLinks) {
  std::vector<BuiltEntry> entries{
      {"caf\xE9.txt", "latin-1 name\n"},
      {"stored-link", "sub/a.txt", 0, "", kLinkAttributes},
      {"deflated-link", "../up/t\xFF", 8, "", kLinkAttributes},
      {"long-link", std::string(5000, 'x'), 8, "", kLinkAttributes},
      {"damaged-link", "sub/a.txt", 0, "", kLinkAttributes},
      {"folder/", "", 0, "", 040755u << 16 | 0x10},
  };
  const fs::path archive = scratch_ / "odd.zip";
  BuildWithUnixEntries(archive, entries);
  std::string bytes = ReadFile(archive);
  PatchCrc(bytes, FindHeaders(bytes)[4], 0x12345678);
  WriteFile(archive, bytes);

  const Outcome list = run({"list", "--json", "odd.zip"});
  ASSERT_EQ(list.status, 0) << list.err;
  WriteFile(scratch_ / "listing.json", list.out);
  const CommandResult read =
      velazip::testing::Run(std::string(VELAZIP_TEST_PYTHON) +
                            " -c 'import json,sys\n"
                            "for e in json.load(sys.stdin)[\"entries\"]:\n"
                            "  print(e[\"name\"].encode(\"unicode_escape\").decode(), e.get(\"name_bytes\"), "
                            "e[\"type\"], json.dumps(e.get(\"target\")), e.get(\"target_bytes\"), "
                            "e.get(\"target_problem\"), e[\"mode\"])' < " +
                            Quote(scratch_ / "listing.json"));
  EXPECT_EQ(read.exitCode, 0) << read.output << list.out;
  EXPECT_EQ(read.output,
            "caf\\ufffd.txt 636166e92e747874 file null None None -rw-r--r--\n"
            "stored-link None link \"sub/a.txt\" None None lrwxrwxrwx\n"
            "deflated-link None link \"../up/t\\ufffd\" 2e2e2f75702f74ff None lrwxrwxrwx\n"
            "long-link None link null None its data is longer than any link target lrwxrwxrwx\n"
            "damaged-link None link null None the data is damaged (CRC-32 mismatch) lrwxrwxrwx\n"
            "folder/ None folder null None None drwxr-xr-x\n")
      << list.out;

  const Outcome cat = run({"cat", "odd.zip", "stored-link"});
  EXPECT_EQ(cat.status, 1);
  EXPECT_EQ(cat.out, "");
  EXPECT_TRUE(Contains(cat.err, "stored-link of odd.zip: it is a symbolic link")) << cat.err;

  // A packed archive's link holds its target as an LZMA2 stream, decoded as
  // any of its entries is.
  BuildWithUnixEntries(scratch_ / "links.vz",
                       {PackedEntry("a.txt", "hello\n", "6"),
                        {"link", PackedData("a.txt"), 0, std::string("5") + '\0', kLinkAttributes}});
  const Outcome packed = run({"list", "--json", "links.vz"});
  ASSERT_EQ(packed.status, 0) << packed.err;
  EXPECT_TRUE(Contains(packed.out, "\"kind\": \"packed\"")) << packed.out;
  EXPECT_TRUE(Contains(packed.out, "{\"name\": \"link\", \"type\": \"link\", \"target\": \"a.txt\", ")) << packed.out;
}

// An entry that is encrypted or of a method velazip does not read is not
// checked: it is reported as skipped, counted apart from damage, and the
// status is 0 only when every entry was checked and is whole.
TEST_F(CliReadTest, TestTellsEntriesItCannotCheckFromDamagedOnes) {
  struct Case {
    const char* archive;
    std::vector<int> damage;  // per entry: 0 none, 1 encrypted, 2 method 98, 3 CRC
    int status;
    std::vector<std::string> lines;   // on stdout, each whole
    std::vector<std::string> errors;  // on stderr, parts
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"whole.zip", {0, 0, 0, 0}, 0, {"a: OK\n", "d: OK\n"}, {}},
      {"skipped.zip", {1, 2, 0, 0}, 1,
       {"a: skipped: it is encrypted\n", "b: skipped: it uses compression method 98 (ppmd), which is not supported\n",
        "c: OK\n"},
       {"skipped.zip: 2 of 4 entries were skipped, not checked: encrypted, or of a compression method"}},
      {"both.zip", {0, 1, 0, 3}, 1,
       {"b: skipped: it is encrypted\n", "d: the data is damaged (CRC-32 mismatch)\n"},
       {"both.zip: 1 of 4 entries is damaged\n", "both.zip: 1 of 4 entries was skipped"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    const fs::path archive = scratch_ / c.archive;
    ASSERT_TRUE(BuildArchive(archive, {{"a", "alpha\n"}, {"b", "beta\n"}, {"c", "gamma\n"}, {"d", "delta\n"}}));
    std::string bytes = ReadFile(archive);
    const std::vector<HeaderOffsets> headers = FindHeaders(bytes);
    for (size_t i = 0; i < c.damage.size(); ++i) {
      if (c.damage[i] == 1) PatchFlags(bytes, headers[i], 1);
      if (c.damage[i] == 2) PatchMethod(bytes, headers[i], 98);
      if (c.damage[i] == 3) PatchCrc(bytes, headers[i], 0x12345678);
    }
    WriteFile(archive, bytes);

    const Outcome test = run({"test", c.archive});
    EXPECT_EQ(test.status, c.status) << test.err;
    for (const std::string& line : c.lines) EXPECT_TRUE(Contains(test.out, line)) << test.out;
    for (const std::string& part : c.errors) EXPECT_TRUE(Contains(test.err, part)) << test.err;
    EXPECT_EQ(Contains(test.err, "damaged"), Contains(c.archive, "both")) << test.err;
    EXPECT_EQ(Contains(test.out, "no errors in 4 entries"), c.status == 0) << test.out;
  }
}

// An archive the system refuses to open is told by the system's reason, not
// taken for a file that is no zip archive.
TEST_F(CliReadTest, AnArchiveThatCannotBeOpenedIsToldByTheSystemsReason) {
  if (!MakeUnreadableFile(scratch_ / "locked.zip")) GTEST_SKIP() << "no file here that root cannot read";
  for (const char* command : {"test", "list", "cat"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args{command, "locked.zip"};
    if (std::string(command) == "cat") args.push_back("a.txt");
    const Outcome outcome = run(args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(Contains(outcome.err, " locked.zip: Permission denied\n")) << outcome.err;
  }
}

// A size text far beyond what the stored bytes can decode to bounds
// nothing: the decoder's window follows the stored length, so that testing
// such an entry needs no more memory than unpacking it. The size text is
// advice: entries whose stored bytes pass their CRC-32 and whose streams end
// with their end marks pass, whatever it says.
TEST_F(CliReadTest, TestBoundsThePackedDecoderByTheStoredLength) {
  const fs::path archive = scratch_ / "sizes.vz";
  // A 4 GiB dictionary: the window would be the decoder's largest, 256 MiB,
  // were the size text alone to bound it.
  ASSERT_TRUE(BuildArchive(
      archive, {PackedEntry("huge.txt", "hello", "1099511627776", 40), PackedEntry("window.txt", "hello", "5", 40),
                PackedEntry("short.txt", "hello", "6"), PackedEntry("ok.txt", "hello", "5")}));
  // An address space far smaller than that window; the sanitizers' shadow
  // memory needs far more, and there only the verdicts are checked.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const std::string limit;
#else
  const std::string limit = "ulimit -v 150000 && ";
#endif
  const CommandResult test = velazip::testing::Run("cd " + Quote(scratch_.path()) + " && " + limit +
                                                   Quote(VELAZIP_TEST_CLI) + " test sizes.vz 2>&1");
  EXPECT_EQ(test.exitCode, 0) << test.output;
  for (const char* name : {"huge.txt", "window.txt", "short.txt", "ok.txt"}) {
    EXPECT_TRUE(Contains(test.output, std::string(name) + ": OK\n")) << test.output;
  }
}

// The bound every reader of packed entries takes from the size text.
TEST(PackedBound, FollowsTheSizeTextUpToWhatTheStoredLengthCanDecodeTo) {
  class FieldOnly final : public PackedEntrySource {
   public:
    explicit FieldOnly(std::optional<std::string> field) : field_(std::move(field)) {}
    std::optional<std::string> LocalExtraField() override { return field_; }
    ZipStatus Read(void*, unsigned, size_t& delivered) override {
      delivered = 0;
      return ZipStatus::Ok;
    }

   private:
    std::optional<std::string> field_;
  };
  constexpr uint64_t kSlack = 65536;
  struct Case {
    std::optional<std::string> field;
    uint64_t storedSize;
    std::optional<uint64_t> inMemory;  // nothing: fails
    bool exactText;
    PackedEnding failure;
  };
  const std::string nul(1, '\0');
  // The decoder is bounded by what the stored length can decode to; the
  // size text only tells the room to take in memory.
  // clang-format off
  const std::vector<Case> cases = {
      {"5" + nul,             11,        5 + kSlack,                   true,  PackedEnding::Decoded},
      {"1099511627776" + nul, 11,        MaxLzma2Output(11) + kSlack,  true,  PackedEnding::Decoded},
      {"3000000" + nul,       1u << 20,  3000000 + kSlack,             true,  PackedEnding::Decoded},
      {std::nullopt,          11,        std::nullopt,                 true,  PackedEnding::NoExtraField},
      {"-5" + nul,            11,        std::nullopt,                 true,  PackedEnding::BadSize},
      {"05" + nul,            11,        5 + kSlack,                   false, PackedEnding::Decoded},
      {"5x" + nul,            11,        5 + kSlack,                   false, PackedEnding::Decoded},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field.value_or("(none)"));
    FieldOnly source(c.field);
    PackedEnding failure = PackedEnding::Decoded;
    const std::optional<PackedBound> bound = ReadPackedBound(source, c.storedSize, failure);
    ASSERT_EQ(bound.has_value(), c.inMemory.has_value());
    if (bound) {
      EXPECT_EQ(bound->capacity, MaxLzma2Output(c.storedSize) + kSlack);
      EXPECT_EQ(bound->inMemory, *c.inMemory);
      EXPECT_EQ(bound->exactText, c.exactText);
    } else {
      EXPECT_EQ(failure, c.failure);
    }
  }
}

}  // namespace
}  // namespace velazip::testing
