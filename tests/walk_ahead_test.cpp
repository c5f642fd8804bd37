// The walk that lists a source folder on a thread of its own while the
// writer writes: the plan it gives must be the walk's own, item for item and
// in order, across the runs it hands over, and a writer that ends early must
// get a walk that ends with it. Nothing here depends on timing.
#include "writer/walk_ahead.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "writer/folder_walk.h"

namespace velazip::testing {
namespace {

// What the writer can tell of an item: its kind and names.
std::string Described(const PlannedItem& item) {
  switch (item.kind) {
    case PlannedItem::Kind::File: return "file " + U8(item.path);
    case PlannedItem::Kind::Folder: return "folder " + U8(item.path);
    case PlannedItem::Kind::Line: break;
  }
  return "line";
}

// Reads the plan as WriteAhead does, waiting for each item; at most limit items.
std::vector<std::string> ReadPlan(WalkAhead& walk, size_t limit) {
  std::vector<std::string> read;
  for (size_t index = 0; index < limit; ++index) {
    bool pastEnd = false;
    const PlannedItem* item = walk.At(index, true, pastEnd);
    if (item == nullptr) {
      EXPECT_TRUE(pastEnd) << "a wait ends with an item or the end";
      break;
    }
    read.push_back(Described(*item));
  }
  return read;
}

TEST(WalkAheadTest, GivesTheWalksOwnPlanAndEndsWithAnEarlyWriter) {
  const ScratchFolder scratch;
  const fs::path tree = scratch / "tree";
  // More items than one run holds, in folders between files, and a FIFO
  // whose warning is a line of the plan.
  for (int folder = 0; folder < 3; ++folder) {
    for (int file = 0; file < 200; ++file) {
      WriteFile(tree / ("d" + std::to_string(folder)) / ("f" + std::to_string(file)), "x");
    }
  }
  WriteFile(tree / "m", "between the folders");
  ASSERT_EQ(::mkfifo((tree / "d1" / "pipe").c_str(), 0600), 0);

  for (const WalkStyle& style : {kPlainWalk, kPackedWalk}) {
    SCOPED_TRACE(style.listFolderEntries ? "packed" : "plain");
    const FolderListing alone = ListFolder(u"", U16(tree), style);
    std::vector<std::string> expected;
    for (const PlannedItem& item : alone.items) expected.push_back(Described(item));
    ASSERT_GT(expected.size(), 600u);

    WalkAhead whole(u"", U16(tree), style, {});
    EXPECT_EQ(ReadPlan(whole, expected.size() + 1), expected);
    const FolderListing& found = whole.Finished();
    EXPECT_TRUE(found.walked);
    EXPECT_FALSE(found.lost);
    EXPECT_TRUE(found.items.empty()) << "the items are the reader's";

    // A writer that stops after a few items: the walk ends, and what it
    // listed is the beginning of the plan.
    WalkAhead early(u"", U16(tree), style, {});
    const std::vector<std::string> few = ReadPlan(early, 3);
    early.End();
    early.Finished();
    const std::vector<std::string> listed = ReadPlan(early, expected.size() + 1);
    EXPECT_EQ(few, std::vector<std::string>(expected.begin(), expected.begin() + 3));
    EXPECT_EQ(listed, std::vector<std::string>(expected.begin(), expected.begin() + static_cast<long>(listed.size())));
  }
}

}  // namespace
}  // namespace velazip::testing
