// Unix modes and symbolic-link entries at extraction: the permission bits of
// an entry made on Unix, less the umask; entries without a mode as MS-DOS
// attributes say; links made only where they cannot lead out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/test_support.h"

namespace velazip::testing {
namespace {

constexpr uint32_t kArchiveBit = 0x20;
constexpr uint32_t kReadOnlyBit = 0x01;
constexpr uint32_t kFolderBit = 0x10;

uint32_t WithMode(uint32_t mode, uint32_t dosBits) { return (mode << 16) | dosBits; }

// Sets the process's umask for the life of the object.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

class UnixModesTest : public ::testing::Test {
 protected:
  ScratchFolder scratch;
  fs::path archive = scratch / "modes.zip";
  fs::path destination = scratch / "out";
};

TEST_F(UnixModesTest, FilesGetTheirPermissionBitsLessTheUmaskAndNeverSetuid) {
  struct Case {
    const char* label;
    uint32_t attributes;
    mode_t umask;
    mode_t expected;
  };
  const std::vector<Case> cases{
      {"setuid script", WithMode(0104755, kArchiveBit), 022, 0755},
      {"setgid and sticky", WithMode(0107777, kArchiveBit), 022, 0755},
      {"private file", WithMode(0100600, kArchiveBit), 022, 0600},
      {"group mask", WithMode(0100777, kArchiveBit), 027, 0750},
      {"read-only by mode", WithMode(0100444, kArchiveBit), 022, 0444},
      {"mode wins over the read-only bit", WithMode(0100644, kArchiveBit | kReadOnlyBit), 022, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(destination);
    ASSERT_TRUE(BuildArchive(archive, {{"f", "data", 8, {}, c.attributes}}));
    const ScopedUmask mask(c.umask);
    ASSERT_EQ(Decompress(archive, destination, kPlain), 0);
    EXPECT_EQ(PermissionsOf(destination / "f"), c.expected);
    EXPECT_EQ(ReadFile(destination / "f"), "data");
    // The date is set before the mode, read-only or not.
    struct stat st {};
    ASSERT_EQ(::stat((destination / "f").c_str(), &st), 0);
    EXPECT_NE(st.st_mtime, 0);
    EXPECT_LT(st.st_mtime, 1600000000);  // 2020-05-01, from the entry
  }
}

// Made by MS-DOS (our older archives, Windows tools): the upper bits are not a
// mode, whatever they hold, and the read-only bit works as it always did.
TEST_F(UnixModesTest, EntriesMadeByDosKeepTheAttributeRules) {
  struct Case {
    const char* label;
    uint32_t attributes;
    mode_t expected;
  };
  const std::vector<Case> cases{
      {"read-only", kArchiveBit | kReadOnlyBit, 0444},
      {"writable", kArchiveBit, 0644},
      {"upper bits ignored", WithMode(0104777, kArchiveBit), 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(destination);
    ASSERT_TRUE(BuildArchive(archive, {{"f", "data", 8, {}, c.attributes}}));
    std::string bytes = ReadFile(archive);
    PatchVersionMadeBy(bytes, FindHeaders(bytes)[0], 0x0014);
    WriteFile(archive, bytes);
    const ScopedUmask mask(022);
    ASSERT_EQ(Decompress(archive, destination, kPlain), 0);
    EXPECT_EQ(PermissionsOf(destination / "f"), c.expected);
  }
}

// A folder that takes no writes still receives its entries: its mode comes
// once they are written, the deepest folder first.
TEST_F(UnixModesTest, FolderModesComeAfterTheirContents) {
  ASSERT_TRUE(BuildArchive(archive, {
                                        {"top/", "", 0, {}, WithMode(040500, kFolderBit)},
                                        {"top/inner/", "", 0, {}, WithMode(040555, kFolderBit)},
                                        {"top/inner/f", "x", 8, {}, WithMode(0100400, kArchiveBit)},
                                        {"top/g", "y", 8, {}, WithMode(0100640, kArchiveBit)},
                                        {"open/", "", 0, {}, WithMode(043777, kFolderBit)},
                                    }));
  const ScopedUmask mask(022);
  ASSERT_EQ(Decompress(archive, destination, kPlain), 0);
  EXPECT_EQ(PermissionsOf(destination / "top"), 0500u);
  EXPECT_EQ(PermissionsOf(destination / "top" / "inner"), 0555u);
  EXPECT_EQ(PermissionsOf(destination / "top" / "inner" / "f"), 0400u);
  EXPECT_EQ(PermissionsOf(destination / "top" / "g"), 0640u);
  EXPECT_EQ(PermissionsOf(destination / "open"), 0755u);
  EXPECT_EQ(ReadFile(destination / "top" / "inner" / "f"), "x");
  // The scratch folder's removal needs to write into them again.
  fs::permissions(destination / "top", fs::perms::owner_all, fs::perm_options::add);
  fs::permissions(destination / "top" / "inner", fs::perms::owner_all, fs::perm_options::add);
}

BuiltEntry LinkEntry(const std::string& name, const std::string& target, int method = 0) {
  return BuiltEntry(name, target, method, {}, WithMode(0120777, kArchiveBit));
}

TEST_F(UnixModesTest, LinksAreMadeOnlyWhereTheyStayInside) {
  struct Case {
    const char* label;
    std::vector<BuiltEntry> entries;
    std::string link;    // the entry checked
    std::string target;  // empty: refused, nothing made
  };
  const std::vector<Case> cases{
      {"sibling", {{"sub/t", "t"}, LinkEntry("l", "sub/t")}, "l", "sub/t"},
      {"deflated, up from a folder", {{"t", "t"}, LinkEntry("sub/l", "../t", 8)}, "sub/l", "../t"},
      {"dangling inside", {LinkEntry("l", "later")}, "l", "later"},
      {"outside", {LinkEntry("l", "../outside")}, "l", ""},
      {"outside from a folder", {{"sub/", ""}, LinkEntry("sub/l", "../../x")}, "sub/l", ""},
      {"absolute", {LinkEntry("l", "/etc/passwd")}, "l", ""},
      {"empty", {LinkEntry("l", "")}, "l", ""},
      {"holds a NUL", {LinkEntry("l", std::string("a\0b", 3))}, "l", ""},
      // ".." after a name would undo a link made by an earlier entry.
      {"up through a link", {LinkEntry("up", "."), LinkEntry("esc", "up/..")}, "esc", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(scratch / "dest");
    ASSERT_TRUE(BuildArchive(archive, c.entries));
    LogRecorder log;
    const fs::path inner = scratch / "dest" / "inner";
    const int32_t result = Decompress(archive, inner, kPlain);
    if (c.target.empty()) {
      EXPECT_EQ(result, 1);
      EXPECT_TRUE(log.Contains("Refusing entry that leaves the destination folder"));
      EXPECT_FALSE(fs::exists(fs::symlink_status(inner / c.link)));
    } else {
      EXPECT_EQ(result, 0);
      ASSERT_TRUE(fs::is_symlink(inner / c.link));
      EXPECT_EQ(fs::read_symlink(inner / c.link).string(), c.target);
    }
    // Only the destination itself below dest/.
    for (const auto& item : fs::directory_iterator(scratch / "dest")) EXPECT_EQ(item.path(), inner);
  }
}

TEST_F(UnixModesTest, ALinkIsNeverFollowedByLaterEntries) {
  ASSERT_TRUE(BuildArchive(archive, {{"sub/", ""}, LinkEntry("l", "sub"), {"l/x", "through"}}));
  LogRecorder log;
  EXPECT_EQ(Decompress(archive, destination, kPlain), 1);
  EXPECT_TRUE(log.Contains("Refusing entry whose folders pass through a symbolic link"));
  EXPECT_TRUE(fs::is_symlink(destination / "l"));
  EXPECT_FALSE(fs::exists(destination / "sub" / "x"));
}

TEST_F(UnixModesTest, ALinkWithAWrongCrcIsNotMade) {
  ASSERT_TRUE(BuildArchive(archive, {LinkEntry("l", "target")}));
  std::string bytes = ReadFile(archive);
  PatchCrc(bytes, FindHeaders(bytes)[0], 0x12345678);
  WriteFile(archive, bytes);
  LogRecorder log;
  EXPECT_EQ(Decompress(archive, destination, kPlain), 1);
  EXPECT_TRUE(log.Contains("CRC-32 mismatch in entry"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(destination / "l")));
}

// Packed archives come from this library only, which follows links, but a
// link entry in one is read the same way: its decoded data is the target.
TEST_F(UnixModesTest, PackedArchivesTreatLinkEntriesTheSame) {
  for (const std::string target : {"sub/t", "../x"}) {
    SCOPED_TRACE(target);
    const bool inside = target == "sub/t";
    const fs::path tree = scratch / "tree";
    fs::remove_all(tree);
    fs::remove_all(destination);
    WriteFile(tree / "sub" / "t", "t");
    WriteFile(tree / "l", target);
    ASSERT_EQ(Compress(tree, archive, kPacked), 0);
    std::string bytes = ReadFile(archive);
    // Central records: name length at 28, external attributes at 38, name at 46.
    for (const HeaderOffsets& h : FindHeaders(bytes)) {
      const size_t nameLength = static_cast<unsigned char>(bytes[h.central + 28]);  // short names only
      if (bytes.substr(h.central + 46, nameLength) != "l") continue;
      const uint32_t attributes = WithMode(0120777, kArchiveBit);
      for (int i = 0; i < 4; ++i) bytes[h.central + 38 + i] = static_cast<char>((attributes >> (8 * i)) & 0xFF);
    }
    WriteFile(archive, bytes);

    LogRecorder log;
    EXPECT_EQ(Decompress(archive, destination, kPacked), inside ? 0 : 1);
    if (inside) {
      ASSERT_TRUE(fs::is_symlink(destination / "l"));
      EXPECT_EQ(fs::read_symlink(destination / "l").string(), target);
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(destination / "l")));
      EXPECT_TRUE(log.Contains("Refusing entry that leaves the destination folder"));
    }
  }
}

}  // namespace
}  // namespace velazip::testing
