// --exclude: one table of patterns, run against ExcludeList itself and through
// the command, packing and unpacking, in both modes. Every way must leave out
// the same files of the same tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/exclude.h"
#include "support/archive_contents.h"
#include "support/test_support.h"

namespace velazip::testing {
namespace {

using velazip_cli::ExcludeList;
using EntryNames = ExcludeList::EntryNames;

// The files of the packed folder "tree", by their paths inside it. No name
// begins with '.', so that both modes pack all of them.
const std::vector<std::string> kTree = {
    "a.o",       "keep.txt", "sub/y.o",         "x/sub/y.o",  "build/z",         "src/build/z",
    "lib/build", "cache/c",  "deep/er/cache/c", "docs/d.txt", "docs/more/e.txt", "notes/docs/f.txt",
};

struct ExcludeCase {
  std::string pattern;
  std::vector<std::string> leftOut;  // files of kTree; every other one is kept
};

const std::vector<ExcludeCase> kCases = {
    {"*.o", {"a.o", "sub/y.o", "x/sub/y.o"}},
    {"sub/*.o", {"sub/y.o"}},
    {"/build", {"build/z"}},
    {"build/", {"build/z", "src/build/z"}},
    {"build", {"build/z", "src/build/z", "lib/build"}},
    {"**/cache", {"cache/c", "deep/er/cache/c"}},
    {"deep/**/cache", {"deep/er/cache/c"}},
    {"sub/**/y.o", {"sub/y.o"}},
    {"docs/**", {"docs/d.txt", "docs/more/e.txt"}},
    {"docs", {"docs/d.txt", "docs/more/e.txt", "notes/docs/f.txt"}},
    {"/*.txt", {"keep.txt"}},
    {"[a-c].?", {"a.o"}},
    {"tree", {}},  // the packed folder's own name is not part of any path
};

std::vector<std::string> KeptFiles(const ExcludeCase& c) {
  std::vector<std::string> kept;
  std::copy_if(kTree.begin(), kTree.end(), std::back_inserter(kept), [&](const std::string& path) {
    return std::find(c.leftOut.begin(), c.leftOut.end(), path) == c.leftOut.end();
  });
  std::sort(kept.begin(), kept.end());
  return kept;
}

TEST(CliExcludeTest, TheTableHoldsForEveryWayOfNamingAFile) {
  for (const ExcludeCase& c : kCases) {
    SCOPED_TRACE(c.pattern);
    const ExcludeList relative({c.pattern});
    const ExcludeList underFolder({c.pattern}, EntryNames::BeginWithFolder);
    for (const std::string& path : kTree) {
      SCOPED_TRACE(path);
      const bool expected = std::find(c.leftOut.begin(), c.leftOut.end(), path) != c.leftOut.end();
      EXPECT_EQ(relative.Excludes(path, false), expected);
      EXPECT_EQ(relative.ExcludesEntry(path, false), expected);
      EXPECT_EQ(underFolder.ExcludesEntry("tree/" + path, false), expected);
    }
  }
}

TEST(CliExcludeTest, FoldersEntryNamesAndPatternsThatNameNothing) {
  struct Case {
    std::string pattern;
    EntryNames names;
    std::string entry;  // ExcludesEntry's name
    bool isFolder;
    bool excluded;
  };
  const auto relative = EntryNames::RelativeToFolder;
  const auto underFolder = EntryNames::BeginWithFolder;
  const std::vector<Case> cases = {
      {"build/", relative, "src/build/", true, true},
      {"build/", relative, "src/build", false, false},
      {"docs/**", relative, "docs/", true, false},  // what is inside, not the folder
      {"docs/**", relative, "docs/more/", true, true},
      {"docs/**/", relative, "docs/d.txt", false, false},
      {"docs/**/", relative, "docs/more/e.txt", false, true},
      {"a/**/**/b", relative, "a/b", false, true},
      {"a/**/**/b", relative, "a/x/y/b", false, true},
      {"/a/b", relative, "x/a/b", false, false},
      {"a*", relative, "b/a/c", false, true},  // a folder's name at any depth
      {"a*", relative, "ba/c", false, false},
      {"*", underFolder, "tree/", true, false},  // the packed folder itself
      {"/**", underFolder, "tree", true, false},
      {"/**", underFolder, "tree/x", false, true},
      {"**", relative, "a/b", false, true},
      {"*.o", underFolder, "top.o", false, true},  // a file outside any folder
      {"sub/*.o", underFolder, "tree\\sub\\y.o", false, true},
      {"\\*.o", relative, "*.o", false, true},
      {"\\*.o", relative, "a.o", false, false},
      {"", relative, "a", false, false},
      {"/", relative, "a/", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " " + c.entry);
    EXPECT_EQ(ExcludeList({c.pattern}, c.names).ExcludesEntry(c.entry, c.isFolder), c.excluded);
  }
}

class CliExcludeCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& path : kTree) WriteFile(scratch_ / "tree" / path, path);
  }

  void Velazip(const std::vector<std::string>& args) const {
    std::string line = "cd " + Quote(scratch_.path()) + " && " + Quote(VELAZIP_TEST_CLI);
    for (const std::string& arg : args) line.append(" ").append(Quote(arg));
    const CommandResult result = velazip::testing::Run(line);
    EXPECT_EQ(result.exitCode, 0) << line << "\n" << result.output;
  }

  // The archive's file entries as paths inside "tree".
  std::vector<std::string> ArchivedFiles(const std::string& archive, bool plain) const {
    std::vector<std::string> files;
    for (std::string name : Names(ReadArchive(scratch_ / archive))) {
      if (name.back() == '/') continue;
      if (plain) {
        EXPECT_EQ(name.rfind("tree/", 0), 0u) << name;
        name.erase(0, 5);
      }
      files.push_back(name);
    }
    return files;
  }

  // The files below the destination, each checked to hold its own path.
  std::vector<std::string> UnpackedFiles(const std::string& destination, bool plain) const {
    std::vector<std::string> files;
    for (const auto& [name, content] : SnapshotTree(scratch_ / destination / (plain ? "tree" : ""))) {
      if (name.back() == '/') continue;
      EXPECT_EQ(content, name);
      files.push_back(name);
    }
    return files;
  }

  ScratchFolder scratch_;
};

TEST_F(CliExcludeCommandTest, PackAndUnpackLeaveOutTheSameFilesInBothModes) {
  for (const std::string mode : {"--plain", "--packed"}) {
    const bool plain = mode == "--plain";
    const std::string whole = "whole" + mode + ".zip";
    Velazip({"pack", mode, "tree", whole});
    ASSERT_EQ(ArchivedFiles(whole, plain), KeptFiles({"", {}}));
    int round = 0;
    for (const ExcludeCase& c : kCases) {
      SCOPED_TRACE(mode + " --exclude " + c.pattern);
      const std::string archive = "out" + mode + std::to_string(round) + ".zip";
      const std::string destination = "dest" + mode + std::to_string(round++);
      Velazip({"pack", mode, "--exclude", c.pattern, "tree", archive});
      EXPECT_EQ(ArchivedFiles(archive, plain), KeptFiles(c));
      // A plain archive of "tree" named tree.zip unpacks, without a
      // DESTINATION, beside itself: the command drops the folder all its
      // names begin with, and the patterns match what is left, as a packed
      // archive's names.
      if (plain) {
        fs::create_directories(scratch_ / destination);
        fs::copy_file(scratch_ / whole, scratch_ / destination / "tree.zip");
        Velazip({"unpack", mode, "--exclude", c.pattern, destination + "/tree.zip"});
      } else {
        Velazip({"unpack", mode, "--exclude", c.pattern, whole, destination});
      }
      EXPECT_EQ(UnpackedFiles(destination, plain), KeptFiles(c));
    }
  }
}

// Unpacking another tool's archive of two folders (zip -r two.zip docs src):
// the patterns match the names as `velazip list` shows them, from the
// archive's root, since the command unpacks them as they stand. Only where
// it drops the one folder all names share (docs.zip holding docs/, unpacked
// beside itself) do they match what is left.
TEST(CliUnpackPatterns, MatchTheNamesListShowsFromTheArchivesRoot) {
  if (!HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
  const ScratchFolder scratch;
  for (const std::string path : {"docs/a.txt", "docs/sub/b.txt", "src/a.txt", "src/main.c"}) {
    WriteFile(scratch / path, path);
  }
  const CommandResult zipped =
      velazip::testing::Run("cd " + Quote(scratch.path()) + " && zip -qr two.zip docs src && zip -qr docs.zip docs");
  ASSERT_EQ(zipped.exitCode, 0) << zipped.output;
  struct Case {
    std::vector<std::string> arguments;  // between "unpack" and the archive
    std::string archive;
    bool destination;                // else unpacked beside the archive
    std::vector<std::string> files;  // what lands, below the folder unpacked into
  };
  const std::vector<Case> cases = {
      {{"--exclude", "docs/"}, "two.zip", true, {"src/a.txt", "src/main.c"}},
      {{"--only", "src/"}, "two.zip", true, {"src/a.txt", "src/main.c"}},
      {{"--exclude", "/docs"}, "two.zip", true, {"src/a.txt", "src/main.c"}},
      {{"--only", "docs/a.txt"}, "two.zip", true, {"docs/a.txt"}},
      {{"--only", "/a.txt"}, "two.zip", true, {}},
      {{"--exclude", "a.txt"}, "two.zip", true, {"docs/sub/b.txt", "src/main.c"}},
      {{"--exclude", "/docs/a.txt"}, "docs.zip", true, {"docs/sub/b.txt"}},
      // Unpacked beside docs.zip, into docs/: the names lose their docs/.
      {{"--exclude", "/a.txt"}, "docs.zip", false, {"sub/b.txt"}},
      {{"--only", "sub/"}, "docs.zip", false, {"sub/b.txt"}},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive + " " + c.arguments[0] + " " + c.arguments[1]);
    const fs::path folder = scratch / ("u" + std::to_string(round++));
    fs::create_directories(folder);
    fs::copy_file(scratch / c.archive, folder / c.archive);
    std::string line = "cd " + Quote(folder) + " && " + Quote(VELAZIP_TEST_CLI) + " unpack";
    for (const std::string& argument : c.arguments) line += " " + Quote(argument);
    line += " " + c.archive + (c.destination ? " o" : "");
    const CommandResult result = velazip::testing::Run(line);
    EXPECT_EQ(result.exitCode, c.files.empty() ? 1 : 0) << result.output;
    if (c.files.empty()) {
      EXPECT_NE(result.output.find("no entry of"), std::string::npos) << result.output;
    }
    const fs::path into = folder / (c.destination ? "o" : "docs");
    std::vector<std::string> files;
    if (fs::exists(into)) {
      for (const auto& [name, content] : FilesOf(SnapshotTree(into))) files.push_back(name);
    }
    EXPECT_EQ(files, c.files);
  }
}

}  // namespace
}  // namespace velazip::testing
