// Plain-mode packing on several cores: a file is deflated in parts of a fixed
// size, each with the 32 KiB before it as its dictionary, and the parts are
// joined into one stream. The archive must be the same bytes at any worker
// count, and other tools must read it back to the file's bytes; a part that
// does not continue the one before it (the file changed between their reads)
// must never be joined.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <vector>

#include "codec/block_deflater.h"
#include "support/archive_contents.h"
#include "support/test_support.h"
#include "util/work_ahead_pool.h"
#include "writer/deflated_entry.h"
#include "writer/file_entry.h"
#include "writer/folder_walk.h"
#include "writer/source_encoding.h"
#include "writer/zip_handler.h"

namespace velazip::testing {
namespace {

constexpr uint64_t kPart = ZipHandler::kPartSize;

// Text from a small vocabulary broken by runs of random bytes, at lengths
// that fall across part boundaries: back references reach into the part
// before, so a wrong dictionary would show.
std::string MixedBytes(size_t size, uint32_t seed) {
  static const char* const words[] = {"deflate ", "window ", "block ", "part ", "stream\n", "zip ", "entry, "};
  std::mt19937 generator(seed);
  std::string bytes;
  bytes.reserve(size);
  while (bytes.size() < size) {
    for (size_t end = bytes.size() + 40000 + generator() % 90000; bytes.size() < end;) bytes += words[generator() % 7];
    for (size_t end = bytes.size() + generator() % 30000; bytes.size() < end;) {
      bytes.push_back(static_cast<char>(generator() & 0xFF));
    }
  }
  bytes.resize(size);
  return bytes;
}

class PlainParallelTest : public ::testing::Test {
 protected:
  ScratchFolder scratch;
  fs::path docs = scratch / "docs";
  fs::path archive = scratch / "docs.zip";
};

// Several parts deflated ahead, one file deflated in its turn (larger than
// what is deflated ahead), and small files between them.
TEST_F(PlainParallelTest, ArchiveIsTheSameBytesAtAnyWorkerCountAndOthersReadItBack) {
  WriteFile(docs / "a-small.txt", "first\n");
  WriteFile(docs / "b-parts.bin", MixedBytes(5 * kPart + 300000, 1));
  WriteFile(docs / "c-empty", "");
  WriteFile(docs / "d-one-part.bin", MixedBytes(kPart, 2));  // exactly one part
  WriteFile(docs / "e-in-turn.bin", MixedBytes(16 * kPart + 70000, 3));
  WriteFile(docs / "f-last.txt", "last\n");

  std::string first;
  std::string firstReports;
  for (const unsigned workers : {1u, 2u, 0u}) {  // 0: the machine's count
    SCOPED_TRACE("workers " + std::to_string(workers));
    const ScopedWorkerCount count(workers);
    ProgressRecorder progress;
    ASSERT_EQ(Compress(docs, "x", 0, &progress), 0);
    const std::string bytes = ReadFile(archive);
    if (first.empty()) {
      first = bytes;
      firstReports = progress.Sequence();
    } else {
      EXPECT_TRUE(bytes == first) << "the archive differs from the one of 1 worker";
      EXPECT_EQ(progress.Sequence(), firstReports);
    }
  }

  const auto tested = velazip::testing::Run("unzip -t " + Quote(archive));
  EXPECT_EQ(tested.exitCode, 0) << tested.output;
  EXPECT_NE(tested.output.find("No errors detected"), std::string::npos) << tested.output;
  const fs::path out = scratch / "python";
  const auto extracted = velazip::testing::Run(std::string(VELAZIP_TEST_PYTHON) +
                                               " -c 'import sys, zipfile; "
                                               "zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' " +
                                               Quote(archive) + " " + Quote(out));
  ASSERT_EQ(extracted.exitCode, 0) << extracted.output;
  EXPECT_TRUE(SnapshotTree(out / "docs") == SnapshotTree(docs)) << "Python reads other bytes back";
}

// Deflates the part of the file at path, opened for it alone.
DeflatedSource Part(const fs::path& path, uint64_t offset, std::optional<uint64_t> size) {
  SourcePart part;
  part.offset = offset;
  part.size = size;
  SharedSource source(U16(path), 1, Settings{});
  return DeflateSourceFile(source, kBlockSize, codec::kDefaultDeflateLevel, nullptr, part);
}

TEST_F(PlainParallelTest, APartContinuesTheOneBeforeOnlyOverTheSameBytes) {
  const fs::path file = scratch / "f";
  std::string content = MixedBytes(2 * kPart + 1000, 4);
  WriteFile(file, content);
  const DeflatedSource first = Part(file, 0, kPart);
  ASSERT_TRUE(first.file.reachedLimit);
  EXPECT_FALSE(first.file.finished);
  EXPECT_EQ(first.file.blocks.size(), kPart / kBlockSize);
  const DeflatedSource second = Part(file, kPart, kPart);
  EXPECT_TRUE(ContinuesStream(first, second));
  const DeflatedSource last = Part(file, 2 * kPart, std::nullopt);
  EXPECT_TRUE(ContinuesStream(second, last));
  EXPECT_TRUE(last.file.finished);
  EXPECT_TRUE(last.sourceWhole);

  // A byte the next part's dictionary holds changed after the part was read.
  content[kPart - 1] ^= 1;
  WriteFile(file, content);
  EXPECT_FALSE(ContinuesStream(first, Part(file, kPart, kPart)));

  // The file now ends inside the next part's dictionary, or inside a part:
  // neither continues, and a part that ends early says the file changed.
  WriteFile(file, content.substr(0, kPart - 100));
  EXPECT_FALSE(ContinuesStream(first, Part(file, kPart, kPart)));
  const DeflatedSource shortened = Part(file, 0, kPart);
  EXPECT_TRUE(shortened.file.finished);
  EXPECT_FALSE(shortened.sourceWhole);
}

// The file changes between the reads of two parts: the bytes the third part
// took as its dictionary are not those the second part read. The entry must
// end after the second part, as a sound stream of what was read, and the
// file must be said to have changed.
TEST_F(PlainParallelTest, APartThatDoesNotContinueEndsTheEntryBeforeIt) {
  const fs::path file = docs / "big";
  const std::string original = MixedBytes(4 * kPart, 5);
  WriteFile(file, original);
  std::vector<DeflatedSource> parts;
  parts.push_back(Part(file, 0, kPart));
  parts.push_back(Part(file, kPart, kPart));
  std::string changed = original;
  changed[2 * kPart - 1] ^= 1;
  WriteFile(file, changed);
  parts.push_back(Part(file, 2 * kPart, kPart));
  parts.push_back(Part(file, 3 * kPart, std::nullopt));

  ZipArchiveWriter writer;
  ASSERT_TRUE(writer.Create(U16(archive)));
  FileEntryPlan plan;
  plan.name = EntryName::Utf8("docs/big");
  ProgressReporter progress;  // answers 0 to every report
  size_t taken = 1;
  const LogRecorder log;
  const DeflatedEntryResult result = WriteDeflatedEntry(
      writer, plan, EntryFormat::Deflated(codec::kDefaultDeflateLevel, {}), 4 * kPart, parts[0],
      [&] { return std::move(parts.at(taken++)); }, progress);
  ASSERT_TRUE(writer.Close());
  ASSERT_TRUE(writer.PutInPlace());

  EXPECT_TRUE(result.written.complete);
  EXPECT_FALSE(result.sourceWhole);
  EXPECT_EQ(result.written.sourceBytes, 2 * kPart);
  EXPECT_EQ(taken, 3u);                  // the part after the one that does not continue is never asked for
  EXPECT_TRUE(log.AtLevel(50).empty());  // saying it is the writer's, once the entry is finished
  const auto entries = ReadArchive(archive);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].data == original.substr(0, 2 * kPart));
  const auto tested = velazip::testing::Run("unzip -tq " + Quote(archive));
  EXPECT_EQ(tested.exitCode, 0) << tested.output;
}

// Slow (4 GiB to deflate), so labelled "large" by its name; the parts of a
// file this size still need room for 64-bit sizes in the local header,
// which is written before any of them.
TEST(PlainParallelLargeTest, FileOver4GiBHasRoomForItsSizesAndPassesUnzip) {
  const ScratchFolder scratch;
  const fs::path docs = scratch / "docs";
  fs::create_directories(docs);
  {
    std::ofstream sparse(docs / "sparse.bin", std::ios::binary);
    sparse << "head";
    sparse.seekp(static_cast<std::streamoff>((4ull << 30) + 12345 - 4));
    sparse << "tail";
  }
  ASSERT_EQ(Compress(docs, "x", 0), 0);
  const auto tested = velazip::testing::Run("unzip -t " + Quote(scratch / "docs.zip"));
  EXPECT_EQ(tested.exitCode, 0) << tested.output;
  EXPECT_NE(tested.output.find("No errors detected"), std::string::npos) << tested.output;
}

}  // namespace
}  // namespace velazip::testing
