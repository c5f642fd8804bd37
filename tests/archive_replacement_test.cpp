// Writing an archive over one that is already there: the old archive stays,
// byte for byte, until the new one is whole (after a kill -9, a failed write,
// or a file another program put at the path meanwhile); a second writer of
// the same archive is refused; and the archive being written never goes
// into itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "support/test_support.h"

namespace velazip::testing {
namespace {

constexpr const char* kPartialMarker = ".velazip-partial-";

struct ModeRow {
  const char* name;
  int32_t mode;
};
const ModeRow kModes[] = {{"plain", kPlain}, {"packed", kPacked}};

// A folder to pack and the archive it packs into (beside it in plain mode,
// which decides the path itself; named here for packed mode).
struct PackSetup {
  fs::path folder;
  fs::path archive;
};
PackSetup SetUpPack(const fs::path& scratch, int32_t mode) {
  return {scratch / "in", mode == kPacked ? scratch / "in.vz" : scratch / "in.zip"};
}

// The names in folder that hold the partial-file marker.
std::vector<std::string> PartialFiles(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) {
    const std::string name = item.path().filename().string();
    if (name.find(kPartialMarker) != std::string::npos) names.push_back(name);
  }
  return names;
}

// Packs an old tree into the archive and gives the archive's bytes; then
// puts a new, larger tree in the folder.
std::string WriteOldArchive(const PackSetup& pack, int32_t mode) {
  WriteFile(pack.folder / "old.txt", "the tree of the old archive");
  EXPECT_EQ(Compress(pack.folder, pack.archive, mode), 0);
  fs::remove_all(pack.folder);
  for (uint32_t i = 0; i < 3; ++i) WriteFile(pack.folder / ("new" + std::to_string(i)), RandomBytes(300000, i + 1));
  return ReadFile(pack.archive);
}

int g_signalFd = -1;

// In the child: tells the parent that the archive is being written, at the
// first block, and waits there to be killed.
int32_t SignalThenWait(ProgressInfo* info) {
  if (info->phase == VELAZIP_PHASE_BLOCK) {
    const char byte = 1;
    if (::write(g_signalFd, &byte, 1) != 1) ::_exit(4);
    for (;;) ::pause();
  }
  return VELAZIP_ANSWER_CONTINUE;
}

TEST(ArchiveReplacement, KillDuringThePackLeavesTheOldArchiveByteForByte) {
  for (const ModeRow& row : kModes) {
    SCOPED_TRACE(row.name);
    const ScratchFolder scratch;
    const PackSetup pack = SetUpPack(scratch.path(), row.mode);
    const std::string old = WriteOldArchive(pack, row.mode);

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipeFds[0]);
      g_signalFd = pipeFds[1];
      velazipCompressFolder(U16(pack.folder).c_str(), U16(pack.archive).c_str(), row.mode, &SignalThenWait, nullptr);
      ::_exit(3);  // the pack ended without a block report
    }
    ::close(pipeFds[1]);
    char byte = 0;
    const ssize_t got = ::read(pipeFds[0], &byte, 1);
    ::close(pipeFds[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(got, 1) << "the child never reached its first block";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    EXPECT_TRUE(ReadFile(pack.archive) == old) << "the old archive was changed";
    // What the child wrote keeps its temporary name: nothing runs after a kill -9.
    const std::vector<std::string> partial = PartialFiles(scratch.path());
    ASSERT_EQ(partial.size(), 1u);
    EXPECT_EQ(partial[0].rfind(pack.archive.filename().string() + kPartialMarker, 0), 0u) << partial[0];
    const ScratchFolder out;
    EXPECT_EQ(Decompress(pack.archive, out.path(), row.mode), 0);
    EXPECT_TRUE(fs::exists(out.path() / (row.mode == kPacked ? "old.txt" : "in/old.txt")));
  }
}

// The command killed while it packs over an archive: the old archive stays
// byte for byte, and nothing of the files' encodings is left in the
// temporary folder, where they have no names.
TEST(ArchiveReplacement, KilledCommandLeavesTheOldArchiveAndNothingInTheTemporaryFolder) {
  const ScratchFolder scratch;
  const PackSetup pack = SetUpPack(scratch.path(), kPacked);
  const std::string old = WriteOldArchive(pack, kPacked);
  for (uint32_t i = 0; i < 3; ++i) WriteFile(pack.folder / ("big" + std::to_string(i)), RandomBytes(4 << 20, i + 7));
  const fs::path tmp = scratch / "tmp";
  fs::create_directories(tmp);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::execl(VELAZIP_TEST_CLI, "velazip", "pack", "--packed", "--quiet", pack.folder.c_str(), pack.archive.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The temporary archive is there from the first entry to the last, in the
  // command's own folder beside the archive.
  const auto partialFilesBeside = [&scratch] {
    std::vector<std::string> names = PartialFiles(scratch.path());
    for (const auto& item : fs::directory_iterator(scratch.path())) {
      if (!item.path().filename().string().starts_with(".velazip-")) continue;
      for (const std::string& name : PartialFiles(item.path())) names.push_back(name);
    }
    return names;
  };
  bool writing = false;
  for (int waited = 0; waited < 20000 && !writing; ++waited) {
    writing = !partialFilesBeside().empty();
    if (!writing) ::usleep(1000);
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(writing) << "the command never began the archive";
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the command ended before it was killed";

  EXPECT_TRUE(ReadFile(pack.archive) == old) << "the old archive was changed";
  EXPECT_TRUE(fs::is_empty(tmp)) << fs::directory_iterator(tmp)->path();
}

// Every write of a file fails for want of room: the old archive stays, and
// nothing of the new one (its temporary file, the files' encodings) is left.
TEST(ArchiveReplacement, AFailedWriteLeavesTheOldArchiveAndNoTemporaryFile) {
  for (const ModeRow& row : kModes) {
    SCOPED_TRACE(row.name);
    const ScratchFolder scratch;
    const PackSetup pack = SetUpPack(scratch.path(), row.mode);
    const std::string old = WriteOldArchive(pack, row.mode);
    fs::create_directories(scratch / "tmp");
    const ScopedEnvironmentVariable tmpdir("TMPDIR", (scratch / "tmp").string());
    const LogRecorder log;
    {
      const FaultHookGuard failures(&FailEveryWrite);
      EXPECT_EQ(Compress(pack.folder, pack.archive, row.mode), 1);
    }
    EXPECT_TRUE(ReadFile(pack.archive) == old) << "the old archive was changed";
    EXPECT_TRUE(PartialFiles(scratch.path()).empty());
    EXPECT_TRUE(fs::is_empty(scratch / "tmp"));
    // Packed mode fails at its first temporary file, which ends the pack as a
    // failed archive write does, in one line that names the folder.
    const std::string said =
        row.mode == kPacked ? "Cannot write a temporary file in '" + (scratch / "tmp").string() +
                                  "/', so the archive '" + pack.archive.string() + "' is left as it was: "
                            : "Failed to write the archive '" + pack.archive.string() + "', which is left as it was: ";
    EXPECT_TRUE(log.Contains(said + "Error 28 No space left on device")) << said;
    EXPECT_EQ(log.AtLevel(50).size(), 1u);
  }
}

// What a progress callback does at the first file's phase 1 report, while
// the archive is being written.
enum class AtFirstFile { PutAnotherFileAtThePath, PackTheSameArchiveAgain };

struct InterferenceRow {
  const char* name;
  int32_t mode;
  bool oldArchive;  // an archive is at the path before the pack
  AtFirstFile action;
  int32_t firstResult;       // of the pack under way
  int32_t secondResult;      // of the pack from the callback (PackTheSameArchiveAgain)
  const char* archiveHolds;  // "other": the file put there; "old", "second" or "first": that pack's archive
};
const InterferenceRow kInterferenceRows[] = {
    // The file at the path is no longer the one the pack began with: it is
    // not replaced, whoever put it there.
    {"plain, old archive replaced by another file", kPlain, true, AtFirstFile::PutAnotherFileAtThePath, 1, 0, "other"},
    {"packed, old archive replaced by another file", kPacked, true, AtFirstFile::PutAnotherFileAtThePath, 1, 0,
     "other"},
    {"plain, a file where there was none", kPlain, false, AtFirstFile::PutAnotherFileAtThePath, 1, 0, "other"},
    {"packed, a file where there was none", kPacked, false, AtFirstFile::PutAnotherFileAtThePath, 1, 0, "other"},
    // A second writer of an archive that is there is refused at once.
    {"plain, second writer of an old archive", kPlain, true, AtFirstFile::PackTheSameArchiveAgain, 0, 1, "first"},
    {"packed, second writer of an old archive", kPacked, true, AtFirstFile::PackTheSameArchiveAgain, 0, 1, "first"},
    // With nothing there yet, the one that finishes first keeps the path and
    // the other is refused when it would replace it.
    {"plain, second writer of a new archive", kPlain, false, AtFirstFile::PackTheSameArchiveAgain, 1, 0, "second"},
    {"packed, second writer of a new archive", kPacked, false, AtFirstFile::PackTheSameArchiveAgain, 1, 0, "second"},
};

TEST(ArchiveReplacement, NeitherAnotherFileAtThePathNorASecondWriterIsOverwritten) {
  for (const InterferenceRow& row : kInterferenceRows) {
    SCOPED_TRACE(row.name);
    const ScratchFolder scratch;
    const PackSetup pack = SetUpPack(scratch.path(), row.mode);
    std::string old;
    if (row.oldArchive) {
      old = WriteOldArchive(pack, row.mode);
    } else {
      WriteFile(pack.folder / "first.txt", "packed first");
    }
    // The second pack reads a folder of its own; in plain mode it is the
    // same folder (its archive path follows from it), and each pack leaves
    // out what the other takes: the second takes second.txt only.
    const fs::path secondFolder = row.mode == kPacked ? scratch / "second" : pack.folder;
    WriteFile(secondFolder / "second.txt", "packed second");
    const auto isSecond = [](const Report& r) { return r.name.ends_with("second.txt"); };
    bool acted = false;
    int32_t secondResult = -1;
    ProgressRecorder progress([&](const Report& report, size_t) -> int32_t {
      if (report.phase != VELAZIP_PHASE_START) return VELAZIP_ANSWER_CONTINUE;
      if (!acted) {
        acted = true;
        if (row.action == AtFirstFile::PutAnotherFileAtThePath) {
          WriteFile(scratch / "other", "another program's file");
          fs::rename(scratch / "other", pack.archive);
        } else {
          ProgressRecorder inner([&](const Report& r, size_t) -> int32_t {
            return r.phase == VELAZIP_PHASE_START && !isSecond(r) ? VELAZIP_ANSWER_SKIP : VELAZIP_ANSWER_CONTINUE;
          });
          secondResult = Compress(secondFolder, pack.archive, row.mode, &inner);
        }
      }
      return isSecond(report) ? VELAZIP_ANSWER_SKIP : VELAZIP_ANSWER_CONTINUE;
    });
    const LogRecorder log;
    const int32_t firstResult = Compress(pack.folder, pack.archive, row.mode, &progress);
    ASSERT_TRUE(acted);
    EXPECT_EQ(firstResult, row.firstResult);
    if (row.action == AtFirstFile::PackTheSameArchiveAgain) {
      EXPECT_EQ(secondResult, row.secondResult);
    }
    EXPECT_TRUE(PartialFiles(scratch.path()).empty());

    const std::string holds = row.archiveHolds;
    if (holds == "other") {
      EXPECT_EQ(ReadFile(pack.archive), "another program's file");
      EXPECT_TRUE(log.Contains("Failed to write the archive '" + pack.archive.string() +
                               "', which is left as it was: Error 17 File exists"));
      continue;
    }
    const ScratchFolder out;
    ASSERT_EQ(Decompress(pack.archive, out.path(), row.mode), 0);
    const fs::path base = row.mode == kPlain ? out.path() / "in" : out.path();
    if (holds == "first") {
      EXPECT_TRUE(fs::exists(base / "new0")) << "the first pack's archive is not there";
      EXPECT_FALSE(fs::exists(base / "second.txt"));
    } else {
      EXPECT_EQ(ReadFile(base / "second.txt"), "packed second");
      EXPECT_FALSE(fs::exists(base / "first.txt"));
      EXPECT_TRUE(log.Contains("Failed to write the archive '" + pack.archive.string() +
                               "', which is left as it was: Error 17 File exists"));
    }
  }
}

// A symbolic link at the archive's path stays a link, however it leads on
// (absolutely, relatively, through a second link, to nothing yet): the file
// it leads to is what the new archive replaces, its temporary file made
// beside that file. A hard link to the old archive keeps the old bytes.
TEST(ArchiveReplacement, ALinkAtThePathStaysAndWhatItLeadsToIsReplaced) {
  struct Row {
    const char* name;
    bool relative;
    bool throughSecondLink;
    bool oldArchive;  // false: the link leads to nothing yet
  };
  const Row rows[] = {{"absolute link", false, false, true},
                      {"relative link", true, false, true},
                      {"link to a link", true, true, true},
                      {"dangling link", false, false, false}};
  for (const ModeRow& mode : kModes) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(mode.name) + ", " + row.name);
      const ScratchFolder scratch;
      const PackSetup pack = SetUpPack(scratch.path(), mode.mode);
      const fs::path nas = scratch / "nas";
      fs::create_directories(nas);
      const fs::path real = nas / "backup";
      std::string old;
      if (row.oldArchive) {
        WriteFile(pack.folder / "old.txt", "old");
        ASSERT_EQ(Compress(pack.folder, real.string() + ".tmp-old", kPacked), 0);
        fs::rename(real.string() + ".tmp-old", real);
        old = ReadFile(real);
        fs::create_hard_link(real, scratch / "hard");
        fs::remove_all(pack.folder);
      }
      WriteFile(pack.folder / "new.txt", "new");
      const fs::path linkText = row.relative ? fs::path("nas/backup") : real;
      if (row.throughSecondLink) {
        fs::create_symlink("backup", nas / "second");
        fs::create_symlink("nas/second", pack.archive);
      } else {
        fs::create_symlink(linkText, pack.archive);
      }
      ASSERT_EQ(Compress(pack.folder, pack.archive, mode.mode), 0);

      EXPECT_TRUE(fs::is_symlink(pack.archive));
      EXPECT_EQ(fs::read_symlink(pack.archive), row.throughSecondLink ? fs::path("nas/second") : linkText);
      ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(real)));
      const ScratchFolder out;
      ASSERT_EQ(Decompress(real, out.path(), mode.mode), 0);
      const fs::path unpacked = mode.mode == kPacked ? out.path() : out / "in";
      EXPECT_EQ(FilesOf(SnapshotTree(unpacked)),
                (std::vector<std::pair<std::string, std::string>>{{"new.txt", "new"}}));
      if (row.oldArchive) {
        EXPECT_TRUE(ReadFile(scratch / "hard") == old);
      }
      EXPECT_TRUE(PartialFiles(scratch.path()).empty());
      EXPECT_TRUE(PartialFiles(nas).empty());
    }
  }
}

// A replaced archive keeps its owner and group, where the process may give
// them: root may give any.
TEST(ArchiveReplacement, AReplacedArchiveKeepsItsOwnerAndGroup) {
  if (!RunningAsRoot()) GTEST_SKIP() << "only root may give a file to another user";
  constexpr uid_t kOwner = 4321;
  constexpr gid_t kGroup = 8765;
  for (const ModeRow& mode : kModes) {
    SCOPED_TRACE(mode.name);
    const ScratchFolder scratch;
    const PackSetup pack = SetUpPack(scratch.path(), mode.mode);
    WriteFile(pack.folder / "a.txt", "a");
    WriteFile(pack.archive, "an archive of another user's");
    ASSERT_EQ(::chown(pack.archive.c_str(), kOwner, kGroup), 0);
    ASSERT_EQ(Compress(pack.folder, pack.archive, mode.mode), 0);
    struct stat st {};
    ASSERT_EQ(::stat(pack.archive.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOwner);
    EXPECT_EQ(st.st_gid, kGroup);
  }
}

TEST(ArchiveReplacement, TheArchiveKeepsThePermissionBitsItGotBefore) {
  struct Row {
    const char* name;
    int32_t mode;
    mode_t umask;
    std::optional<mode_t> oldMode;  // of the archive already there
    int32_t result;
    mode_t expected;
  };
  const Row rows[] = {
      {"plain, new archive", kPlain, 027, std::nullopt, 0, 0640},
      {"packed, new archive", kPacked, 022, std::nullopt, 0, 0644},
      {"plain, replaced archive keeps its bits", kPlain, 022, 0600, 0, 0600},
      {"packed, replaced archive keeps its bits", kPacked, 077, 0664, 0, 0664},
      {"packed, a read-only archive is not replaced", kPacked, 022, 0444, 1, 0444},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ScratchFolder scratch;
    const PackSetup pack = SetUpPack(scratch.path(), row.mode);
    WriteFile(pack.folder / "a.txt", "a");
    if (row.oldMode) {
      WriteFile(pack.archive, "old archive");
      fs::permissions(pack.archive, static_cast<fs::perms>(*row.oldMode));
    }
    const mode_t previous = ::umask(row.umask);
    const int32_t result = Compress(pack.folder, pack.archive, row.mode);
    ::umask(previous);
    EXPECT_EQ(result, row.result);
    struct stat st {};
    ASSERT_EQ(::stat(pack.archive.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, row.expected);
    if (row.result != 0) {
      EXPECT_EQ(ReadFile(pack.archive), "old archive");
    }
    EXPECT_TRUE(PartialFiles(scratch.path()).empty());
  }
}

// The archive written inside the folder being packed: the archive already
// there and the temporary file the new one is written to are both left out,
// named at level 40; the result stays 0. Plain mode writes beside the folder,
// so there the folder holds a link to its parent, where the archive is.
TEST(ArchiveReplacement, TheArchiveBeingWrittenIsLeftOutOfItself) {
  for (const ModeRow& row : kModes) {
    SCOPED_TRACE(row.name);
    const ScratchFolder scratch;
    const fs::path folder = scratch / "d";
    WriteFile(folder / "a.txt", "kept");
    fs::path archive;
    fs::path archiveFolder;
    if (row.mode == kPacked) {
      archive = folder / "d.zip";
      archiveFolder = folder;
    } else {
      archive = scratch / "d.zip";
      archiveFolder = scratch / "d" / "up";
      fs::create_directory_symlink("..", archiveFolder);
    }
    ASSERT_EQ(Compress(folder, archive, row.mode), 0);  // an archive already there, then packed again
    const LogRecorder log;
    EXPECT_EQ(Compress(folder, archive, row.mode), 0);

    std::vector<std::string> leftOut;
    for (const LoggedMessage& m : log.AtLevel(40)) {
      EXPECT_EQ(m.product, row.mode == kPacked ? "VELAZIP" : "KeelUtils");
      EXPECT_EQ(m.component, row.mode == kPacked ? "VelazipHandler" : "ZipHandler");
      EXPECT_EQ(m.format, "Leaving out the archive being written: %s");
      leftOut.push_back(m.text);
    }
    EXPECT_TRUE(log.AtLevel(50).empty());
    const std::string prefix = "Leaving out the archive being written: " + (archiveFolder / "d.zip").string();
    ASSERT_EQ(leftOut.size(), 2u);
    std::sort(leftOut.begin(), leftOut.end());
    EXPECT_EQ(leftOut[0], prefix);
    EXPECT_EQ(leftOut[1].rfind(prefix + kPartialMarker, 0), 0u) << leftOut[1];

    const ScratchFolder out;
    ASSERT_EQ(Decompress(archive, out.path(), row.mode), 0);
    const auto expected = row.mode == kPacked
                              ? std::vector<std::pair<std::string, std::string>>{{"a.txt", "kept"}}
                              : std::vector<std::pair<std::string, std::string>>{{"d/", ""}, {"d/a.txt", "kept"}};
    EXPECT_EQ(SnapshotTree(out.path()), expected);
  }
}

}  // namespace
}  // namespace velazip::testing
