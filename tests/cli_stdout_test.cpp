// The command with `-` for the archive, and where unpack goes when no
// DESTINATION is named: as the same pack to a file, and never into the
// archive's own folder or the one above it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "support/test_support.h"

namespace velazip::testing {
namespace {

// The files an archive unpacks to, below the packed folder's name for a
// plain archive (which keeps it) and straight below the destination for a
// packed one.
std::vector<std::pair<std::string, std::string>> UnpackedFiles(const fs::path& archive, const fs::path& destination,
                                                               int32_t mode) {
  EXPECT_EQ(Decompress(archive, destination, mode), 0);
  std::vector<std::pair<std::string, std::string>> files;
  for (auto& [name, content] : SnapshotTree(destination)) {
    if (name.back() == '/') continue;
    files.emplace_back(mode == 0 && name.starts_with("docs/") ? name.substr(5) : name, content);
  }
  return files;
}

// One file cannot be read: to standard output as to a file, the archive
// holds every other file, the unreadable one is named, and the status is 1.
TEST(CliStdoutTest, PackToStandardOutputHoldsEveryReadableFile) {
  for (const int32_t mode : {0, 1}) {
    SCOPED_TRACE(mode);
    const ScratchFolder scratch;
    const fs::path docs = scratch / "docs";
    WriteFile(docs / "a.txt", "hello\n");
    WriteFile(docs / "sub" / "b.bin", RandomBytes(70000));
    const std::vector<std::pair<std::string, std::string>> readable{{"a.txt", "hello\n"},
                                                                    {"sub/b.bin", RandomBytes(70000)}};
    if (!MakeUnreadableFile(docs / "locked")) GTEST_SKIP() << "no file here that root cannot read";
    const std::string modeOption = mode == 0 ? "--plain" : "--packed";

    const CliOutcome toFile = RunCliIn(scratch, scratch.path(), "pack " + modeOption + " docs file.zip");
    EXPECT_EQ(toFile.status, 1) << toFile.err;
    const CliOutcome toStdout = RunCliIn(scratch, scratch.path(), "pack " + modeOption + " docs -");
    EXPECT_EQ(toStdout.status, 1) << toStdout.err;
    EXPECT_NE(toStdout.err.find("docs/locked"), std::string::npos) << toStdout.err;
    EXPECT_NE(toStdout.err.find("Permission denied"), std::string::npos) << toStdout.err;

    WriteFile(scratch / "stdout.zip", toStdout.out);
    EXPECT_EQ(UnpackedFiles(scratch / "stdout.zip", scratch / "from-stdout", mode), readable);
    EXPECT_EQ(UnpackedFiles(scratch / "file.zip", scratch / "from-file", mode), readable);
  }
}

// Without DESTINATION an archive unpacks beside itself, under its name
// without the extension; a name that is dots alone without it (or has no
// extension) would give the archive's own folder or the one above, and is
// refused as a usage error before anything is written. So is an archive
// read from standard input, which has no name.
TEST(CliStdoutTest, DefaultDestinationIsNeverDotsOrEmpty) {
  const ScratchFolder scratch;
  WriteFile(scratch / "docs" / "a.txt", "hello\n");
  ASSERT_EQ(RunCliIn(scratch, scratch.path(), "pack --packed docs docs.zip").status, 0);
  const fs::path inner = scratch / "inner";
  const struct {
    std::string archive;
    int status;
    std::string unpackedInto;  // below inner; empty when refused
  } cases[] = {
      {"...zip", 2, ""}, {"..zip", 2, ""}, {".zip", 2, ""}, {"....zip", 2, ""}, {"-", 2, ""}, {"x..zip", 0, "x."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    fs::remove_all(inner);
    fs::create_directories(inner);
    const fs::path archive = inner / (c.archive == "-" ? "stdin.zip" : c.archive);
    fs::copy_file(scratch / "docs.zip", archive);
    const auto before = SnapshotTree(scratch.path());

    const CliOutcome unpacked = RunCliIn(scratch, inner, "unpack " + c.archive, archive.string());
    EXPECT_EQ(unpacked.status, c.status) << unpacked.err;
    if (c.unpackedInto.empty()) {
      EXPECT_NE(unpacked.err.find("name the DESTINATION"), std::string::npos) << unpacked.err;
      EXPECT_EQ(SnapshotTree(scratch.path()), before);
    } else {
      EXPECT_EQ(ReadFile(inner / c.unpackedInto / "a.txt"), "hello\n");
    }
  }
}

}  // namespace
}  // namespace velazip::testing
