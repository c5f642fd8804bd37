// Where extraction writes: into the destination folder that was opened,
// whatever is put at its path meanwhile; links only where what already
// stands in the destination keeps them inside; names split into folders as
// the host that made them meant.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/test_support.h"

namespace velazip::testing {
namespace {

// The four made-by values these tests write share the low byte 0x14 and differ in the high byte,
// the host: 0x00 and 0x0B here, 0x03 and 0x13 in the case table. The host alone therefore decides
// how a backslash is read.
constexpr uint16_t kMadeOnMsDos = 0x0014;
constexpr uint16_t kMadeOnNtfs = 0x0B14;

// A Unix mode sits in the upper 16 bits of the external attributes, with MS-DOS attributes in the
// low byte. 040750 is 0x41E8, so the result is 0x41E80020.
uint32_t WithMode(uint32_t mode) { return (mode << 16) | 0x20; }

// A symbolic link is stored as an entry whose content is the target text; the file type bits in
// 0120777 mark it as a link.
BuiltEntry LinkEntry(const std::string& name, const std::string& target) {
  return BuiltEntry(name, target, 0, {}, WithMode(0120777));
}

class ExtractionPlacementTest : public ::testing::Test {
 protected:
  // Every entry made to land in out/, whatever it is.
  int32_t Unpack(const fs::path& archive, int32_t mode, ProgressRecorder* progress = nullptr) {
    return Decompress(archive, out, mode, progress);
  }

  ScratchFolder scratch;
  // Built from scratch, so it must stay declared after it. The folder is not created here: a test
  // that needs something standing in it makes it first.
  fs::path out = scratch / "out";
};

// Each archive is unpacked once undisturbed as a reference, then again while the destination is
// swapped in mid-run. An extraction that looked its destination up by path for each entry would
// write later entries into the substitute.
TEST_F(ExtractionPlacementTest, EntriesKeepGoingIntoTheDestinationThatWasOpened) {
  const fs::path tree = scratch / "tree";
  WriteFile(tree / "a.txt", "first");
  WriteFile(tree / "b.bin", RandomBytes(150000));
  WriteFile(tree / "sub" / "c.txt", "deep");
  WriteFile(tree / "sub" / "d.txt", "deeper");
  // Plain mode names its archive after the packed folder, so this path has to be tree.zip for the
  // unpacking below to find it.
  ASSERT_EQ(Compress(tree, scratch / "tree.zip", kPlain), 0);
  ASSERT_EQ(Compress(tree, scratch / "tree.vz", kPacked), 0);
  // A folder with a mode given at the end, and a link entry after the swap.
  ASSERT_TRUE(BuildArchive(
      scratch / "built.zip",
      {{"first", "1"}, {"sub/", "", 0, {}, WithMode(040750)}, {"sub/f", "in sub"}, LinkEntry("l", "sub/f")}));
  struct Archive {
    const char* label;
    fs::path path;
    int32_t mode;
  };
  const Archive archives[] = {
      {"plain", scratch / "tree.zip", kPlain},
      {"packed", scratch / "tree.vz", kPacked},
      {"folder mode and link", scratch / "built.zip", kPlain},
  };
  // A link would carry stray writes into elsewhere, a new folder would take them itself; the two
  // emptiness checks below cover both.
  enum class Swap { LinkToElsewhere, AnotherFolder };
  const fs::path moved = scratch / "moved";
  const fs::path elsewhere = scratch / "elsewhere";
  for (const Archive& archive : archives) {
    for (const Swap swap : {Swap::LinkToElsewhere, Swap::AnotherFolder}) {
      SCOPED_TRACE(std::string(archive.label) + (swap == Swap::LinkToElsewhere ? ", link" : ", folder"));
      // The previous round leaves moved filled, and renaming a folder onto one that is not empty
      // fails.
      for (const fs::path& folder : {out, moved, elsewhere, scratch / "reference"}) fs::remove_all(folder);
      ASSERT_EQ(Decompress(archive.path, scratch / "reference", archive.mode), 0);
      fs::create_directories(elsewhere);

      // At the first file's phase 1 report the destination is moved away and
      // something else put at its path.
      bool swapped = false;
      // Reports keep coming after the swap, so the flag limits it to one; a second rename would
      // pick up the substitute instead of the destination.
      ProgressRecorder progress([&](const Report& report, size_t) {
        if (report.phase == 1 && !swapped) {
          swapped = true;
          // Renaming keeps the folder itself, so a handle opened on it still leads there while its
          // old path leads to the substitute.
          fs::rename(out, moved);
          if (swap == Swap::LinkToElsewhere) {
            fs::create_directory_symlink(elsewhere, out);
          } else {
            fs::create_directory(out);
          }
        }
        return 0;
      });
      // Every entry was written whole into the folder the caller gave, which
      // the caller's own side moved: nothing is missing or wrong there.
      EXPECT_EQ(Unpack(archive.path, archive.mode, &progress), 0);
      // Without a phase 1 report nothing was moved, and the comparisons below would say nothing
      // about the swap.
      ASSERT_TRUE(swapped);
      EXPECT_EQ(SnapshotTree(moved), SnapshotTree(scratch / "reference"));
      EXPECT_TRUE(fs::is_empty(elsewhere));
      // is_empty follows a link, so after a link swap this looks at elsewhere again; after a
      // folder swap it looks at the new folder.
      EXPECT_TRUE(fs::is_empty(out));
      // Snapshots are pairs of path and content, so the folder's mode and the link's target need
      // checks of their own.
      if (archive.mode == kPlain && archive.path.filename() == "built.zip") {
        EXPECT_EQ(PermissionsOf(moved / "sub"), PermissionsOf(scratch / "reference" / "sub"));
        EXPECT_EQ(fs::read_symlink(moved / "l"), "sub/f");
      }
      fs::remove(out);  // the link, or the empty folder
    }
  }
}

// A link may be made only if its target, followed through links already in the destination and
// those the archive adds, stays inside. Comparing text is not enough: sub/l with target
// ../sd/secret reads as out/sd/secret, yet sd leads to outside.
TEST_F(ExtractionPlacementTest, LinkTargetsAreCheckedAgainstTheLinksThatStandThere) {
  struct Case {
    const char* label;
    std::vector<BuiltEntry> entries;
    std::string link;  // the entry checked
    bool made;
  };
  const std::vector<Case> cases{
      {"through an existing link", {LinkEntry("l", "sd/secret")}, "l", false},
      {"at an existing link", {LinkEntry("l", "sd")}, "l", false},
      {"up from a folder, then through one", {{"sub/", ""}, LinkEntry("sub/l", "../sd/secret")}, "sub/l", false},
      {"through the archive's link, then an existing one", {LinkEntry("a", "."), LinkEntry("l", "a/sd/x")}, "l", false},
      {"through a link the archive made", {{"sub/t", "t"}, LinkEntry("a", "sub"), LinkEntry("l", "a/t")}, "l", true},
      {"through an existing folder", {LinkEntry("l", "real/x")}, "l", true},
      {"through a folder not made yet", {LinkEntry("l", "later/x")}, "l", true},
      {"through a loop of the archive's links",
       {LinkEntry("a", "b"), LinkEntry("b", "a"), LinkEntry("l", "a/x")},
       "l",
       true},
      // Checked again at the end: the name became a link to a folder where
      // a link to outside stands.
      {"through a name the archive makes a link later",
       {LinkEntry("l", "later/sd/secret"), LinkEntry("later", "real")},
       "l",
       false},
  };
  const fs::path outside = scratch / "outside";
  WriteFile(outside / "secret", "kept");
  const fs::path archive = scratch / "links.zip";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(out);
    fs::create_directories(out / "real");
    fs::create_directory_symlink(outside, out / "sd");
    // Needed by the last case: once later points to real, later/sd/secret becomes real/sd/secret
    // and ends in outside, though neither link's own text shows it.
    fs::create_directory_symlink(outside, out / "real" / "sd");
    ASSERT_TRUE(BuildArchive(archive, c.entries));
    LogRecorder log;
    const int32_t result = Unpack(archive, kPlain);
    if (c.made) {
      EXPECT_EQ(result, 0);
      // Looks at the link itself, so targets that do not exist, such as real/x, still count as
      // made.
      EXPECT_TRUE(fs::is_symlink(out / c.link));
    } else {
      EXPECT_EQ(result, 1);
      EXPECT_TRUE(log.Contains("Refusing entry that leaves the destination folder: " + (out / c.link).string()));
      // symlink_status does not follow the link; a plain exists would also be false for a link
      // left behind with a missing target.
      EXPECT_FALSE(fs::exists(fs::symlink_status(out / c.link)));
    }
    EXPECT_EQ(SnapshotTree(outside), (std::vector<std::pair<std::string, std::string>>{{"secret", "kept"}}));
  }
}

TEST_F(ExtractionPlacementTest, LinuxNamesWithBackslashesComeBackAsTheyWere) {
  const fs::path tree = scratch / "tree";
  WriteFile(tree / "..\\x", "dots");
  WriteFile(tree / "a\\b", "one name");
  WriteFile(tree / "a" / "c", "in a folder");
  // Names ending in a backslash, for a folder and a file, must not be taken for folder entries or
  // lose their last character.
  WriteFile(tree / "sub\\" / "d\\", "both");
  for (const int32_t mode : {kPlain, kPacked}) {
    SCOPED_TRACE(mode == kPlain ? "plain" : "packed");
    fs::remove_all(out);
    // The plain walk leaves out every name that begins with a dot.
    std::vector<std::pair<std::string, std::string>> expected = SnapshotTree(tree);
    if (mode == kPlain) std::erase(expected, std::pair<std::string, std::string>{"..\\x", "dots"});
    const fs::path archive = scratch / (mode == kPlain ? "tree.zip" : "tree.vz");
    ASSERT_EQ(Compress(tree, archive, mode), 0);
    ASSERT_EQ(Unpack(archive, mode), 0);
    // Plain entries keep the packed folder's name in front, as in tree/a/c, while packed ones
    // start below it.
    EXPECT_EQ(SnapshotTree(mode == kPlain ? out / "tree" : out), expected);
  }
}

// Splitting comes before the check for leaving the destination: a\..\..\x from NTFS becomes
// a/../../x, one level above, and is refused, while ..\x from Unix is a single harmless file name.
TEST_F(ExtractionPlacementTest, BackslashesSeparateFoldersOnlyInNamesMadeOnDosFamilyHosts) {
  struct Case {
    const char* label;
    std::string name;
    uint16_t versionMadeBy;
    std::string landsAt;  // empty: refused as leaving the destination
  };
  const Case cases[] = {
      {"MS-DOS folders", "a\\b", kMadeOnMsDos, "a/b"}, {"NTFS folders", "a\\b\\c", kMadeOnNtfs, "a/b/c"},
      {"MS-DOS parent", "..\\x", kMadeOnMsDos, ""},    {"NTFS climbing back out", "a\\..\\..\\x", kMadeOnNtfs, ""},
      {"Unix name", "a\\b", 0x0314, "a\\b"},           {"Unix dots", "..\\x", 0x0314, "..\\x"},
      {"other host's name", "a\\b", 0x1314, "a\\b"},
  };
  const fs::path archive = scratch / "named.zip";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(out);
    ASSERT_TRUE(BuildArchive(archive, {{c.name, "content"}}));
    std::string bytes = ReadFile(archive);
    // Only the central header holds the made-by field, and no checksum covers it, so the bytes can
    // be changed in place.
    PatchVersionMadeBy(bytes, FindHeaders(bytes)[0], c.versionMadeBy);
    WriteFile(archive, bytes);
    LogRecorder log;
    // The destination lies one level below out, so an entry that climbed out, such as ../x, would
    // show up as out/x in the snapshot of out.
    const fs::path inner = out / "inner";
    const int32_t result = Decompress(archive, inner, kPlain);
    if (c.landsAt.empty()) {
      EXPECT_EQ(result, 1);
      EXPECT_TRUE(log.Contains("Refusing entry that leaves the destination folder"));
      EXPECT_TRUE(fs::is_empty(inner));
      EXPECT_EQ(SnapshotTree(out), (std::vector<std::pair<std::string, std::string>>{{"inner/", ""}}));
    } else {
      EXPECT_EQ(result, 0);
      std::vector<std::pair<std::string, std::string>> files = SnapshotTree(inner);
      // Folder paths end in a slash in a snapshot. Dropping them leaves one file to compare, so
      // a/b/c is not joined by a/ and a/b/.
      std::erase_if(files, [](const auto& item) { return item.first.ends_with('/'); });
      EXPECT_EQ(files, (std::vector<std::pair<std::string, std::string>>{{c.landsAt, "content"}}));
    }
  }
}

// The command's --exclude reads an unpacked name as the library split it.
TEST_F(ExtractionPlacementTest, ExcludingAFolderLeavesANameWithABackslashAlone) {
  // Excluding a must drop a/c but keep the file a\b, which would go too if the backslash were read
  // as a separator.
  const fs::path tree = scratch / "tree";
  WriteFile(tree / "a\\b", "one name");
  WriteFile(tree / "a" / "c", "in a folder");
  // The loop variable is a std::string so that the joins with + and the comparison with == below
  // work on text, not on pointers.
  for (const std::string mode : {"--plain", "--packed"}) {
    SCOPED_TRACE(mode);
    const fs::path archive = scratch / ("whole" + mode + ".zip");
    const fs::path destination = scratch / ("dest" + mode);
    // The steps are chained with &&, so the one exit code checked below also tells of a failed
    // pack. The cd lets tree be given as a relative name.
    std::string line = "cd " + Quote(scratch.path()) + " && " + Quote(VELAZIP_TEST_CLI) + " pack " + mode + " tree " +
                       Quote(archive) + " && " + Quote(VELAZIP_TEST_CLI) + " unpack " + mode + " --exclude a " +
                       Quote(archive) + " " + Quote(destination);
    const CommandResult result = velazip::testing::Run(line);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const fs::path unpacked = mode == "--plain" ? destination / "tree" : destination;
    EXPECT_EQ(ReadFile(unpacked / "a\\b"), "one name");
    // In plain mode the entry is tree/a/c, so the same pattern a has to match one level down as
    // well.
    EXPECT_FALSE(fs::exists(unpacked / "a" / "c"));
  }
}

}  // namespace
}  // namespace velazip::testing
