// Pieces of a packed file that would not compress are kept as LZMA2's
// uncompressed chunks, in the same one stream: a single dictionary reset,
// the compressed stretches after them starting with a state reset, and
// decoding by our decoder and by Python's. Compressible pieces beside them
// still go through the encoder, and the archive is the same bytes at any
// worker count and any memory budget.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "codec/lzma2_segment.h"
#include "codec/lzma2_stored_chunks.h"
#include "support/archive_contents.h"
#include "support/lzma2_stream_checks.h"
#include "support/test_support.h"
#include "writer/vela_zip_handler.h"

namespace velazip::testing {
namespace {

constexpr size_t kMiB = 1u << 20;
constexpr uint8_t kStoredFirst = 0x01;
constexpr uint8_t kStored = 0x02;

bool IsStored(uint8_t control) { return control == kStoredFirst || control == kStored; }

// Numbered lines of words, which the encoder shrinks to a small fraction.
std::string TextLines(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"segment ", "stream ", "chunk ", "preset ", "archive ", "entry ", "folder "};
  std::string text;
  text.reserve(size + 64);
  for (uint32_t line = seed; text.size() < size; ++line) {
    text += std::to_string(line) + ": ";
    for (uint32_t word = 0; word < 6; ++word) text += kWords[(line * 31 + word * 7) % 7];
    text += "\n";
  }
  text.resize(size);
  return text;
}

// Random bytes folded onto a skewed alphabet, as machine code is: nearly
// every byte value occurs, but not evenly.
std::string SkewedBytes(size_t size, uint32_t seed) {
  std::string bytes = RandomBytes(size, seed);
  for (char& byte : bytes) {
    const auto value = static_cast<uint8_t>(byte);
    if (value < 128) byte = static_cast<char>(value % 8);
  }
  return bytes;
}

const uint8_t* Bytes(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

TEST(IncompressiblePieces, VerdictComesFromTheBytesAndTheirHistory) {
  const std::string random = RandomBytes(2 * kMiB, 3);
  const std::string half = RandomBytes(kMiB, 4);
  const std::string halfTwice = half + half;
  const std::string historyAndRepeat = half + half.substr(0, kMiB / 2);
  const std::string text = TextLines(2 * kMiB, 1);
  const std::string skewed = SkewedBytes(2 * kMiB, 5);
  const struct {
    const char* name;
    const std::string& bytes;
    size_t history;  // bytes at the front of bytes that come before the piece
    bool keptAsItIs;
  } cases[] = {
      {"random bytes", random, 0, true},
      {"random bytes after other random bytes", random, kMiB, true},
      {"text", text, 0, false},
      {"skewed random bytes", skewed, 0, false},
      {"random bytes repeated within the piece", halfTwice, 0, false},
      {"random bytes repeating their history", historyAndRepeat, kMiB, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(codec::WouldNotCompress(Bytes(c.bytes) + c.history, c.history, c.bytes.size() - c.history), c.keptAsItIs);
  }
  EXPECT_FALSE(codec::WouldNotCompress(Bytes(random), 0, 0));
}

TEST(IncompressiblePieces, RandomSegmentsAreUncompressedChunksOfTheBytesAsTheyAre) {
  constexpr uint64_t kSmallSegment = 256u << 10;
  const std::string input = RandomBytes(3 * kSmallSegment + 17, 9);
  StringSink out;
  ASSERT_TRUE(codec::EncodeBufferInSegments(input, {.segmentSize = kSmallSegment, .presetLimit = 64u << 10}, out));
  const Lzma2ChunkWalk walk = WalkChunks(out.bytes);
  ASSERT_TRUE(walk.valid);
  ASSERT_FALSE(walk.chunks.empty());
  EXPECT_EQ(walk.chunks.front().control, kStoredFirst);
  for (size_t i = 0; i < walk.chunks.size(); ++i) {
    const Lzma2Chunk& chunk = walk.chunks[i];
    if (i > 0) {
      EXPECT_EQ(chunk.control, kStored) << "chunk " << i;
    }
    // Full chunks but where a segment ends.
    if ((chunk.start + chunk.size) % kSmallSegment != 0 && i + 1 < walk.chunks.size()) {
      EXPECT_EQ(chunk.size, codec::kStoredChunkSize) << "chunk " << i;
    }
  }
  // The property byte, a 3-byte header a chunk, the bytes and the end marker.
  EXPECT_EQ(out.bytes.size(), 1 + 3 * walk.chunks.size() + input.size() + 1);
  EXPECT_TRUE(DecodeWithOurDecoder(out.bytes, input.size()) == input);
  EXPECT_TRUE(DecodeWithPython(out.bytes) == input);
}

// Two segments of three 2 MiB pieces, random and text in turn: the random
// pieces are kept as they are, the text is compressed, and each stretch of
// text after a kept one starts with a state reset and the properties, with
// the bytes before it (more than can be loaded at once) as its history.
TEST(IncompressiblePieces, MixedSegmentsCompressTheirTextAndKeepTheirRandomPieces) {
  const codec::SegmentLayout layout{.segmentSize = 6 * kMiB, .presetLimit = kMiB, .smallestSegment = 6 * kMiB};
  const size_t piece = codec::kStoredTestPiece;
  std::string input;
  for (uint32_t i = 0; i < 6; ++i) input += i % 2 == 0 ? RandomBytes(piece, 20 + i) : TextLines(piece, 1000 * i);
  input += TextLines(12345, 7);
  StringSink out;
  ASSERT_TRUE(codec::EncodeBufferInSegments(input, layout, out));
  const Lzma2ChunkWalk walk = WalkChunks(out.bytes);
  ASSERT_TRUE(walk.valid);
  ASSERT_FALSE(walk.chunks.empty());
  EXPECT_EQ(walk.chunks.front().control, kStoredFirst);
  uint64_t storedBytes = 0;
  for (size_t i = 0; i < walk.chunks.size(); ++i) {
    const Lzma2Chunk& chunk = walk.chunks[i];
    const bool randomPiece = chunk.start / piece % 2 == 0 && chunk.start < 6 * piece;
    EXPECT_EQ(IsStored(chunk.control), randomPiece) << "chunk " << i << " at " << chunk.start;
    if (i > 0) {
      EXPECT_FALSE(ResetsDictionary(chunk.control)) << "chunk " << i;
    }
    if (IsStored(chunk.control)) storedBytes += chunk.size;
    if (i > 0 && !IsStored(chunk.control) && IsStored(walk.chunks[i - 1].control)) {
      EXPECT_TRUE(CarriesProperties(chunk.control)) << "chunk " << i;
    }
  }
  EXPECT_EQ(storedBytes, 3 * piece);
  EXPECT_LT(out.bytes.size(), 3 * piece + piece / 2);  // three pieces of text and more in under half of one
  EXPECT_TRUE(DecodeWithOurDecoder(out.bytes, input.size()) == input);
  EXPECT_TRUE(DecodeWithPython(out.bytes) == input);
}

// A file of four segments whose second is a random piece: one archive at
// one, two and every worker, and under a budget of one encoder and a large
// one.
TEST(IncompressiblePieces, PackedArchiveIsTheSameAtAnyWorkerCountAndBudget) {
  ScratchFolder scratch;
  const fs::path folder = scratch / "tree";
  const uint64_t piece = codec::kStoredTestPiece;
  const codec::SegmentLayout layout{
      .segmentSize = piece, .presetLimit = 256u << 10, .smallestSegment = piece, .segmentsWanted = 1};
  const std::string content = TextLines(piece, 1) + RandomBytes(piece, 2) + TextLines(piece + kMiB, 3);
  WriteFile(folder / "mixed.dat", content);
  WriteFile(folder / "small.txt", "beside the mixed one\n");
  const fs::path archive = scratch / "tree.zip";
  std::string first;
  for (const uint64_t budget : {layout.EncoderMemory(), uint64_t{8} << 30}) {
    for (const unsigned workers : {1u, 2u, std::max(1u, std::thread::hardware_concurrency())}) {
      SCOPED_TRACE("budget " + std::to_string(budget) + ", workers " + std::to_string(workers));
      const TestSettings settings(workers, budget);
      Vela::VelaZipHandler handler(settings, layout);
      ASSERT_TRUE(handler.CompressFolder(U16(folder.string() + "/"), U16(archive)));
      const std::string bytes = ReadFile(archive);
      if (first.empty()) first = bytes;
      EXPECT_TRUE(bytes == first) << "archive differs from the first";
    }
  }
  const auto entries = ReadArchive(archive);
  const ArchivedEntry* entry = Find(entries, "mixed.dat");
  ASSERT_NE(entry, nullptr);
  const Lzma2ChunkWalk walk = WalkChunks(entry->data);
  ASSERT_TRUE(walk.valid);
  uint64_t storedBytes = 0;
  for (const Lzma2Chunk& chunk : walk.chunks) storedBytes += IsStored(chunk.control) ? chunk.size : 0;
  EXPECT_EQ(storedBytes, codec::kStoredTestPiece);
  EXPECT_TRUE(DecodeWithOurDecoder(entry->data, content.size()) == content);
  const std::string script = std::string(VELAZIP_TEST_SOURCE_DIR) + "/tools/check_packed_archive.py";
  const CommandResult check =
      testing::Run(std::string(VELAZIP_TEST_PYTHON) + " " + Quote(script) + " " + Quote(archive) + " " + Quote(folder));
  EXPECT_EQ(check.output, "OK\n");
}

}  // namespace
}  // namespace velazip::testing
