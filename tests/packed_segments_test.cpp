// Files larger than one segment, encoded as segments at once and joined into
// one LZMA2 stream: its chunk layout (one dictionary reset, at the start),
// decoding by our decoder and by Python's, matches reaching into the preset,
// the stop where a segment does not follow the one before, and the same
// archive bytes at any worker count.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "codec/byte_streams.h"
#include "codec/lzma2_chunk_tracker.h"
#include "codec/lzma2_decoder.h"
#include "codec/lzma2_encoder.h"
#include "codec/lzma2_segment.h"
#include "platform/file.h"
#include "support/archive_contents.h"
#include "support/lzma2_stream_checks.h"
#include "support/test_support.h"
#include "util/work_ahead_pool.h"
#include "writer/source_encoding.h"
#include "writer/vela_zip_handler.h"

namespace velazip::testing {
namespace {

// Text lines with running counters, broken by pseudo-random stretches, so
// that matches cross any segment boundary and some chunks stay uncompressed.
std::string MixedContent(size_t size, uint32_t seed) {
  std::string content;
  content.reserve(size + 128);
  uint64_t line = 0;
  while (content.size() < size) {
    if (line % 4096 == 4095) {
      content += RandomBytes(12000, seed + static_cast<uint32_t>(line));
    } else {
      content += "record " + std::to_string(line) + " of the ledger, account " + std::to_string(line * 7919 % 1000) +
                 ", balance " + std::to_string((line * 104729) % 99991) + "\n";
    }
    ++line;
  }
  content.resize(size);
  return content;
}

// Content liblzma encodes quickly (some 40 MB/s), for tests that need whole
// 16 MiB segments: a short line repeated, numbered every 4 KiB, with a
// random stretch every MiB.
std::string QuickContent(size_t size, uint32_t seed) {
  const std::string line = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ\n";
  std::string block;
  for (int i = 0; i < 64; ++i) block += line;
  std::string content;
  content.reserve(size + block.size() + 16);
  for (uint32_t n = 0; content.size() < size; ++n) {
    content += std::to_string(n) + ":" + block;
    if (n % 256 == 255) content += RandomBytes(2048, seed + n);
  }
  content.resize(size);
  return content;
}

// The layout the joining promises: one dictionary reset, in the first chunk;
// chunks that end at every segment boundary; at each later boundary a chunk
// with new properties, or uncompressed chunks up to the first LZMA chunk,
// which has them.
void ExpectJoinedLayout(const std::string& stream, uint64_t segmentSize, uint64_t inputSize) {
  const Lzma2ChunkWalk walk = WalkChunks(stream);
  ASSERT_TRUE(walk.valid);
  EXPECT_EQ(walk.decodedSize, inputSize);
  ASSERT_FALSE(walk.chunks.empty());
  EXPECT_TRUE(ResetsDictionary(walk.chunks.front().control));
  for (size_t i = 1; i < walk.chunks.size(); ++i) {
    EXPECT_FALSE(ResetsDictionary(walk.chunks[i].control)) << "chunk " << i;
  }
  size_t segmentsSeen = 0;
  for (size_t i = 0; i < walk.chunks.size(); ++i) {
    const Lzma2Chunk& chunk = walk.chunks[i];
    EXPECT_EQ(chunk.start / segmentSize, (chunk.start + chunk.size - 1) / segmentSize)
        << "chunk " << i << " crosses a segment boundary";
    if (chunk.start % segmentSize != 0 || chunk.start == 0) continue;
    ++segmentsSeen;
    size_t first = i;
    while (first < walk.chunks.size() && walk.chunks[first].control == 0x02) ++first;
    if (first < walk.chunks.size() && walk.chunks[first].start / segmentSize == chunk.start / segmentSize) {
      EXPECT_TRUE(CarriesProperties(walk.chunks[first].control))
          << "segment at " << chunk.start << " starts LZMA with control " << int{walk.chunks[first].control};
    }
  }
  EXPECT_EQ(segmentsSeen, (inputSize - 1) / segmentSize);
}

// ---------------------------------------------------------------- codec

TEST(PackedSegments, JoinedStreamResetsTheDictionaryOnceAndDecodesEverywhere) {
  constexpr uint64_t kSmallSegment = 256u << 10;
  const struct {
    const char* name;
    std::string input;
  } cases[] = {
      {"text crossing the boundaries", MixedContent(5 * kSmallSegment + 4321, 3)},
      {"random: uncompressed chunks open the segments", RandomBytes(3 * kSmallSegment + 17, 9)},
      {"exactly two segments", MixedContent(2 * kSmallSegment, 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StringSink out;
    ASSERT_TRUE(codec::EncodeBufferInSegments(c.input, {.segmentSize = kSmallSegment}, out));
    ExpectJoinedLayout(out.bytes, kSmallSegment, c.input.size());
    EXPECT_TRUE(DecodeWithOurDecoder(out.bytes, c.input.size()) == c.input);
    EXPECT_TRUE(DecodeWithPython(out.bytes) == c.input);
  }
}

TEST(PackedSegments, LaterSegmentsMatchIntoTheBytesBeforeThem) {
  // Four copies of one incompressible segment: only a preset lets the later
  // three become back references.
  constexpr uint64_t kSmallSegment = 128u << 10;
  const std::string block = RandomBytes(kSmallSegment, 21);
  const std::string input = block + block + block + block;
  StringSink out;
  ASSERT_TRUE(codec::EncodeBufferInSegments(input, {.segmentSize = kSmallSegment}, out));
  EXPECT_LT(out.bytes.size(), kSmallSegment + kSmallSegment / 8);
  EXPECT_TRUE(DecodeWithOurDecoder(out.bytes, input.size()) == input);
}

// One encoder kept for inputs of several working dictionaries, with and
// without a preset, writes what a new encoder writes for each.
TEST(PackedSegments, ReinitialisedEncoderWritesWhatANewOneWrites) {
  const std::string input = MixedContent(600u << 10, 31);
  const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
  const struct {
    size_t history;
    size_t size;
    uint32_t dictionary;
  } cases[] = {
      {0, 200u << 10, 0},
      {64u << 10, 300u << 10, 1u << 20},
      {0, 5000, 0},
      {100u << 10, 500u << 10, 1u << 20},
      {128u << 10, 64u << 10, 4u << 20},
      {0, 600u << 10, 1u << 20},
  };
  codec::Lzma2Encoder kept;
  for (const auto& c : cases) {
    SCOPED_TRACE("history " + std::to_string(c.history) + ", size " + std::to_string(c.size));
    StringSink reused;
    ASSERT_TRUE(kept.EncodeChunks(bytes + c.history, c.history, c.size, c.dictionary, reused));
    StringSink fresh;
    codec::Lzma2Encoder once;
    ASSERT_TRUE(once.EncodeChunks(bytes + c.history, c.history, c.size, c.dictionary, fresh));
    EXPECT_TRUE(reused.bytes == fresh.bytes);
  }
}

// The cut depends on a file's size alone: spread over the wanted number of
// segments, within the smallest and largest, at multiples of 16; a file of
// one segment is encoded whole; every segment's preset and bytes fit the
// working dictionary its encoder shares.
TEST(PackedSegments, LayoutCutsEachSourceByItsSizeAlone) {
  constexpr uint64_t kKiB = 1024;
  constexpr uint64_t kMiB = 1024 * kKiB;
  const codec::SegmentLayout layout{};
  ASSERT_TRUE(layout.Valid());
  const struct {
    uint64_t size;
    uint64_t segment;
    uint64_t count;
  } cases[] = {
      {0, layout.smallestSegment, 0},
      {layout.smallestSegment, layout.smallestSegment, 0},
      {layout.smallestSegment + 1, layout.smallestSegment, 2},
      {4 * layout.segmentSize, layout.segmentSize, 4},
      {4 * layout.segmentSize + 1, layout.segmentSize, 5},
      {10 * kMiB, 10 * kMiB / layout.segmentsWanted, layout.segmentsWanted},
      {10 * kMiB + 7, (10 * kMiB / layout.segmentsWanted + 16) / 16 * 16, layout.segmentsWanted},
      {45'000'000, layout.segmentSize, (45'000'000 + layout.segmentSize - 1) / layout.segmentSize},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    EXPECT_EQ(layout.SourceSegmentSize(c.size), c.segment);
    EXPECT_EQ(layout.SegmentCount(c.size), c.count);
    const codec::SegmentLayout cut = layout.ForSource(c.size);
    EXPECT_EQ(cut.segmentSize % 16, 0u);
    EXPECT_EQ(cut.SegmentCount(c.size), c.count) << "a cut cuts again the same way";
    if (c.count > 0) {
      EXPECT_LE(cut.dictionarySize, layout.SegmentDictionarySize()) << "within the memory the budget counts";
      EXPECT_LE(cut.PresetSize(cut.segmentSize * (c.count - 1)) + cut.segmentSize, cut.dictionarySize);
    }
  }
  EXPECT_LE(layout.SegmentDictionarySize(), codec::kEncoderDictionarySize);
}

codec::SegmentEncoding EncodeSegmentOf(const std::string& input, uint64_t offset, uint64_t segmentSize) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
  const std::string data = input.substr(offset, segmentSize);
  StringSource source(data);
  return codec::EncodeLzma2Segment(bytes + offset - codec::SegmentPresetSize(offset), codec::SegmentPresetSize(offset),
                                   source, {.segmentSize = segmentSize});
}

TEST(PackedSegments, JoinEndsBeforeASegmentThatDoesNotFollowOn) {
  constexpr uint64_t kSmallSegment = 64u << 10;
  const std::string input = MixedContent(3 * kSmallSegment, 11);
  std::string changed = input;
  changed[kSmallSegment / 2] ^= 0x55;  // the first segment's bytes, as the second segment's preset saw them
  const codec::SegmentEncoding first = EncodeSegmentOf(input, 0, kSmallSegment);
  const codec::SegmentEncoding firstCutShort = EncodeSegmentOf(input.substr(0, kSmallSegment - 16), 0, kSmallSegment);
  const codec::SegmentEncoding secondAfterChange = EncodeSegmentOf(changed, kSmallSegment, kSmallSegment);
  const codec::SegmentEncoding second = EncodeSegmentOf(input, kSmallSegment, kSmallSegment);
  const codec::SegmentEncoding third = EncodeSegmentOf(input, 2 * kSmallSegment, kSmallSegment);
  ASSERT_TRUE(first.encoded && firstCutShort.encoded && secondAfterChange.encoded && second.encoded && third.encoded);

  const struct {
    const char* name;
    std::vector<const codec::SegmentEncoding*> segments;
    size_t joined;
    std::string expected;
  } cases[] = {
      {"all follow on", {&first, &second, &third}, 3, input},
      {"the preset saw other bytes", {&first, &secondAfterChange, &third}, 1, input.substr(0, kSmallSegment)},
      {"a segment after a short one", {&firstCutShort, &second}, 1, input.substr(0, kSmallSegment - 16)},
      {"a segment left out", {&first, &third}, 1, input.substr(0, kSmallSegment)},
      {"a preset where the first segment belongs", {&second}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StringSink out;
    codec::Lzma2SegmentJoiner joiner(out, {.segmentSize = kSmallSegment});
    size_t joined = 0;
    for (const auto* segment : c.segments) {
      if (joiner.Append(*segment) != codec::Lzma2SegmentJoiner::Outcome::Joined) break;
      ++joined;
    }
    ASSERT_TRUE(joiner.Finish());
    EXPECT_EQ(joined, c.joined);
    EXPECT_EQ(joiner.changed(), c.joined < c.segments.size());
    EXPECT_EQ(joiner.consumed(), c.expected.size());
    // Whatever was joined is a whole stream of exactly the bytes it states.
    EXPECT_TRUE(DecodeWithOurDecoder(out.bytes, c.expected.size()) == c.expected);
    EXPECT_TRUE(DecodeWithPython(out.bytes) == c.expected);
  }
}

// ---------------------------------------------------------------- files

// A layout with small segments, so that files of a few of them stay small:
// 128 KiB segments (files spread over up to four, none under 64 KiB) after
// 32 KiB presets.
constexpr codec::SegmentLayout kSmallLayout{
    .segmentSize = 128u << 10, .presetLimit = 32u << 10, .smallestSegment = 64u << 10, .segmentsWanted = 4};

// Packs the folder with the packed writer on layout, at workers, with the
// host's answers from progress when given.
bool PackWithLayout(const fs::path& folder, const fs::path& archive, const codec::SegmentLayout& layout,
                    unsigned workers, ProgressRecorder* progress = nullptr) {
  const TestSettings settings(workers, 1ull << 30);
  Vela::VelaZipHandler handler(settings, layout);
  if (progress != nullptr) handler.InstallCallback(&ProgressRecorder::Callback, progress->context());
  return handler.CompressFolder(U16(folder.string() + "/"), U16(archive));
}

// The whole of an encoding's temporary file.
std::string ReadEncoding(const platform::File& file) {
  std::string bytes;
  char block[65536];
  for (int64_t got; (got = file.ReadAt(bytes.size(), block, sizeof block)) > 0;) {
    bytes.append(block, static_cast<size_t>(got));
  }
  return bytes;
}

// A file whose first segment changes after it was encoded and before the
// second segment reads it as its preset: the entry holds the first segment
// alone and the source is not whole.
TEST(PackedSegments, SourceChangedBetweenSegmentsKeepsTheConsistentPart) {
  ScratchFolder scratch;
  codec::SegmentLayout layout = kSmallLayout;
  layout.smallestSegment = layout.segmentSize;  // two segments, the second short
  const uint64_t segment = layout.segmentSize;
  const std::string content = QuickContent(segment + 5000, 13);
  WriteFile(scratch / "source", content);
  const std::u16string source = U16(scratch / "source");
  ASSERT_EQ(layout.SegmentCount(content.size()), 2u);
  const codec::SegmentLayout cut = layout.ForSource(content.size());

  SharedSource firstRead(source, 1, Settings{});
  const EncodedSegment first = EncodeSourceSegment(firstRead, 0, cut);
  std::string changed = content;
  changed[segment - 1000] ^= 0x01;  // within the second segment's preset
  WriteFile(scratch / "source", changed);
  SharedSource secondRead(source, 1, Settings{});
  const EncodedSegment second = EncodeSourceSegment(secondRead, 1, cut);
  ASSERT_TRUE(first.encoding.encoded && second.encoding.encoded);
  EXPECT_FALSE(first.endsSource);
  EXPECT_TRUE(second.endsSource);

  SegmentedDestination joined(content.size(), layout, nullptr);
  EXPECT_TRUE(joined.Take(first));
  EXPECT_FALSE(joined.Take(second));
  EncodedSource result = joined.Finish();
  EXPECT_TRUE(result.encoding.encoded);
  EXPECT_FALSE(result.sourceWhole);
  EXPECT_EQ(result.encoding.consumed, segment);
  const std::string stream = ReadEncoding(result.temporary.file());
  EXPECT_TRUE(DecodeWithOurDecoder(stream, segment) == content.substr(0, segment));
}

// Packs the folder on layout at 1, 2 and every worker; all archives must be
// the same bytes, and the first is handed back.
std::string PackAtEveryWorkerCount(const fs::path& folder, const fs::path& archive,
                                   const codec::SegmentLayout& layout = kSmallLayout) {
  std::string first;
  for (const unsigned workers : {1u, 2u, std::max(1u, std::thread::hardware_concurrency())}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    EXPECT_TRUE(PackWithLayout(folder, archive, layout, workers));
    const std::string bytes = ReadFile(archive);
    if (first.empty()) first = bytes;
    EXPECT_TRUE(bytes == first) << "archive differs from the one at one worker";
  }
  return first;
}

void ExpectPythonAgrees(const fs::path& archive, const fs::path& folder) {
  const std::string script = std::string(VELAZIP_TEST_SOURCE_DIR) + "/tools/check_packed_archive.py";
  const CommandResult check =
      Run(std::string(VELAZIP_TEST_PYTHON) + " " + Quote(script) + " " + Quote(archive) + " " + Quote(folder));
  EXPECT_EQ(check.output, "OK\n");
}

TEST(PackedSegments, FileOfSeveralSegmentsIsOneStreamAndTheSameAtAnyWorkerCount) {
  ScratchFolder scratch;
  const fs::path folder = scratch / "tree";
  // Segments of the largest size, and of a size spread over the file.
  const std::string big = MixedContent(6 * kSmallLayout.segmentSize + 12345, 17);
  const std::string middling = MixedContent(3 * kSmallLayout.smallestSegment + 100, 18);
  WriteFile(folder / "big.log", big);
  WriteFile(folder / "middling.log", middling);
  WriteFile(folder / "small.txt", "beside the big one\n");
  const fs::path archive = scratch / "tree.zip";
  PackAtEveryWorkerCount(folder, archive);

  const auto entries = ReadArchive(archive);
  for (const auto& [name, content] : {std::pair{"big.log", &big}, std::pair{"middling.log", &middling}}) {
    SCOPED_TRACE(name);
    const ArchivedEntry* entry = Find(entries, name);
    ASSERT_NE(entry, nullptr);
    const uint64_t segment = kSmallLayout.SourceSegmentSize(content->size());
    ASSERT_GT(kSmallLayout.SegmentCount(content->size()), 2u);
    ExpectJoinedLayout(entry->data, segment, content->size());
    EXPECT_TRUE(DecodeWithOurDecoder(entry->data, content->size()) == *content);
  }
  ExpectPythonAgrees(archive, folder);
}

// A file of segments that is refused, or cannot be read, drops its segment
// jobs and leaves nothing in the temporary folder.
TEST(PackedSegments, RefusedOrUnreadableFileLeavesNoTemporaryFile) {
  ScratchFolder scratch;
  const fs::path in = scratch / "in";
  WriteFile(in / "big.log", QuickContent(2 * kSmallLayout.segmentSize + 100, 23));
  WriteFile(in / "small.txt", "small");
  const fs::path temporary = scratch / "tmp";
  fs::create_directories(temporary);
  const ScopedEnvironmentVariable temporaryFolder("TMPDIR", temporary.string());

  const struct {
    const char* name;
    int32_t answer;  // at the start of big.log
    bool failingReads;
    int32_t result;
    std::vector<std::string> names;
  } cases[] = {
      {"skipped at start", 2, false, 0, {"small.txt"}},
      {"stopped at start", 1, false, 0, {"small.txt"}},
      {"every read fails", 0, true, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgressRecorder progress([&](const Report& r, size_t) {
      return r.phase == 1 && fs::path(r.path).filename() == "big.log" ? c.answer : 0;
    });
    const LogRecorder log;
    const bool packed = [&] {
      const FaultHookGuard faults(c.failingReads ? &FailEveryRead : nullptr);
      return PackWithLayout(in, scratch / "a.zip", kSmallLayout, 2, &progress);
    }();
    EXPECT_EQ(packed ? 0 : 1, c.result);
    EXPECT_EQ(Names(ReadArchive(scratch / "a.zip")), c.names);
    const auto errors = log.AtLevel(50);
    EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                            [](const LoggedMessage& m) { return m.text.find("big.log") != std::string::npos; }),
              c.failingReads ? 1 : 0);
    EXPECT_TRUE(fs::is_empty(temporary));
  }
}

// A file beyond the run-ahead window is encoded in its turn, its segments
// submitted a few at a time.
TEST(PackedSegments, FileBeyondTheRunAheadWindowIsTheSameAtAnyWorkerCount) {
  ScratchFolder scratch;
  const fs::path folder = scratch / "tree";
  WriteFile(folder / "huge.log", QuickContent(17 * kSmallLayout.segmentSize + 999, 19));
  WriteFile(folder / "after.txt", "written after the huge one\n");
  const fs::path archive = scratch / "tree.zip";
  const std::string inTurn = [&] {
    const ScopedLargestFileAhead ahead(1);
    return PackAtEveryWorkerCount(folder, archive);
  }();
  ExpectPythonAgrees(archive, folder);
  EXPECT_TRUE(PackWithLayout(folder, archive, kSmallLayout, 2));
  EXPECT_TRUE(ReadFile(archive) == inTurn) << "encoded ahead, the file gives another archive";
}

}  // namespace
}  // namespace velazip::testing
