// Archives past the 32-bit limits: a file of more than 4 GiB (sparse, so it
// costs little disk) and enough other data for an archive of more than 2 GiB.
// Slow and disk-hungry, so labelled "large" and left out of the default run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/test_support.h"

namespace velazip::testing {
namespace {

constexpr uint64_t kSparseSize = (4ull << 30) + 12345;  // past 4 GiB, not a round number
constexpr size_t kRandomChunk = 64u << 20;
constexpr int kRandomChunks = 34;  // 2.1 GiB that does not compress

void MakeSparseFile(const fs::path& path, uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
  ASSERT_EQ(::pwrite(fd, "tail", 4, static_cast<off_t>(size - 4)), 4);
  ::close(fd);
}

TEST(PlainModeLargeTest, FilesOver4GiBAndArchivesOver2GiBRoundTrip) {
  ScratchFolder scratch;
  const fs::path tree = scratch / "big";
  fs::create_directories(tree);
  MakeSparseFile(tree / "sparse.bin", kSparseSize);
  {
    const int fd = ::open((tree / "random.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < kRandomChunks; ++i) {
      const std::string chunk = RandomBytes(kRandomChunk, static_cast<uint32_t>(i + 1));
      ASSERT_EQ(::write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    }
    ::close(fd);
  }
  WriteFile(tree / "after.txt", "an entry whose local header lies past 2 GiB\n");

  ASSERT_EQ(Compress(tree, "x", 0), 0);
  const fs::path archive = scratch / "big.zip";
  EXPECT_GT(fs::file_size(archive), 2ull << 30);
  const auto listing = velazip::testing::Run("unzip -l " + Quote(archive));
  EXPECT_EQ(listing.exitCode, 0) << listing.output;
  EXPECT_NE(listing.output.find(std::to_string(kSparseSize)), std::string::npos) << listing.output;

  ASSERT_EQ(Decompress(archive, scratch / "out", 0), 0);
  for (const char* name : {"sparse.bin", "random.bin", "after.txt"}) {
    const auto same = velazip::testing::Run("cmp " + Quote(tree / name) + " " + Quote(scratch / "out" / "big" / name));
    EXPECT_EQ(same.exitCode, 0) << name << ": " << same.output;
  }
}

}  // namespace
}  // namespace velazip::testing
