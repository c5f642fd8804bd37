// The cost per entry in system calls: how often the library examines a file
// (stat and its kin) and opens one, counted by the platform layer, the only
// place that makes such calls. Each test takes the difference between two
// trees that differ only in how many files a folder holds, so the fixed cost
// of a call (the archive, the destination, the first folder) drops out and
// what is left does not depend on the listing order or the thread count.
#include <gtest/gtest.h>

#include <string>

#include "platform/call_counts.h"
#include "support/test_support.h"
#include "writer/folder_walk.h"

namespace velazip::testing {
namespace {

constexpr size_t kFolders = 3;

// kFolders folders of filesPerFolder small files each, below root/tree.
fs::path MakeTree(const fs::path& root, size_t filesPerFolder) {
  const fs::path tree = root / "tree";
  for (size_t folder = 0; folder < kFolders; ++folder) {
    for (size_t file = 0; file < filesPerFolder; ++file) {
      WriteFile(tree / ("d" + std::to_string(folder)) / ("f" + std::to_string(file) + ".txt"),
                RandomBytes(1024, static_cast<uint32_t>(folder * 100 + file)));
    }
  }
  return tree;
}

struct PerEntry {
  double examinations = 0;
  double opens = 0;
  double locks = 0;
};

// The calls run makes for each extra file of the larger tree, over what it
// makes for the smaller one; prepare runs first, uncounted.
template <typename Prepare, typename Run>
PerEntry CostPerExtraFile(const Prepare& prepare, const Run& run) {
  const ScratchFolder small;
  const ScratchFolder large;
  const fs::path smallTree = MakeTree(small.path(), 2);
  const fs::path largeTree = MakeTree(large.path(), 5);
  const auto counted = [&](const fs::path& root, const fs::path& tree) {
    prepare(root, tree);
    const platform::CallCounts before = platform::CountedCalls();
    run(root, tree);
    const platform::CallCounts after = platform::CountedCalls();
    return platform::CallCounts{after.examinations - before.examinations, after.opens - before.opens,
                                after.locks - before.locks};
  };
  const platform::CallCounts forSmall = counted(small.path(), smallTree);
  const platform::CallCounts forLarge = counted(large.path(), largeTree);
  const double extraFiles = kFolders * 3.0;
  const auto perFile = [&](uint64_t smallCount, uint64_t largeCount) {
    return (static_cast<double>(largeCount) - static_cast<double>(smallCount)) / extraFiles;
  };
  return PerEntry{perFile(forSmall.examinations, forLarge.examinations), perFile(forSmall.opens, forLarge.opens),
                  perFile(forSmall.locks, forLarge.locks)};
}

void NothingToPrepare(const fs::path&, const fs::path&) {}

TEST(SystemCallsPerEntry, TheWalkExaminesEachItemOnceAndOpensOnlyFolders) {
  const PerEntry cost = CostPerExtraFile(NothingToPrepare, [](const fs::path&, const fs::path& tree) {
    const FolderListing listing = ListFolder(u"", U16(tree), kPlainWalk);
    ASSERT_TRUE(listing.walked);
  });
  EXPECT_EQ(cost.examinations, 1.0);
  EXPECT_EQ(cost.opens, 0.0);
}

TEST(SystemCallsPerEntry, APlainPackExaminesEachSourceAFixedNumberOfTimes) {
  const PerEntry cost = CostPerExtraFile(NothingToPrepare, [](const fs::path& root, const fs::path& tree) {
    ASSERT_EQ(Compress(tree, root / "tree.zip", kPlain), 0);
  });
  // The walk's stat gives the entry its size, time and attributes; the rest
  // belongs to the read: the open file's size before it, and the open
  // file's and the path's size after it (a source that changed meanwhile is
  // told).
  EXPECT_EQ(cost.examinations, 4.0);
  EXPECT_EQ(cost.opens, 1.0);  // the source, for reading
}

TEST(SystemCallsPerEntry, AnUnpackExaminesAFixedNumberPerEntry) {
  struct Row {
    const char* name;
    int32_t mode;
    double examinations;
  };
  // Per entry: one look per folder below the destination (the host ran
  // since the folders were held) before the file written ahead is linked
  // into its folder; the destination itself is held, its path never looked
  // at again. A plain entry's blocks are reported after its file would have
  // been made in turn, so its folders and its name are looked at before them
  // as well. Plain entries sit two folders deep (tree/dN/), packed ones one
  // (dN/).
  const Row rows[] = {{"plain", kPlain, 2 + 1 + 2}, {"packed", kPacked, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto archiveIn = [&](const fs::path& root) { return root / (row.mode == kPlain ? "tree.zip" : "tree.vz"); };
    const PerEntry cost = CostPerExtraFile(
        [&](const fs::path& root, const fs::path& tree) { ASSERT_EQ(Compress(tree, archiveIn(root), row.mode), 0); },
        [&](const fs::path& root, const fs::path&) {
          ASSERT_EQ(Decompress(archiveIn(root), root / "out", row.mode), 0);
        });
    // Opens are not held to a number here: reading entries ahead may open
    // the archive again for each.
    EXPECT_EQ(cost.examinations, row.examinations);
    EXPECT_GE(cost.opens, 1.0);  // at least the file, made relative to its folder
    // A file made anew (O_EXCL) has no other writer to keep out.
    EXPECT_EQ(cost.locks, 0.0);
  }
}

}  // namespace
}  // namespace velazip::testing
