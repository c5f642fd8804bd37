// Plain archives against real zip tools: what we write, others read and test
// clean, and what others write, we extract to the same tree and bytes.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace velazip::testing {
namespace {

// Each test builds a small folder tree in a scratch folder of its own and sends an archive across
// the boundary between the library's plain mode (mode 0) and outside programs run through the
// shell. In one direction Compress writes the archive and the programs test, list or unpack it; in
// the other they write it and Decompress unpacks it. Trees are then compared as the sorted-out
// lists of path and content from SnapshotTree, so names and bytes count but timestamps are not
// looked at.
std::string Python() { return VELAZIP_TEST_PYTHON; }

// A tree with what a real folder holds: nesting, an empty file, a file over
// 64 KiB, text and binary files, names outside ASCII, and dot names.
void MakeTree(const fs::path& root) {
  WriteFile(root / "readme.txt", "first line\nsecond line\n");
  WriteFile(root / "empty", "");
  WriteFile(root / "nested" / "deeper" / "big.bin", RandomBytes(300000, 7));
  // The explicit length of 6 is needed: built from the literal alone, the string would stop at the
  // leading zero byte and be empty.
  WriteFile(root / "nested" / "binary.dat", std::string("\x00\x01\x02\x03\xff\xfe", 6));
  WriteFile(root / "nested" / "compressible.txt", std::string(200000, 'z'));
  WriteFile(root / "ünïcödé" / "日本語.txt", "non-ASCII names\n");
  WriteFile(root / ".hidden-file", "left out in plain mode");
  WriteFile(root / ".hidden-folder" / "inside.txt", "left out in plain mode");
}

// The tree as plain mode packs it: no dot names, no empty folders.
std::vector<std::pair<std::string, std::string>> PlainView(const fs::path& root) {
  std::vector<std::pair<std::string, std::string>> kept;
  for (auto& item : SnapshotTree(root)) {
    // Paths are relative to root and folders end in '/'. Only the start of the whole path is
    // tested for a dot, which also drops ".hidden-folder/inside.txt"; a dot name deeper down, such
    // as "nested/.x", would stay.
    if (item.first.starts_with(".") || item.first.back() == '/') continue;
    kept.push_back(item);
  }
  return kept;
}

class InteropTest : public ::testing::Test {
 protected:
  // Must stay the first member: the initializers of tree and archive below use it, and members are
  // initialized in declaration order.
  ScratchFolder scratch;
  fs::path tree = scratch / "tree";
  fs::path archive = scratch / "tree.zip";
};

TEST_F(InteropTest, PlainArchivesPassEveryToolsTest) {
  MakeTree(tree);
  ASSERT_EQ(Compress(tree, archive, 0), 0);

  const auto unzipTest = Shell("unzip -t " + Quote(archive));
  EXPECT_EQ(unzipTest.exitCode, 0) << unzipTest.output;
  EXPECT_NE(unzipTest.output.find("No errors detected"), std::string::npos);

  // A missing 7zz only skips this check, while unzip and Python are required.
  if (HaveTool("7zz")) {
    const auto sevenTest = Shell("7zz t " + Quote(archive));
    EXPECT_EQ(sevenTest.exitCode, 0) << sevenTest.output;
    EXPECT_NE(sevenTest.output.find("Everything is Ok"), std::string::npos);
  }

  const auto pythonTest = Shell(Python() +
                                " -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                                "print(z.testzip()); print(\"\\n\".join(sorted(z.namelist())))' " +
                                Quote(archive));
  EXPECT_EQ(pythonTest.exitCode, 0) << pythonTest.output;
  // testzip() prints None when no entry has a bad checksum. The sorted list that follows is exact,
  // so a folder entry or a dot name in the archive would fail here too.
  EXPECT_EQ(pythonTest.output,
            "None\ntree/empty\ntree/nested/binary.dat\ntree/nested/compressible.txt\ntree/nested/deeper/big.bin\n"
            "tree/readme.txt\ntree/ünïcödé/日本語.txt\n");
}

TEST_F(InteropTest, UnzipRestoresTheTree) {
  MakeTree(tree);
  ASSERT_EQ(Compress(tree, archive, 0), 0);
  const fs::path out = scratch / "unzipped";
  const auto unzip = Shell("unzip -q " + Quote(archive) + " -d " + Quote(out));
  ASSERT_EQ(unzip.exitCode, 0) << unzip.output;
  // Entries carry the packed folder's own name, hence out / "tree". Filtering the unpacked side as
  // well removes the folders unzip had to create for nested files.
  EXPECT_EQ(PlainView(out / "tree"), PlainView(tree));
}

TEST_F(InteropTest, ZipinfoShowsTheHeaderValues) {
  MakeTree(tree);
  ASSERT_EQ(Compress(tree, archive, 0), 0);
  const auto info = Shell("zipinfo -v " + Quote(archive) + " tree/readme.txt");
  ASSERT_EQ(info.exitCode, 0) << info.output;
  for (const char* line :
       {"file system or operating system of origin:      Unix", "version of encoding software:                   2.0",
        "minimum software version required to extract:   2.0",
        "compression method:                             deflated",
        "apparent file type:                             text"}) {
    // The text is matched with zipinfo's column spacing, so the expected lines must keep their
    // runs of spaces.
    EXPECT_NE(info.output.find(line), std::string::npos) << line << "\n" << info.output;
  }
  const auto binary = Shell("zipinfo -v " + Quote(archive) + " tree/nested/binary.dat");
  EXPECT_NE(binary.output.find("apparent file type:                             binary"), std::string::npos);
}

// Archives made by other tools, extracted by the library.
struct ForeignTool {
  const char* label;
  // The Python case names "true" here, since its interpreter comes from Python() and not from a
  // lookup by tool name.
  const char* tool;     // must be installed
  std::string command;  // run inside the scratch folder; makes foreign.zip from tree/
};

TEST_F(InteropTest, ArchivesOfOtherToolsExtractToTheSameTree) {
  MakeTree(tree);
  const std::string py = Python();
  const ForeignTool tools[] = {
      {"zip -r", "zip", "zip -q -r foreign.zip tree"},
      {"7zz a -tzip", "7zz", "7zz a -tzip -bd foreign.zip tree >/dev/null"},
      {"python zipfile", "true",
       py + " -c 'import os, zipfile\n"
            "with zipfile.ZipFile(\"foreign.zip\", \"w\", zipfile.ZIP_DEFLATED) as z:\n"
            "    for d, dirs, files in os.walk(\"tree\"):\n"
            "        z.write(d)\n"  // folder entries
            "        for f in files: z.write(os.path.join(d, f))'"},
      {"bsdtar --format zip", "bsdtar", "bsdtar --format zip -cf foreign.zip tree"},
  };
  for (const auto& tool : tools) {
    if (!HaveTool(tool.tool)) {
      // Records a failure but goes on, so the remaining tools are still tried.
      ADD_FAILURE() << tool.tool << " is not installed";
      continue;
    }
    // Some tools add to an archive that already exists, which would mix in the previous tool's
    // entries. On the first pass there is nothing to remove, and that is no error.
    fs::remove(scratch / "foreign.zip");
    const auto made = Shell("cd " + Quote(scratch.path()) + " && " + tool.command);
    ASSERT_EQ(made.exitCode, 0) << tool.label << ": " << made.output;
    const fs::path out = scratch / "extracted";
    // Files left from the previous tool could hide ones that this extraction failed to write.
    fs::remove_all(out);
    LogRecorder log;
    ASSERT_EQ(Decompress(scratch / "foreign.zip", out, 0), 0) << tool.label;
    // The full snapshot, not PlainView: these tools pack dot names too, and extraction must
    // restore them.
    auto expected = SnapshotTree(tree);
    auto actual = SnapshotTree(out / "tree");
    // Not every tool stores folders: compare the files, and the folders where they are kept.
    std::erase_if(expected, [](const auto& item) { return item.first.back() == '/'; });
    std::erase_if(actual, [](const auto& item) { return item.first.back() == '/'; });
    EXPECT_EQ(actual, expected) << tool.label;
    EXPECT_TRUE(log.AtLevel(50).empty()) << tool.label;
  }
}

TEST_F(InteropTest, PythonUtf8NamesAndFolderEntriesExtract) {
  const auto made = Shell(Python() +
                          " -c 'import zipfile\n"
                          "with zipfile.ZipFile(\"" +
                          (scratch / "py.zip").string() +
                          "\", \"w\") as z:\n"
                          "    z.writestr(\"dossier/\", \"\")\n"
                          "    z.writestr(\"dossier/empty-folder/\", \"\")\n"
                          "    z.writestr(\"dossier/été.txt\", \"summer\")'");
  ASSERT_EQ(made.exitCode, 0) << made.output;
  ASSERT_EQ(Decompress(scratch / "py.zip", scratch / "out", 0), 0);
  EXPECT_EQ(ReadFile(scratch / "out" / "dossier" / "été.txt"), "summer");
  // No file lies under this folder, so it can exist only if its own entry was extracted.
  EXPECT_TRUE(fs::is_directory(scratch / "out" / "dossier" / "empty-folder"));
}

// The name passes through two levels of escaping: four backslashes in the C++ literal reach Python
// as two, which its string literal reads as one. The stored name is docs\sub\file.txt.
TEST_F(InteropTest, BackslashNamesExtractIntoFolders) {
  const auto made = Shell(Python() +
                          " -c 'import zipfile\n"
                          "with zipfile.ZipFile(\"" +
                          (scratch / "win.zip").string() +
                          "\", \"w\") as z:\n"
                          "    info = zipfile.ZipInfo(\"docs\\\\sub\\\\file.txt\")\n"
                          "    info.create_system = 0\n"  // made on Windows, where '\\' separates folders
                          "    z.writestr(info, \"windows\")'");
  ASSERT_EQ(made.exitCode, 0) << made.output;
  ASSERT_EQ(Decompress(scratch / "win.zip", scratch / "out", 0), 0);
  // A backslash is an ordinary file name character on Unix, so without conversion to folders the
  // result would be one oddly named file directly in out.
  EXPECT_EQ(ReadFile(scratch / "out" / "docs" / "sub" / "file.txt"), "windows");
}

}  // namespace
}  // namespace velazip::testing
