// A failure's reason travels in the value that reports it: what failed, the
// system's error taken at the call and the path it concerns stay what they
// were whatever runs before the failure is told (a close, a removal, the
// host's own progress callback), and a failure no system call explains
// carries a reason of its own, never whatever errno held.
//
// The disk that fills up is a child process whose files cannot grow beyond a
// limit (RLIMIT_FSIZE, SIGXFSZ ignored): a write past it fails with EFBIG.
#include "platform/status.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "container/zip_format.h"
#include "container/zip_writer.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "platform/folder.h"
#include "support/test_support.h"

namespace velazip::testing {
namespace {

using platform::Operation;
using platform::Status;

// A call that fails with ENOENT, as a host's or the library's own tidying
// up may make between a failure and its report; then errno is cleared.
void HarmlessCallsTouchErrno() {
  EXPECT_NE(::access("/nonexistent-velazip-path", F_OK), 0);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
}

constexpr uint64_t kLimit = 256 << 10;

TEST(StatusTest, APlatformFailureSaysWhatFailedWhyAndWhere) {
  const ScratchFolder scratch;
  WriteFile(scratch / "file", "a file");
  const std::u16string missing = U16(scratch / "missing" / "file");
  const std::u16string file = U16(scratch / "file");
  const std::u16string folder = U16(scratch.path());

  Status openedMissing;
  EXPECT_FALSE(platform::File::Open(missing, platform::FileAccess::Read, platform::FileCreation::OpenExisting, 0,
                                    nullptr, &openedMissing)
                   .IsOpen());
  Status openedFileAsFolder;
  EXPECT_FALSE(platform::Folder::Open(file, &openedFileAsFolder).IsOpen());
  Status readOnlyWritten;
  {
    platform::File reading =
        platform::File::Open(file, platform::FileAccess::Read, platform::FileCreation::OpenExisting);
    ASSERT_TRUE(reading.IsOpen());
    readOnlyWritten = reading.WriteAll("x", 1);
  }

  struct Case {
    const char* name;
    Status status;
    Operation operation;
    int code;
    std::u16string path;
  };
  const Case cases[] = {
      {"a missing file opened", openedMissing, Operation::Open, ENOENT, missing},
      {"a file opened as a folder", openedFileAsFolder, Operation::Open, ENOTDIR, file},
      {"a folder made where one is", platform::CreateDirectory(folder), Operation::Create, EEXIST, folder},
      {"a write to a file open for reading", readOnlyWritten, Operation::Write, EBADF, u""},
  };
  HarmlessCallsTouchErrno();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.status.ok());
    EXPECT_EQ(c.status.operation(), c.operation) << platform::OperationName(c.status.operation());
    EXPECT_EQ(c.status.code(), c.code);
    EXPECT_EQ(c.status.path(), c.path);
    EXPECT_EQ(c.status.Reason(), platform::ErrorDescription(c.code));
  }

  const Status fine = platform::CreateDirectory(U16(scratch / "new"));
  EXPECT_TRUE(fine.ok());
  EXPECT_EQ(fine.code(), 0);
  EXPECT_TRUE(fine.path().empty());
  EXPECT_TRUE(fine.Reason().empty());
}

// The archive writer's failures: a write the file refuses keeps its system
// reason through the calls after it, and minizip's failures that no file call
// explains carry their own.
TEST(StatusTest, TheArchiveWriterKeepsTheReasonOfItsFailedWrite) {
  InChildProcess([] {
    const ScratchFolder scratch;
    const fs::path archive = scratch / "a.zip";
    ZipArchiveWriter writer;
    ASSERT_TRUE(writer.Create(U16(archive)).ok());
    ASSERT_TRUE(LimitFileSizes(kLimit));
    ASSERT_EQ(writer.BeginEntry(EntryName::Utf8("big"), {}, {}, kMethodStored, 0, 0), ZipStatus::Ok);
    const std::string block = RandomBytes(kLimit + 1);
    const ZipStatus written = writer.WriteData(block.data(), static_cast<unsigned>(block.size()));
    HarmlessCallsTouchErrno();
    ASSERT_EQ(written, ZipStatus::Failed);
    EXPECT_EQ(written.reason().operation(), Operation::Write);
    EXPECT_EQ(written.reason().code(), EFBIG);

    writer.Abandon();
  });

  // No archive open: minizip is never asked, and errno is not the reason.
  ZipArchiveWriter closed;
  errno = ENOENT;
  const ZipStatus begun = closed.BeginEntry(EntryName::Utf8("a"), {}, {}, kMethodStored, 0, 0);
  EXPECT_EQ(begun, ZipStatus::Failed);
  EXPECT_EQ(begun.reason().code(), EBADF);
}

// The library's line names the write that failed, although the host's
// callback, which runs between the failed write and the line, makes calls of
// its own that set errno.
TEST(StatusTest, TheLoggedReasonIsTheFailedWritesWhateverTheHostDoesMeanwhile) {
  for (const int32_t mode : {kPlain, kPacked}) {
    SCOPED_TRACE(mode);
    InChildProcess([mode] {
      const ScratchFolder scratch;
      const fs::path in = scratch / "in";
      for (const char* name : {"a", "b", "c", "d"}) WriteFile(in / name, RandomBytes(100000, name[0]));
      const fs::path archive = mode == kPacked ? scratch / "a.vz" : scratch / "in.zip";
      const LogRecorder log;
      ProgressRecorder progress([](const Report&, size_t) {
        HarmlessCallsTouchErrno();
        return 0;
      });
      ASSERT_TRUE(LimitFileSizes(kLimit));
      EXPECT_EQ(Compress(in, archive, mode, &progress), 1);
      std::vector<std::string> lines;
      for (const LoggedMessage& m : log.AtLevel(50)) lines.push_back(m.text);
      EXPECT_EQ(lines, std::vector<std::string>{"Failed to write the archive '" + archive.string() +
                                                "', which is left as it was: Error 27 File too large"});
      EXPECT_FALSE(fs::exists(archive));
    });

    // Unpacking: the reports before the write that does not fit touch errno too.
    const ScratchFolder scratch;
    const fs::path in = scratch / "in";
    WriteFile(in / "big", RandomBytes(600000, 3));
    const fs::path archive = scratch / "a.zip";
    ASSERT_EQ(Compress(in, archive, mode), 0);
    const fs::path packed = mode == kPacked ? archive : scratch / "in.zip";
    InChildProcess([&] {
      const fs::path out = scratch / "out";
      const LogRecorder log;
      ProgressRecorder progress([](const Report&, size_t) {
        HarmlessCallsTouchErrno();
        return 0;
      });
      ASSERT_TRUE(LimitFileSizes(kLimit));
      EXPECT_EQ(Decompress(packed, out, mode, &progress), 1);
      std::vector<std::string> lines;
      for (const LoggedMessage& m : log.AtLevel(50)) lines.push_back(m.text);
      const fs::path folder = mode == kPacked ? out : out / "in";
      EXPECT_EQ(lines, std::vector<std::string>{"Cannot write into the folder '" + folder.string() +
                                                "', so the extraction stops: Error 27 File too large"});
    });
  }
}

}  // namespace
}  // namespace velazip::testing
