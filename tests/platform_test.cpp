// The platform layer's promises that the code above relies on: file sharing
// and creation, read-only files whoever the caller is, attributes, lexical
// full paths, the temporary folder, folder listings and the text converter.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "platform/file.h"
#include "platform/filesystem.h"
#include "platform/folder.h"
#include "platform/text.h"
#include "support/test_support.h"

namespace velazip::platform {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ScratchFolder;
using testing::U16;
using testing::WriteFile;

// A refused open gives a File that is not open and leaves the reason in errno. The tests often
// call IsOpen on the temporary and read errno in the next statement, after that temporary is
// destroyed, so destroying a File that never opened must leave errno as it is.
File OpenExisting(const fs::path& path, FileAccess access) {
  return File::Open(U16(path), access, FileCreation::OpenExisting);
}

File CreateAlways(const fs::path& path, uint32_t attributes = 0) {
  return File::Open(U16(path), FileAccess::Write, FileCreation::CreateAlways, attributes);
}

bool WriteText(File& file, const std::string& text) { return file.WriteAll(text.data(), text.size()).ok(); }

// Uses lstat, so a link's own bits are reported and not those of its target. The mask drops the
// file type and keeps the permission, setuid, setgid and sticky bits. If lstat fails, the test is
// marked failed and the zeroed struct makes the result 0.
mode_t PermissionBits(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// ------------------------------------------------------------------ files

// Readers take no lock and are never refused; only two writers conflict.
TEST(FileTest, OnlyTwoWritersConflict) {
  ScratchFolder scratch;
  const fs::path path = scratch / "shared";
  WriteFile(path, "data");
  struct Case {
    FileAccess first, second;
    bool secondOpens;
  };
  // Reading and writing go together in either order, and two writers conflict whichever of them
  // also reads. Both opens happen in this one process, so the lock has to belong to the open file
  // and not to the process.
  const Case cases[] = {
      {FileAccess::Read, FileAccess::Read, true},        {FileAccess::Read, FileAccess::Write, true},
      {FileAccess::Write, FileAccess::Read, true},       {FileAccess::Write, FileAccess::ReadWrite, false},
      {FileAccess::ReadWrite, FileAccess::Write, false},
  };
  for (const auto& c : cases) {
    // The pointer difference is the row's index, 0 to 4. It holds only while c is a reference into
    // the array; a copy would have an unrelated address.
    SCOPED_TRACE(&c - cases);
    // Must stay open until the second open has been tried, because it holds the lock. It goes at
    // the end of each round, so the next row starts with an unlocked file.
    const File first = OpenExisting(path, c.first);
    ASSERT_TRUE(first.IsOpen());
    const File second = OpenExisting(path, c.second);
    EXPECT_EQ(second.IsOpen(), c.secondOpens);
    if (!c.secondOpens) {
      EXPECT_EQ(errno, EWOULDBLOCK);
    }
  }
}

TEST(FileTest, AnotherProgramsLockDoesNotStopAReader) {
  ScratchFolder scratch;
  const fs::path path = scratch / "locked";
  WriteFile(path, "data");
  // Plays the other program with plain system calls. A flock lock belongs to the open file
  // description, so this descriptor conflicts with a writer opened elsewhere in the same process,
  // and a read-only descriptor is enough to take it exclusively.
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  File reader = OpenExisting(path, FileAccess::Read);
  ASSERT_TRUE(reader.IsOpen());
  char buffer[8] = {};
  // Asks for 8 bytes of a 4-byte file: Read returns the count it got and does not treat the early
  // end as an error.
  EXPECT_EQ(reader.Read(buffer, sizeof buffer), 4);
  EXPECT_FALSE(OpenExisting(path, FileAccess::Write).IsOpen());
  EXPECT_EQ(errno, EWOULDBLOCK);
  ::close(fd);
}

TEST(FileTest, CreateAlwaysDoesNotEmptyAFileSomeoneElseHolds) {
  ScratchFolder scratch;
  const fs::path path = scratch / "held";
  WriteFile(path, "precious");
  const File holder = OpenExisting(path, FileAccess::Write);
  ASSERT_TRUE(holder.IsOpen());
  // The file may be emptied only after the lock is won. Truncating as part of the open itself
  // would destroy the content before the refusal, which the last check would show.
  EXPECT_FALSE(CreateAlways(path).IsOpen());
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_EQ(ReadFile(path), "precious");
}

TEST(FileTest, CreateAlwaysEmptiesAnUnheldFile) {
  ScratchFolder scratch;
  const fs::path path = scratch / "old";
  WriteFile(path, "old and longer content");
  File file = CreateAlways(path);
  ASSERT_TRUE(file.IsOpen());
  // Three bytes over the former 22: if the old content were not cut off first, its tail would
  // still follow them.
  ASSERT_TRUE(WriteText(file, "new"));
  file.Close();
  EXPECT_EQ(ReadFile(path), "new");
}

TEST(FileTest, CreateAlwaysReplacesASymbolicLinkInsteadOfWritingThroughIt) {
  ScratchFolder scratch;
  WriteFile(scratch / "target", "target content");
  fs::create_symlink(scratch / "target", scratch / "link");
  // Writing through this link would create its missing target, so the absence of "nowhere" at the
  // end shows that the link was not followed.
  fs::create_symlink(scratch / "nowhere", scratch / "dangling");
  for (const char* name : {"link", "dangling"}) {
    SCOPED_TRACE(name);
    File file = CreateAlways(scratch / name);
    ASSERT_TRUE(file.IsOpen());
    ASSERT_TRUE(WriteText(file, "entry"));
    file.Close();
    // Reading the content back is not enough, since ReadFile would find "entry" through a link as
    // well. This check tells a replaced link from one that was written through.
    EXPECT_FALSE(fs::is_symlink(scratch / name));
    EXPECT_EQ(ReadFile(scratch / name), "entry");
  }
  EXPECT_EQ(ReadFile(scratch / "target"), "target content");
  EXPECT_FALSE(fs::exists(scratch / "nowhere"));
}

// A FIFO where a file is to be written must not make the open wait for a
// reader that never comes.
TEST(FileTest, CreateAlwaysOverAFifoDoesNotBlock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs in a child process so that a blocked open cannot hang the suite. The alarm would end the
  // child by SIGALRM, which is not an exit with code 0 and so fails the test.
  EXPECT_EXIT(testing::RunAndExit([] {
                ScratchFolder scratch;
                const fs::path fifo = scratch / "fifo";
                ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
                ::alarm(10);  // only a hang ever gets this far
                EXPECT_FALSE(CreateAlways(fifo).IsOpen());
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST(FileTest, ReadOnlyFilesRefuseWritersEvenForRoot) {
  ScratchFolder scratch;
  const fs::path path = scratch / "read-only";
  WriteFile(path, "kept");
  // The kernel lets root write to a file of mode 0444, so the refusal cannot be left to the open
  // call: the platform layer has to look at the mode and report EACCES itself.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  for (const FileAccess access : {FileAccess::Write, FileAccess::ReadWrite}) {
    EXPECT_FALSE(OpenExisting(path, access).IsOpen());
    EXPECT_EQ(errno, EACCES);
  }
  EXPECT_FALSE(CreateAlways(path).IsOpen());
  EXPECT_EQ(errno, EACCES);
  EXPECT_TRUE(OpenExisting(path, FileAccess::Read).IsOpen());
  // Unlinking normally depends on the permissions of the containing folder, not on those of the
  // file. Refusing to delete a read-only file is therefore a rule of this layer too.
  EXPECT_FALSE(DeleteFile(U16(path)).ok());
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(ReadFile(path), "kept");
}

TEST(FileTest, NewFilesTakeTheirModeFromTheReadOnlyAttribute) {
  ScratchFolder scratch;
  // Fixes the mask so that the expected modes do not depend on who runs the tests: 0666 without
  // 022 is 0644, while 0444 loses nothing. The mask is process-wide, so the former one is put back
  // after the loop.
  const mode_t mask = ::umask(022);
  // 0x21 is 0x20 with the read-only bit 0x01 added, and that one bit decides between the two
  // modes.
  for (const auto& [name, attributes, mode] :
       {std::tuple{"writable", 0x20u, 0644}, std::tuple{"read-only", 0x21u, 0444}}) {
    SCOPED_TRACE(name);
    File file = CreateAlways(scratch / name, attributes);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_TRUE(WriteText(file, "x"));  // the creator may write, whatever the mode
    EXPECT_EQ(PermissionBits(scratch / name), static_cast<mode_t>(mode));
  }
  ::umask(mask);
}

TEST(FileTest, CreateNewPrivateIsOwnerOnlyAndNeverReusesAPath) {
  ScratchFolder scratch;
  const auto createPrivate = [&](const char* name) {
    return File::Open(U16(scratch / name), FileAccess::Write, FileCreation::CreateNewPrivate);
  };
  // The File is a temporary and closes at once. The second attempt at this name below is thus
  // refused because the path exists (EEXIST), not because of a lock (EWOULDBLOCK).
  ASSERT_TRUE(createPrivate("temporary").IsOpen());
  EXPECT_EQ(PermissionBits(scratch / "temporary"), 0600u);

  WriteFile(scratch / "existing", "kept");
  fs::create_symlink(scratch / "elsewhere", scratch / "link");
  // The link is dangling, yet it counts as an existing path: creation must neither follow it nor
  // make "elsewhere".
  for (const char* name : {"temporary", "existing", "link"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(createPrivate(name).IsOpen());
    EXPECT_EQ(errno, EEXIST);
  }
  EXPECT_EQ(ReadFile(scratch / "existing"), "kept");
  EXPECT_FALSE(fs::exists(scratch / "elsewhere"));
}

// -------------------------------------------------------------- full paths

// ---------------------------------------------------------------- folders

// Below an open folder nothing is reached through a link, and an existing
// name is replaced rather than written through.
TEST(FolderTest, ChildFoldersAreRealFoldersOnly) {
  ScratchFolder scratch;
  fs::create_directories(scratch / "top" / "existing");
  fs::create_directories(scratch / "elsewhere");
  fs::create_directory_symlink(scratch / "elsewhere", scratch / "top" / "link");
  fs::create_symlink(scratch / "nowhere", scratch / "top" / "dangling");
  WriteFile(scratch / "top" / "file", "x");
  const Folder top = Folder::Open(U16(scratch / "top"));
  ASSERT_TRUE(top.IsOpen());
  struct Case {
    const char* name;
    int error;  // 0: opened
  };
  // Both links give ELOOP, whether or not their target exists, because the link itself is refused
  // before its target matters. "missing" succeeds because it is created.
  const Case cases[] = {{"missing", 0}, {"existing", 0}, {"link", ELOOP}, {"dangling", ELOOP}, {"file", ENOTDIR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Folder child = top.OpenOrCreateChild(U16(std::string(c.name)));
    EXPECT_EQ(child.IsOpen(), c.error == 0);
    if (c.error != 0) {
      EXPECT_EQ(errno, c.error);
    } else {
      // symlink_status does not follow links, so a link to a folder would not pass here as a
      // folder.
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(scratch / "top" / c.name)));
      EXPECT_TRUE(top.StillHolds(U16(std::string(c.name)), child));
    }
  }
  EXPECT_TRUE(fs::is_empty(scratch / "elsewhere"));
  EXPECT_FALSE(fs::exists(scratch / "nowhere"));

  EXPECT_EQ(top.Identity(), GetIdentity(U16(scratch / "top")));

  // A folder moved away and replaced by a link, or by another folder, is no
  // longer held.
  const Folder moved = top.OpenOrCreateChild(u"existing");
  // The open Folder stays with the renamed folder, while its old name now leads to another one.
  // StillHolds has to compare what stands at the name now with what is open.
  fs::rename(scratch / "top" / "existing", scratch / "top" / "existing-moved");
  fs::create_directory_symlink(scratch / "elsewhere", scratch / "top" / "existing");
  EXPECT_FALSE(top.StillHolds(u"existing", moved));
  const Folder replaced = top.OpenOrCreateChild(u"missing");
  fs::rename(scratch / "top" / "missing", scratch / "top" / "missing-moved");
  // The first folder was renamed, not deleted, so it still exists and the new one cannot be given
  // the same identity by inode reuse.
  fs::create_directories(scratch / "top" / "missing");
  EXPECT_FALSE(top.StillHolds(u"missing", replaced));
  // The match goes by identity, not by the name the folder was opened under: the same open folder
  // is found at its new name.
  EXPECT_TRUE(top.StillHolds(u"missing-moved", replaced));
}

TEST(FolderTest, CreateFileReplacesWhatStandsAtTheName) {
  ScratchFolder scratch;
  const fs::path top = scratch / "top";
  fs::create_directories(top / "folder");
  WriteFile(scratch / "outside", "outside");
  // This name shares its inode with "outside". Emptying or writing the file in place would change
  // "outside" too, so CreateFile has to put a new file at the name.
  fs::create_hard_link(scratch / "outside", top / "hard");
  fs::create_symlink(scratch / "outside", top / "soft");
  WriteFile(top / "plain", "old content");
  WriteFile(top / "readonly", "keep");
  fs::permissions(top / "readonly", fs::perms::owner_read);
  WriteFile(top / "held", "held");
  // Keeps a writer's lock until the test ends, so the "held" row must fail with EWOULDBLOCK and
  // leave both name and content alone.
  const File holder = OpenExisting(top / "held", FileAccess::Write);
  ASSERT_TRUE(holder.IsOpen());
  const Folder folder = Folder::Open(U16(top));
  ASSERT_TRUE(folder.IsOpen());
  struct Case {
    const char* name;
    int error;         // 0: created
    const char* left;  // what the name holds afterwards
  };
  // Files and links are replaced, unless they are read-only or held by a writer. A folder is never
  // replaced; its null last column skips the content check, as there is nothing to read.
  const Case cases[] = {{"new", 0, "entry"},          {"plain", 0, "entry"},       {"hard", 0, "entry"},
                        {"soft", 0, "entry"},         {"folder", EISDIR, nullptr}, {"readonly", EACCES, "keep"},
                        {"held", EWOULDBLOCK, "held"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    File file = folder.CreateFile(U16(std::string(c.name)), 0);
    EXPECT_EQ(file.IsOpen(), c.error == 0);
    if (c.error != 0) {
      EXPECT_EQ(errno, c.error);
    } else {
      EXPECT_TRUE(WriteText(file, "entry"));
      EXPECT_TRUE(folder.StillHolds(U16(std::string(c.name)), file));
      EXPECT_FALSE(fs::is_symlink(top / c.name));
    }
    // Also reached for rows whose file never opened, so Close has to accept that state.
    file.Close();
    if (c.left != nullptr) {
      EXPECT_EQ(ReadFile(top / c.name), c.left);
    }
  }
  EXPECT_EQ(ReadFile(scratch / "outside"), "outside");
  // "outside" began with two links, its own name and "hard". Replacing "hard" took one away, which
  // leaves 1; a file written in place would still count 2.
  EXPECT_EQ(fs::hard_link_count(scratch / "outside"), 1u);

  // Times and the read-only attribute go to the open file, not to the path.
  File file = folder.CreateFile(u"timed", 0);
  ASSERT_TRUE(file.IsOpen());
  // The open file lives on without a name, and a link to "outside" takes its place. Setting the
  // time or the attribute by path would now follow that link and change "outside", which the last
  // two checks would reveal.
  fs::remove(top / "timed");
  fs::create_symlink(scratch / "outside", top / "timed");
  const auto before = fs::last_write_time(scratch / "outside");
  EXPECT_FALSE(folder.StillHolds(u"timed", file));
  EXPECT_TRUE(SetLastWriteTime(file, LocalTime{2001, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(file.ApplyReadOnlyAttribute(kAttributeReadOnly));
  EXPECT_TRUE(fs::last_write_time(scratch / "outside") == before);
  EXPECT_NE(PermissionBits(scratch / "outside") & 0200, 0u);
}

TEST(FullPathTest, FoldsLexically) {
  ScratchFolder scratch;
  const testing::ScopedCurrentFolder inScratch(scratch.path());
  // Read back from the system and not taken from the scratch path, which may itself run through a
  // link; the current folder is reported with links resolved.
  const std::u16string cwd = U16(fs::current_path());
  // Folding works on the text alone, so names that do not exist fold as well. A trailing slash is
  // kept, repeated slashes become one, and ".." at the root stays at the root: "/../../a" gives
  // "/a".
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"a/b", cwd + u"/a/b"},
      {u".", cwd},
      {u"./a/", cwd + u"/a/"},
      {u"a/../b", cwd + u"/b"},
      {u"missing/./x", cwd + u"/missing/x"},
      {u"/a/./b/../c", u"/a/c"},
      {u"/a//b///c", u"/a/b/c"},
      {u"/a/b/", u"/a/b/"},
      {u"/a/b/..", u"/a"},
      {u"/..", u"/"},
      {u"/../../a", u"/a"},
      {u"/", u"/"},
  };
  for (const auto& [path, full] : cases) EXPECT_EQ(FullPath(path), full) << testing::U8(path);
  EXPECT_TRUE(IsFullPath(u"/a"));
  EXPECT_FALSE(IsFullPath(u"a/b"));
  EXPECT_FALSE(IsFullPath(u""));
}

// -------------------------------------------------------------- attributes

TEST(AttributesTest, DerivedFromTheModeAndTheName) {
  ScratchFolder scratch;
  WriteFile(scratch / "file", "x");
  WriteFile(scratch / "read-only", "x");
  ASSERT_EQ(::chmod((scratch / "read-only").c_str(), 0444), 0);
  WriteFile(scratch / ".hidden", "x");
  fs::create_directories(scratch / "folder");
  fs::create_directories(scratch / ".hidden-folder");
  fs::create_symlink(scratch / "folder", scratch / "link-to-folder");
  // Hidden comes from a leading dot in the name, but the "." that ends "folder/." must not count
  // as one. A link takes the attributes of what it points to, and folders do not get the archive
  // bit.
  const std::pair<std::string, uint32_t> cases[] = {
      {"file", kAttributeArchive},
      {"read-only", kAttributeArchive | kAttributeReadOnly},
      {".hidden", kAttributeArchive | kAttributeHidden},
      {"folder", kAttributeDirectory},
      {"folder/", kAttributeDirectory},
      {"folder/.", kAttributeDirectory},
      {".hidden-folder", kAttributeDirectory | kAttributeHidden},
      {"link-to-folder", kAttributeDirectory},
      {"missing", kInvalidAttributes},
  };
  for (const auto& [name, attributes] : cases) {
    EXPECT_EQ(GetAttributes(U16(scratch / name)), attributes) << name;
    // One stat tells the same as the single questions.
    const auto status = GetStatus(U16(scratch / name));
    // A missing path gives no status at all, which is mapped to kInvalidAttributes here so that
    // the same table serves both calls.
    EXPECT_EQ(status ? status->attributes : kInvalidAttributes, attributes) << name;
  }
  EXPECT_EQ(GetAttributes(u""), kInvalidAttributes);
  EXPECT_FALSE(GetStatus(u"").has_value());

  WriteFile(scratch / "sized", "12345");
  const std::u16string sized = U16(scratch / "sized");
  const auto status = GetStatus(sized);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->size, 5u);
  EXPECT_EQ(status->unixMode, GetUnixMode(sized));
  EXPECT_EQ(status->identity, GetIdentity(sized));
  // The status holds a raw time while GetLastWriteTime returns calendar fields, so the raw time is
  // converted first; both must name the same second.
  const auto time = ToLocalTime(status->lastWriteTime);
  const auto expected = GetLastWriteTime(sized);
  ASSERT_TRUE(time && expected);
  EXPECT_EQ(
      std::tie(time->year, time->month, time->day, time->hour, time->minute, time->second),
      std::tie(expected->year, expected->month, expected->day, expected->hour, expected->minute, expected->second));
}

TEST(DeleteFileTest, IfPresentCountsWhatIsNotThereAsRemoved) {
  ScratchFolder scratch;
  WriteFile(scratch / "file", "x");
  WriteFile(scratch / "read-only", "x");
  ASSERT_EQ(::chmod((scratch / "read-only").c_str(), 0444), 0);
  fs::create_directories(scratch / "folder");
  fs::create_symlink(scratch / "nowhere", scratch / "dangling");
  struct Case {
    const char* name;
    bool removed;
    int error;  // when not removed
  };
  // A path below a missing folder and one below a plain file fail for different reasons (ENOENT,
  // ENOTDIR), yet both mean that nothing is there, so both count as removed. A dangling link is
  // itself something to remove.
  const Case cases[] = {{"file", true, 0},           {"dangling", true, 0},   {"missing", true, 0},
                        {"missing/below", true, 0},  {"file/below", true, 0}, {"folder", false, EISDIR},
                        {"read-only", false, EACCES}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so that an error left by an earlier row cannot satisfy the check below.
    errno = 0;
    EXPECT_EQ(DeleteFileIfPresent(U16(scratch / c.name)).ok(), c.removed);
    if (!c.removed) {
      EXPECT_EQ(errno, c.error);
    }
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / "file")));
  // Asks about the link itself. A plain exists would follow it to the missing target and report it
  // gone even if it had not been removed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / "dangling")));
  EXPECT_TRUE(fs::exists(scratch / "folder"));
  EXPECT_TRUE(fs::exists(scratch / "read-only"));
  // DeleteFile itself still fails for what is not there.
  EXPECT_FALSE(DeleteFile(U16(scratch / "missing")).ok());
  EXPECT_EQ(errno, ENOENT);
}

TEST(AttributesTest, ReadOnlyAppliesToFilesOnly) {
  ScratchFolder scratch;
  const fs::path file = scratch / "file";
  WriteFile(file, "x");
  ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
  // From 0664, setting read-only drops every write bit and gives 0444. Clearing it adds only 0200,
  // which gives 0644: the group's write bit is not remembered.
  ASSERT_TRUE(SetAttributes(U16(file), kAttributeReadOnly | kAttributeArchive));
  EXPECT_EQ(PermissionBits(file), 0444u);
  ASSERT_TRUE(SetAttributes(U16(file), kAttributeArchive));
  EXPECT_EQ(PermissionBits(file), 0644u);  // the owner's write bit comes back

  const fs::path folder = scratch / "folder";
  fs::create_directories(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  // On a folder the attribute is accepted and ignored: the call succeeds and the mode stays the
  // same.
  EXPECT_TRUE(SetAttributes(U16(folder), kAttributeReadOnly | kAttributeDirectory));
  EXPECT_EQ(PermissionBits(folder), 0755u);
  EXPECT_FALSE(SetAttributes(U16(scratch / "missing"), kAttributeReadOnly));
}

// -------------------------------------------------------- temporary folder

TEST(TemporaryFolderTest, FollowsTmpdirOnlyWhenItNamesAFolder) {
  ScratchFolder scratch;
  WriteFile(scratch / "file", "x");
  const std::string folder = scratch.path().string();
  // The result ends in exactly one slash whether or not the variable does. Unset (nullopt), empty,
  // a plain file and a missing path all fall back to "/tmp/".
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {folder, folder + "/"}, {folder + "/", folder + "/"}, {std::nullopt, "/tmp/"},
      {"", "/tmp/"},          {folder + "/file", "/tmp/"},  {folder + "/missing", "/tmp/"},
  };
  for (const auto& [tmpdir, expected] : cases) {
    const testing::ScopedEnvironmentVariable environment("TMPDIR", tmpdir);
    EXPECT_EQ(testing::U8(TemporaryFolder()), expected) << tmpdir.value_or("(unset)");
  }
}

// --------------------------------------------------------- folder listings

TEST(DirectoryListingTest, ReportsEveryNameWithItsKind) {
  ScratchFolder scratch;
  WriteFile(scratch / "file", "x");
  fs::create_directories(scratch / "folder");
  ASSERT_EQ(::mkfifo((scratch / "fifo").c_str(), 0600), 0);
  const std::string badName =
      "bad\xFF"
      "name";
  WriteFile(scratch / badName, "x");
  fs::create_symlink(scratch / "nowhere", scratch / "dangling");

  DirectoryListing listing(U16(scratch.path()));
  ASSERT_TRUE(listing.IsOpen());
  std::map<std::u16string, DirectoryItem> items;
  DirectoryItem item;
  while (listing.Next(item)) items[item.name] = item;

  // The five names made above plus "." and "..". The dangling link is listed although it cannot be
  // followed, so callers have to look at statError.
  ASSERT_EQ(items.size(), 7u);
  for (const char16_t* name : {u".", u"..", u"folder"}) {
    // Presence is asserted first because operator[] would insert a blank item for a name that is
    // not there.
    ASSERT_TRUE(items.count(name)) << testing::U8(name);
    EXPECT_TRUE(items[name].isDirectory);
    EXPECT_FALSE(items[name].isRegularFile);
  }
  EXPECT_TRUE(items[u"file"].isRegularFile);
  EXPECT_EQ(items[u"file"].status.attributes, kAttributeArchive);
  EXPECT_FALSE(items[u"fifo"].isDirectory);
  EXPECT_FALSE(items[u"fifo"].isRegularFile);
  // A name that is not UTF-8 keeps its byte, escaped.
  ASSERT_TRUE(items.count(u"bad\xDCFFname"));
  // The escape is 0xDC00 plus the byte, so 0xFF becomes the lone surrogate 0xDCFF. Well-formed
  // UTF-8 never decodes to one, so an escaped name cannot be confused with a real one, and the
  // file can still be examined.
  EXPECT_TRUE(items[u"bad\xDCFFname"].isRegularFile);
  for (const auto& [name, found] : items) EXPECT_EQ(found.statError, name == u"dangling" ? ENOENT : 0);
}

TEST(DirectoryListingTest, MissingFolderIsNotOpen) {
  ScratchFolder scratch;
  DirectoryListing listing(U16(scratch / "missing"));
  EXPECT_FALSE(listing.IsOpen());
  EXPECT_EQ(listing.Error(), ENOENT);
  DirectoryItem item;
  // Next on a listing that did not open reports the end at once, so a loop over it simply does
  // nothing.
  EXPECT_FALSE(listing.Next(item));
}

// ----------------------------------------------------------- text converter

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  // The unsigned type matters: a negative char would index before the digit table. Byte 0xC3 gives
  // " C3".
  for (const unsigned char byte : bytes) hex += {' ', kDigits[byte >> 4], kDigits[byte & 0xF]};
  return hex;
}

// Every ill-formed UTF-8 sequence becomes one U+FFFD per maximal prefix of a
// well-formed sequence; nothing is refused. The strict test used for file
// names agrees with the converter about what is well formed.
TEST(TextConverterTest, Utf8ReplacementRules) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
    bool valid;
  };
  // The second byte decides how much is one prefix. E2 82 could still become a character, so both
  // bytes share one U+FFFD and the "A" survives. E0 cannot be followed by 80, so E0 80 AF gives
  // three. The literals are split before "A" because it is a hex digit and would extend the
  // escape.
  const Case cases[] = {
      {"plain \xC3\xA4 \xE2\x82\xAC", u"plain \u00E4 \u20AC", true},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF", true},
      {"\xEF\xBF\xBD", u"\uFFFD", true},  // U+FFFD itself
      {"\x80", u"\uFFFD", false},         // lone continuation byte
      {"\xFF", u"\uFFFD", false},
      {"\xC0\xAF", u"\uFFFD\uFFFD", false},                      // overlong two-byte form
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD", false},            // overlong three-byte form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},            // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},  // above U+10FFFF
      {"\xF5\x80", u"\uFFFD\uFFFD", false},                      // a lead byte no sequence has
      {"\xE2\x82"
       "A",
       u"\uFFFD"
       "A",
       false},  // truncated, then ASCII
      {"\xF0\x9F\x98"
       "\xF0\x9F\x98\x80",
       u"\uFFFD\U0001F600", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.utf8));
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
    // Validity cannot be read off the converted text: EF BF BD is well formed and yields U+FFFD,
    // just as a broken byte does.
    EXPECT_EQ(IsValidUtf8(c.utf8), c.valid);
  }
}

TEST(TextConverterTest, UnpairedSurrogatesBecomeTheReplacementCharacter) {
  const std::pair<std::u16string, std::string> cases[] = {
      {std::u16string{0xD800}, "\xEF\xBF\xBD"},
      {std::u16string{0xDFFF, u'a'},
       "\xEF\xBF\xBD"
       "a"},
      {std::u16string{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // the halves in the wrong order
      {std::u16string{0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
  };
  for (const auto& [utf16, utf8] : cases) EXPECT_EQ(Utf16ToUtf8(utf16), utf8) << Hex(utf8);
}

}  // namespace
}  // namespace velazip::platform
