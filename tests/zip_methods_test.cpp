// Plain extraction of entries of the zip methods other writers use: bzip2
// (12), LZMA (14), zstd (93) and xz (95), read like deflate entries (the same
// blocks and reports, CRC-32 and size checked, the same failure lines), and
// hostile streams of those methods refused within bounded memory.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "extract/unzip_handler.h"
#include "support/archive_builder.h"
#include "support/test_support.h"
#include "util/work_ahead_pool.h"

namespace velazip::testing {
namespace {

// Checks that entries of methods 9, 12, 14, 93 and 95 give the same files and progress reports as
// a deflate archive, and that damaged or oversized streams end in one known log line. Good
// archives come ready made from the fixtures folder; hostile ones are made at run time by
// compressing BigText, spoiling the result and patching it into a two-entry archive with
// BuildMethodArchive. Both are read in process through Unpack or by the command line tool. BigText
// and FixtureFiles must match the stored fixtures byte for byte, since extracted trees are
// compared with them.
const fs::path kFixtures = fs::path(VELAZIP_TEST_SOURCE_DIR) / "fixtures" / "methods";

// The three files of every fixture archive (tests/fixtures/methods/make_fixtures.sh).
std::string BigText() {
  std::string text;
  char line[64];
  // Each line is 51 bytes, so the loop stops after 3922 lines with 200022 bytes. Numbering the
  // lines keeps them all different, while the repeated sentence still compresses well.
  for (int i = 0; text.size() < 200000; ++i) {
    std::snprintf(line, sizeof line, "%06d the quick brown fox jumps over the lazy dog\n", i);
    text += line;
  }
  // Cuts the 22 bytes too many, which leaves the last line broken off without a newline. The exact
  // length matters: the expected progress reports are worked out from 200000.
  text.resize(200000);
  return text;
}

const std::vector<std::pair<std::string, std::string>>& FixtureFiles() {
  // Kept in name order, because the list is compared as a whole with what SnapshotTree returns. It
  // is built once, on the first call, and lives until the program ends.
  static const std::vector<std::pair<std::string, std::string>> files = {
      {"big.txt", BigText()}, {"empty.txt", ""}, {"small.txt", "hello methods\n"}};
  return files;
}

// The method is the one recorded in the archive's directory for big.txt alone; the other two
// entries may be stored.
struct MethodFixture {
  const char* archive;
  uint32_t method;
};

// One row per archive and the method of its first entry, big.txt (7zz
// stores the two small files, Python's zipfile compresses all three).
const MethodFixture kMethodFixtures[] = {
    {"bzip2-7zz.zip", 12}, {"bzip2-python.zip", 12}, {"lzma-7zz.zip", 14},   {"lzma-python.zip", 14},
    {"xz-python.zip", 95}, {"zstd-zstd.zip", 93},    {"zstd-zip64.zip", 93}, {"deflate64-7zz.zip", 9},
};

// Reads the method numbers in directory order without unpacking anything. An archive that does not
// open gives an empty list, and an entry whose info cannot be read is left out, so in both cases
// the caller sees it in the count.
std::vector<uint32_t> MethodsOf(const fs::path& archive) {
  std::vector<uint32_t> methods;
  ZipArchiveReader reader;
  if (!reader.Open(U16(archive))) return methods;
  for (ZipStatus at = reader.GoToFirstEntry(); at == ZipStatus::Ok; at = reader.GoToNextEntry()) {
    ZipEntryInfo info;
    if (reader.CurrentEntryInfo(info)) methods.push_back(info.method);
  }
  return methods;
}

// Extracts with a handler of its own and turns its bool into the command's convention: 0 for
// success, 1 for failure. The recorder belongs to the caller, so the reports can be examined after
// the handler is gone.
int32_t Unpack(const fs::path& archive, const fs::path& destination, bool ahead, ProgressRecorder& progress) {
  const std::u16string folder = U16(destination);
  const TestSettings settings;
  UnzipHandler handler(settings);
  handler.SetDecodeAhead(ahead);
  handler.InstallCallback(&ProgressRecorder::Callback, progress.context());
  return handler.DecompressFile(U16(archive), &folder) ? 0 : 1;
}

// A deflate archive of the same three files sets the standard: its report sequence is recorded
// first, then each other method must reproduce it exactly, with one and two workers, decoding in
// turn and ahead.
TEST(ZipMethods, EveryMethodUnpacksLikeDeflateReadInTurnOrAhead) {
  ScratchFolder scratch;
  ProgressRecorder deflated;
  ASSERT_EQ(Unpack(kFixtures / "deflate-python.zip", scratch / "deflate", true, deflated), 0);
  const std::string expectedReports = deflated.Sequence();
  // Makes sure the standard itself is worth comparing with: big.txt must be reported in 64 KiB
  // blocks, and 200000 = 3 * 65536 + 3392, so three full blocks and a rest.
  ASSERT_NE(expectedReports.find("2:65536 2:65536 2:65536 2:3392"), std::string::npos) << expectedReports;

  for (const unsigned workers : {1u, 2u}) {
    const ScopedWorkerCount count(workers);
    for (const MethodFixture& fixture : kMethodFixtures) {
      const fs::path archive = kFixtures / fixture.archive;
      const std::vector<uint32_t> methods = MethodsOf(archive);
      // Must stop the test on a mismatch, since methods[0] below would read past the end of an
      // empty list.
      ASSERT_EQ(methods.size(), 3u) << fixture.archive;
      EXPECT_EQ(methods[0], fixture.method) << fixture.archive;
      for (const bool ahead : {false, true}) {
        const std::string label = std::string(fixture.archive) + (ahead ? " ahead" : " in turn");
        const fs::path destination = scratch / "out";
        // The same folder serves every round; a file left from the round before would let a failed
        // extraction pass the comparison.
        fs::remove_all(destination);
        LogRecorder log;
        ProgressRecorder progress;
        EXPECT_EQ(Unpack(archive, destination, ahead, progress), 0) << label;
        // The message is built only when the check fails, so front() is never called on an empty
        // list.
        EXPECT_TRUE(log.messages().empty()) << label << ": " << log.messages().front().text;
        EXPECT_EQ(SnapshotTree(destination), FixtureFiles()) << label;
        EXPECT_EQ(progress.Sequence(), expectedReports) << label;
      }
    }
  }
}

// The data of each method, made here, for the hostile entries below.
std::string Bzip2(const std::string& data) {
  // The worst case named by the bzip2 manual: one percent more than the input, plus 600 bytes.
  std::string out(data.size() + data.size() / 100 + 600, '\0');
  // Goes in as the room in the buffer and comes back as the bytes written, which is what the
  // string is cut to.
  auto size = static_cast<unsigned>(out.size());
  // The library takes a non-const source pointer although it only reads from it, hence the cast.
  // Block size 9 means 900 kB blocks.
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()),
                                     static_cast<unsigned>(data.size()), 9, 0, 0),
            BZ_OK);
  out.resize(size);
  return out;
}

std::string Xz(const std::string& data) {
  // The bound covers data that does not compress at all, so the one-shot encoder cannot run out of
  // room.
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  size_t size = 0;
  // size is the write position: it must start at 0 and ends as the length of the whole stream.
  EXPECT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(data.data()),
                                    data.size(), reinterpret_cast<uint8_t*>(out.data()), &size, out.size()),
            LZMA_OK);
  out.resize(size);
  return out;
}

std::string Zstd(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  // Returns either the compressed length or an error code in the same size_t, so it has to pass
  // ZSTD_isError before it can be taken for a length.
  const size_t size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  EXPECT_FALSE(ZSTD_isError(size));
  out.resize(size);
  return out;
}

// The zip form of LZMA: version 9.20, properties size 5, the properties,
// then the raw data with its end marker.
std::string Lzma(const std::string& data) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 6);
  // A 64 KiB dictionary instead of the preset's own keeps the window of the ordinary cases small;
  // the case with a huge dictionary overwrites these bytes itself.
  options.dict_size = 1u << 16;
  // The chain holds a pointer to options, so options must outlive both encode calls. The entry
  // with LZMA_VLI_UNKNOWN ends the chain.
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  uint8_t properties[5];
  EXPECT_EQ(lzma_properties_encode(filters, properties), LZMA_OK);
  // A generous estimate rather than a computed bound; if it were too small, the encoder would
  // return an error and the check would report it.
  std::string out(data.size() + data.size() / 2 + 1024, '\0');
  size_t size = 0;
  EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                                   reinterpret_cast<uint8_t*>(out.data()), &size, out.size()),
            LZMA_OK);
  out.resize(size);
  // The length 4 is given because the header ends in a zero byte, which would otherwise be
  // dropped. The result has the header at 0 to 3, the properties at 4 to 8 and the data from 9 on;
  // HostileCases cuts at these offsets.
  return std::string("\x09\x14\x05\x00", 4) + std::string(reinterpret_cast<char*>(properties), 5) + out;
}

// An archive of two entries: "a" of the method with the stored bytes given
// and the stated size and CRC-32 given, then "b", a small deflate entry.
void BuildMethodArchive(const fs::path& archive, uint16_t method, const std::string& stored, uint32_t statedSize,
                        uint32_t statedCrc, uint16_t flags = 0) {
  // The compressed bytes go in as a stored entry, so they land in the archive unchanged, and only
  // then is the entry relabelled. An ASSERT here leaves just this helper, not the test that called
  // it.
  ASSERT_TRUE(BuildArchive(archive, {BuiltEntry("a", stored, 0), BuiltEntry("b", "bbb")}));
  std::string bytes = ReadFile(archive);
  const std::vector<HeaderOffsets> headers = FindHeaders(bytes);
  ASSERT_EQ(headers.size(), 2u);
  PatchMethod(bytes, headers[0], method);
  PatchFlags(bytes, headers[0], flags);
  PatchCrc(bytes, headers[0], statedCrc);
  // The uncompressed size stands at offset 22 of a local header and 24 of a central one. The
  // compressed size is left alone, so it still matches the bytes really present and only the
  // stated output size can be wrong.
  PatchField(bytes, headers[0], 22, 24, statedSize, 4);
  WriteFile(archive, bytes);
}

// line is the expected message up to the path; the test that compares whole lines appends the
// destination of entry "a" to it.
struct HostileCase {
  const char* label;
  uint16_t method;
  std::string stored;
  uint32_t statedSize;
  uint32_t statedCrc;
  const char* line;
};

constexpr const char* kDamaged = "Failed to read the data of entry: ";
constexpr const char* kCrcMismatch = "CRC-32 mismatch in entry: ";

// Builds the cases anew on each call. Apart from those with a false size or checksum, each states
// the true size and CRC-32 of BigText or is refused for its header, so one fault at a time is
// tried.
std::vector<HostileCase> HostileCases() {
  const std::string text = BigText();
  const std::string zeros(size_t{64} << 20, '\0');
  const std::string bomb = Bzip2(zeros);
  // Confirms that the input is as extreme as intended: under 1000 bytes that unfold to 64 MiB,
  // more than 67000 to 1.
  EXPECT_LT(bomb.size(), 1000u);
  // Keeps the beginning, headers included, so decoding starts normally and then runs out of input.
  // The half becomes the entry's whole data, so the archive around it stays consistent.
  const auto half = [](const std::string& data) { return data.substr(0, data.size() / 2); };
  // A zstd frame whose header asks for a 2 GiB window (window descriptor
  // exponent 21: 1 << (10 + 21)), then one empty last block.
  const std::string hugeWindow("\x28\xB5\x2F\xFD\x00\xA8\x01\x00\x00", 9);
  // LZMA properties: lc 3, lp 0, pb 2 (0x5D), then the dictionary size.
  const std::string lzmaHeader("\x09\x14\x05\x00\x5D", 5);
  const std::string lzma = Lzma(text);
  // The input's own size is room enough, because this repetitive text shrinks far below it; one
  // deflate call with Z_FINISH can then complete the stream.
  std::string deflated(text.size(), '\0');
  {
    // Zeroed so that zlib finds null allocator pointers and uses its default ones.
    z_stream stream{};
    // Negative window bits ask for raw deflate without the zlib header and trailer, the form in
    // which zip stores it.
    deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(deflated.data());
    stream.avail_out = static_cast<uInt>(deflated.size());
    deflate(&stream, Z_FINISH);
    deflated.resize(stream.total_out);
    deflateEnd(&stream);
  }
  const uint32_t size = static_cast<uint32_t>(text.size());
  const uint32_t crc = CrcOf(text);
  // For the wrong checksums, crc ^ 1 flips a single bit while the data and size stay right, so
  // nothing but the CRC check can fail. In the huge dictionary case the message names the smaller
  // of dictionary and stated size: 0xC0000000 bytes are 3072 MiB, below 4 GiB - 1. The cut LZMA
  // header keeps 6 of 9 bytes: the four of the header, the first property byte and one byte of the
  // dictionary size.
  return {
      {"deflate cut short", 8, half(deflated), size, crc, kDamaged},
      {"bzip2 cut short", 12, half(Bzip2(text)), size, crc, kDamaged},
      {"lzma cut short", 14, half(lzma), size, crc, kDamaged},
      {"xz cut short", 95, half(Xz(text)), size, crc, kDamaged},
      {"zstd cut short", 93, half(Zstd(text)), size, crc, kDamaged},
      {"bzip2 wrong crc", 12, Bzip2(text), size, crc ^ 1, kCrcMismatch},
      {"zstd wrong crc", 93, Zstd(text), size, crc ^ 1, kCrcMismatch},
      // 64 MiB of zeros stated as 1000 bytes (with their CRC-32): the data
      // goes on past the stated size.
      {"bzip2 bomb", 12, bomb, 1000, CrcOf(std::string(1000, '\0')), kDamaged},
      {"xz longer than stated", 95, Xz(text), 1000, CrcOf(text.substr(0, 1000)), kDamaged},
      {"lzma longer than stated", 14, lzma, 1000, CrcOf(text.substr(0, 1000)), kDamaged},
      {"lzma properties size 6", 14, std::string("\x09\x14\x06\x00", 4) + lzma.substr(4), size, crc, kDamaged},
      // A 4 GiB - 1 dictionary for an entry stated as 3 GiB.
      // Limits are named as limits: the window the stream asks for and the limit.
      {"lzma dictionary huge", 14, lzmaHeader + std::string("\xFF\xFF\xFF\xFF", 4) + lzma.substr(9), 0xC0000000u, crc,
       "Entry needs a window of 3072 MiB, above the limit of 256 MiB (VELAZIP_MEMORY_MIB raises it): "},
      {"lzma header cut", 14, lzma.substr(0, 6), size, crc, kDamaged},
      {"zstd window 2 GiB", 93, hugeWindow, 100, crc,
       "Entry needs a window of 2048 MiB, above the limit of 256 MiB (VELAZIP_MEMORY_MIB raises it): "},
      {"xz garbage", 95, "not an xz stream at all", 100, crc, kDamaged},
  };
}

// What a damaged entry of each method ends in: the same lines as a damaged
// deflate entry, nothing beyond the stated size, and nothing of a later entry.
TEST(ZipMethods, HostileStreamsFailWithTheLinesOfDamagedDeflate) {
  ScratchFolder scratch;
  for (const HostileCase& c : HostileCases()) {
    for (const bool ahead : {false, true}) {
      const std::string label = std::string(c.label) + (ahead ? " ahead" : " in turn");
      const fs::path archive = scratch / "hostile.zip";
      const fs::path destination = scratch / "out";
      fs::remove_all(destination);
      // Replaces the archive of the round before under the same name.
      BuildMethodArchive(archive, c.method, c.stored, c.statedSize, c.statedCrc);
      LogRecorder log;
      ProgressRecorder progress;
      EXPECT_EQ(Unpack(archive, destination, ahead, progress), 1) << label;
      const std::vector<LoggedMessage> lines = log.AtLevel(50);
      // Exactly one line at this level: a failure must not be reported a second time by another
      // layer, and lines[0] below needs it to exist.
      ASSERT_EQ(lines.size(), 1u) << label;
      EXPECT_EQ(lines[0].text, c.line + (destination / "a").string()) << label;
      // Entry "b" is intact, so its absence shows that the failure of "a" ended the extraction,
      // also when entries are decoded ahead.
      EXPECT_FALSE(fs::exists(destination / "b")) << label;
      // Nothing of a damaged entry stands under its name.
      EXPECT_FALSE(fs::exists(destination / "a")) << label;
    }
  }
}

// The decoders hold bounded memory whatever the stream asks for: under an
// address space a little above what the process maps, each hostile entry
// still ends in its line and the result 1.
TEST(ZipMethods, HostileStreamsNeedNoMoreMemoryThanTheirLimits) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve address space beyond any small limit";
#else
  // The child process runs the test binary again from the start instead of going on from a bare
  // fork, which is unreliable once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Made before the limit is set: the 64 MiB of zeros that the bzip2 case is compressed from would
  // alone use up most of the 96 MiB allowed later.
  const std::vector<HostileCase> cases = HostileCases();
  EXPECT_EXIT(
      RunAndExit([&cases] {
        ScratchFolder scratch;
        const ScopedWorkerCount workers(1);
        for (const HostileCase& c : cases) {
          // All archives are written before the limit as well, so that from then on memory is
          // needed only for extraction and its recorders. Each gets its own name from its label.
          BuildMethodArchive(scratch / (std::string(c.label) + ".zip"), c.method, c.stored, c.statedSize, c.statedCrc);
        }
        // Counted in address space, so even reserving a window of 2 or 3 GiB without touching it
        // would fail.
        if (!LimitAddressSpace(size_t{96} << 20)) ADD_FAILURE() << "the address space could not be limited";
        for (const HostileCase& c : cases) {
          LogRecorder log;
          ProgressRecorder progress;
          EXPECT_EQ(Unpack(scratch / (std::string(c.label) + ".zip"), scratch / "out", true, progress), 1) << c.label;
          // Looks for the beginning of the message only; the full line with its path is compared
          // in the test above.
          EXPECT_TRUE(log.Contains(c.line)) << c.label;
          // The cases share one output folder, so it is cleared for the next.
          fs::remove_all(scratch / "out");
        }
      }),
      ::testing::ExitedWithCode(0), "");
#endif
}

TEST(ZipMethods, EncryptedAndUnknownMethodEntriesAreRefusedAsSuch) {
  ScratchFolder scratch;
  const struct {
    const char* archive;
    const char* line;
  } cases[] = {
      {"encrypted-zipcrypto.zip", "Entry is encrypted: "},
      {"encrypted-aes.zip", "Entry is encrypted: "},
      {"unknown-method.zip", "Entry uses compression method 77, which is not supported: "},
  };
  for (const auto& c : cases) {
    // Named after the archive, so the cases do not see each other's files.
    const fs::path destination = scratch / c.archive;
    LogRecorder log;
    ProgressRecorder progress;
    EXPECT_EQ(Unpack(kFixtures / c.archive, destination, true, progress), 1) << c.archive;
    const std::vector<LoggedMessage> lines = log.AtLevel(50);
    ASSERT_EQ(lines.size(), 1u) << c.archive;
    EXPECT_EQ(lines[0].text, c.line + (destination / "small.txt").string()) << c.archive;
    EXPECT_FALSE(fs::exists(destination / "small.txt")) << c.archive;
    // The host hears of the entry before its data is looked at, so it may
    // skip it as any other entry, and the extraction goes on without a line.
    const fs::path skipped = scratch / (std::string("skipped-") + c.archive);
    LogRecorder quiet;
    // Answers skip only to the phase 1 report of small.txt and lets everything else continue.
    ProgressRecorder skipping([](const Report& report, size_t) {
      return report.phase == 1 && report.name == "small.txt" ? VELAZIP_ANSWER_SKIP : VELAZIP_ANSWER_CONTINUE;
    });
    // The same archive that gave 1 above must give 0 here: an entry the host skips is not a
    // failure, even if it could not have been read.
    EXPECT_EQ(Unpack(kFixtures / c.archive, skipped, true, skipping), 0) << c.archive;
    EXPECT_TRUE(quiet.AtLevel(50).empty()) << c.archive;
    EXPECT_FALSE(fs::exists(skipped / "small.txt")) << c.archive;
  }
}

// ------------------------------------------------------------ the command

CommandResult Cli(const std::string& arguments) {
  return velazip::testing::Run(Quote(VELAZIP_TEST_CLI) + " " + arguments);
}

TEST(ZipMethodsCommand, UnpackTestAndListEveryFixture) {
  ScratchFolder scratch;
  for (const MethodFixture& fixture : kMethodFixtures) {
    const fs::path archive = kFixtures / fixture.archive;
    const fs::path destination = scratch / fixture.archive;
    const CommandResult unpacked = Cli(("unpack " + Quote(archive) + " " + Quote(destination)));
    EXPECT_EQ(unpacked.exitCode, 0) << fixture.archive << ": " << unpacked.output;
    EXPECT_EQ(SnapshotTree(destination), FixtureFiles()) << fixture.archive;
    const CommandResult tested = Cli(("test " + Quote(archive)));
    EXPECT_EQ(tested.exitCode, 0) << fixture.archive << ": " << tested.output;
    EXPECT_NE(tested.output.find("no errors in 3 entries"), std::string::npos) << tested.output;
  }
  const CommandResult listed = Cli(("list " + Quote(kFixtures / "bzip2-7zz.zip")));
  EXPECT_NE(listed.output.find("Method"), std::string::npos) << listed.output;
  // The blanks after the name are part of the match, so the padding of the method column is
  // checked too.
  EXPECT_NE(listed.output.find("bzip2       "), std::string::npos) << listed.output;
  const CommandResult json = Cli(("list --json " + Quote(kFixtures / "zstd-zstd.zip")));
  // Matches the three fields as one piece of text, which also fixes their order and spacing.
  EXPECT_NE(json.output.find("\"method\": \"zstd\", \"method_number\": 93, \"encrypted\": false"), std::string::npos)
      << json.output;
}

TEST(ZipMethodsCommand, TestAndListNameEncryptedAndUnknownMethodEntries) {
  ScratchFolder scratch;
  const struct {
    const char* archive;
    const char* testLine;
    const char* listed;
    const char* unpackLine;
  } cases[] = {
      {"encrypted-zipcrypto.zip", "small.txt: skipped: it is encrypted\n", "stored*", "Entry is encrypted: "},
      {"encrypted-aes.zip", "small.txt: skipped: it is encrypted\n", "aes*", "Entry is encrypted: "},
      {"unknown-method.zip", "small.txt: skipped: it uses compression method 77, which is not supported\n", "method 77",
       "Entry uses compression method 77, which is not supported: "},
  };
  for (const auto& c : cases) {
    const fs::path archive = kFixtures / c.archive;
    const CommandResult tested = Cli(("test " + Quote(archive)));
    // A skipped entry makes the test command fail although nothing is damaged: it could not vouch
    // for the whole archive. The checks below hold it to saying "skipped" and never "damaged".
    EXPECT_EQ(tested.exitCode, 1) << c.archive;
    EXPECT_NE(tested.output.find(c.testLine), std::string::npos) << tested.output;
    EXPECT_NE(tested.output.find(
                  "1 of 1 entry was skipped, not checked: encrypted, or of a compression method velazip does not read"),
              std::string::npos)
        << tested.output;
    EXPECT_EQ(tested.output.find("damaged"), std::string::npos) << tested.output;
    const CommandResult listed = Cli(("list " + Quote(archive)));
    // Listing succeeds where test and unpack fail. Encrypted entries are shown with an asterisk
    // after the method, the unknown method by its number.
    EXPECT_EQ(listed.exitCode, 0) << c.archive;
    EXPECT_NE(listed.output.find(c.listed), std::string::npos) << listed.output;
    const CommandResult unpacked = Cli(("unpack " + Quote(archive) + " " + Quote(scratch / c.archive)));
    EXPECT_EQ(unpacked.exitCode, 1) << c.archive;
    EXPECT_NE(unpacked.output.find(c.unpackLine), std::string::npos) << unpacked.output;
  }
}

// A zstd frame whose window (512 MiB) is above the decoders' standing limit:
// test, cat and unpack name the limit, and VELAZIP_MEMORY_MIB raises it for
// all three alike. The frame holds one raw block, "hello".
TEST(ZipMethodsCommand, TheMemorySettingRaisesTheWindowLimitForTestCatAndUnpack) {
  ScratchFolder scratch;
  // The length 9 is needed because the header contains zero bytes. The window descriptor 0x98 has
  // exponent 19, and 1 << (10 + 19) is 512 MiB; the block header 0x29 marks a last raw block of
  // 0x29 >> 3 = 5 bytes.
  const std::string frame = std::string("\x28\xB5\x2F\xFD\x00\x98\x29\x00\x00", 9) + "hello";
  const fs::path archive = scratch / "window.zip";
  BuildMethodArchive(archive, 93, frame, 5, CrcOf("hello"));
  const std::string at = " " + Quote(archive);
  const std::string limit = "a window of 512 MiB, above the limit of 256 MiB";
  // Hides the function of the same name inside this test, which is why the calls below spell out
  // velazip::testing::Run.
  struct Run {
    const char* environment;
    int exitCode;
    const char* testLine;  // empty: "no errors"
  };
  // The setting is written in front of the command, so the shell passes it to that one process and
  // the first round runs without it.
  for (const Run& run : {Run{"", 1, "a: it needs "}, Run{"VELAZIP_MEMORY_MIB=1024 ", 0, ""}}) {
    const std::string cli = std::string(run.environment) + Quote(VELAZIP_TEST_CLI);
    const CommandResult tested = velazip::testing::Run(cli + " test" + at);
    EXPECT_EQ(tested.exitCode, run.exitCode) << tested.output;
    if (run.exitCode != 0) {
      EXPECT_NE(tested.output.find(run.testLine + limit), std::string::npos) << tested.output;
    } else {
      EXPECT_NE(tested.output.find("no errors in 2 entries"), std::string::npos) << tested.output;
    }
    // Error output is merged in, so the limit message can be looked for in the same text as the
    // entry's data.
    const CommandResult cat = velazip::testing::Run(cli + " cat" + at + " a 2>&1");
    EXPECT_EQ(cat.exitCode, run.exitCode) << cat.output;
    // Comparing two conditions covers both rounds in one check: the output begins with the data
    // exactly when success is expected, so a refused entry must not print it first.
    EXPECT_EQ(cat.output.find("hello") == 0, run.exitCode == 0) << cat.output;
    EXPECT_EQ(cat.output.find(limit) != std::string::npos, run.exitCode != 0) << cat.output;
    // Gives "out1" and "out0", so a file from one round cannot be taken for the result of the
    // other.
    const fs::path destination = scratch / ("out" + std::to_string(run.exitCode));
    const CommandResult unpacked = velazip::testing::Run(cli + " unpack" + at + " " + Quote(destination));
    EXPECT_EQ(unpacked.exitCode, run.exitCode) << unpacked.output;
    EXPECT_EQ(unpacked.output.find(limit) != std::string::npos, run.exitCode != 0) << unpacked.output;
    EXPECT_EQ(fs::exists(destination / "a"), run.exitCode == 0);
    if (run.exitCode == 0) {
      EXPECT_EQ(ReadFile(destination / "a"), "hello");
    }
  }
}

}  // namespace
}  // namespace velazip::testing
