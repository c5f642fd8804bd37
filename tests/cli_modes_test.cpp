// Unix modes and symbolic links through the velazip command and other zip
// tools: modes survive a round trip in both modes and in other tools'
// hands; links that other tools store are made only where they stay inside.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace velazip::testing {
namespace {

// The command run in folder with umask 022, as a shell user runs it.
CommandResult Velazip(const fs::path& folder, const std::string& arguments) {
  return Shell("cd " + Quote(folder) + " && umask 022 && exec " + Quote(VELAZIP_TEST_CLI) + " " + arguments + " 2>&1");
}

// The line of a listing that ends with the name; empty when there is none.
std::string ListedLine(const std::string& listing, const std::string& name) {
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    const std::string line = listing.substr(start, end - start);
    if (line.ends_with(" " + name)) return line;
    start = end + 1;
  }
  return {};
}

struct ModeCase {
  const char* path;  // below the packed folder
  mode_t mode;
  const char* listed;  // as zipinfo shows it
  bool folder;
};

const std::vector<ModeCase>& ModeCases() {
  static const std::vector<ModeCase> cases{
      {"run.sh", 0755, "-rwxr-xr-x", false},         {"secret", 0600, "-rw-------", false},
      {"ro.txt", 0444, "-r--r--r--", false},         {"private", 0700, "drwx------", true},
      {"private/inside", 0640, "-rw-r-----", false},
  };
  return cases;
}

class CliModesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const ModeCase& c : ModeCases()) {
      if (c.folder) {
        fs::create_directories(docs() / c.path);
      } else {
        WriteFile(docs() / c.path, std::string(c.path) + "\n");
      }
    }
    // Deepest first, so that the folder still takes its file.
    for (auto c = ModeCases().rbegin(); c != ModeCases().rend(); ++c)
      fs::permissions(docs() / c->path, static_cast<fs::perms>(c->mode));
  }

  fs::path docs() const { return scratch / "docs"; }

  // Every case's permission bits below root; plain archives hold no folder
  // entries, so there a folder is made as any folder (0777 less the umask).
  void ExpectModes(const fs::path& root, bool withFolders) const {
    for (const ModeCase& c : ModeCases()) {
      SCOPED_TRACE(root / c.path);
      const mode_t expected = c.folder && !withFolders ? 0755 : c.mode;
      EXPECT_EQ(PermissionsOf(root / c.path), expected);
    }
  }

  // zipinfo's line of an entry: made on Unix ("unx") with the mode.
  void ExpectListed(const fs::path& archive, const std::string& prefix, bool withFolders) const {
    const CommandResult listing = Shell("zipinfo " + Quote(archive));
    ASSERT_EQ(listing.exitCode, 0) << listing.output;
    for (const ModeCase& c : ModeCases()) {
      if (c.folder && !withFolders) continue;
      const std::string name = prefix + c.path + (c.folder ? "/" : "");
      EXPECT_TRUE(ListedLine(listing.output, name).starts_with(std::string(c.listed) + "  2.0 unx")) << name << "\n"
                                                                                                     << listing.output;
    }
    const CommandResult python = Shell(std::string(VELAZIP_TEST_PYTHON) +
                                       " -c 'import sys, zipfile\n"
                                       "for i in zipfile.ZipFile(sys.argv[1]).infolist():"
                                       " print(i.filename, i.create_system, oct(i.external_attr >> 16 & 0o7777))' " +
                                       Quote(archive));
    ASSERT_EQ(python.exitCode, 0) << python.output;
    for (const ModeCase& c : ModeCases()) {
      if (c.folder && !withFolders) continue;
      char expected[64];
      std::snprintf(expected, sizeof expected, " 3 0o%o\n", static_cast<unsigned>(c.mode));
      EXPECT_NE(python.output.find(prefix + c.path + (c.folder ? "/" : "") + expected), std::string::npos)
          << c.path << "\n"
          << python.output;
    }
  }

  void TearDown() override {
    // The scratch folder's removal needs to enter and empty every folder.
    for (const auto& item : fs::recursive_directory_iterator(scratch.path())) {
      if (item.is_directory() && !item.is_symlink())
        fs::permissions(item.path(), fs::perms::owner_all, fs::perm_options::add);
    }
  }

  ScratchFolder scratch;
};

TEST_F(CliModesTest, ModesSurviveARoundTripInBothModes) {
  struct Mode {
    const char* label;
    std::string pack;
    std::string unpack;
    std::string prefix;  // of entry names and unpacked paths
    bool folderEntries;
  };
  const std::vector<Mode> modes{
      {"plain", "pack docs", "unpack docs.zip plain-out", "docs/", false},
      {"packed", "pack --packed docs docs.vz", "unpack --packed docs.vz packed-out", "", true},
  };
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.label);
    const CommandResult packed = Velazip(scratch.path(), m.pack);
    ASSERT_EQ(packed.exitCode, 0) << packed.output;
    const CommandResult unpacked = Velazip(scratch.path(), m.unpack);
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.output;
    const std::string archive = m.folderEntries ? "docs.vz" : "docs.zip";
    const std::string out = m.folderEntries ? "packed-out" : "plain-out";
    ExpectModes(scratch / out / m.prefix, m.folderEntries);
    ExpectListed(scratch / archive, m.prefix, m.folderEntries);
  }
}

// Plain archives are ordinary zip archives: other tools restore the modes.
TEST_F(CliModesTest, OtherToolsRestoreTheModesOfPlainArchives) {
  const CommandResult packed = Velazip(scratch.path(), "pack docs");
  ASSERT_EQ(packed.exitCode, 0) << packed.output;
  const fs::path archive = scratch / "docs.zip";
  struct Tool {
    const char* name;
    std::string command;  // %o: the output folder
  };
  const std::vector<Tool> tools{
      {"unzip", "unzip -q " + Quote(archive) + " -d %o"},
      {"7zz", "7zz x -y -bd " + Quote(archive) + " -o%o >/dev/null"},
      {"bsdtar", "mkdir -p %o && bsdtar -xf " + Quote(archive) + " -C %o"},
  };
  for (const Tool& tool : tools) {
    SCOPED_TRACE(tool.name);
    if (!HaveTool(tool.name)) continue;
    const fs::path out = scratch / (std::string("by-") + tool.name);
    std::string command = tool.command;
    command.replace(command.find("%o"), 2, Quote(out));
    if (const size_t again = command.find("%o"); again != std::string::npos) command.replace(again, 2, Quote(out));
    const CommandResult result = Shell("umask 022 && " + command + " 2>&1");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    ExpectModes(out / "docs", false);
    for (const ModeCase& c : ModeCases()) {
      if (!c.folder) {
        EXPECT_EQ(ReadFile(out / "docs" / c.path), std::string(c.path) + "\n");
      }
    }
  }
}

// Archives with a link entry, made by zip -y from a scratch tree and by
// Python's zipfile: a relative link inside is made, anything else refused
// with nothing made, inside the destination or out.
TEST_F(CliModesTest, LinksFromOtherToolsAreMadeOnlyInside) {
  struct Case {
    const char* label;
    std::string target;
    bool made;
  };
  const std::vector<Case> cases{
      {"inside", "sub/t", true},
      {"outside", "../outside", false},
      {"absolute", "/etc/hostname", false},
  };
  const fs::path source = scratch / "src";
  WriteFile(source / "sub" / "t", "target\n");
  for (const Case& c : cases) {
    for (const std::string maker : {"zip", "python"}) {
      SCOPED_TRACE(std::string(c.label) + " by " + maker);
      if (maker == "zip" && !HaveTool("zip")) continue;
      const fs::path archive = scratch / (maker + "-" + c.label + ".zip");
      fs::remove(source / "link");
      fs::create_symlink(c.target, source / "link");
      const CommandResult made =
          maker == "zip" ? Shell("cd " + Quote(source) + " && zip -q -y " + Quote(archive) + " sub/t link 2>&1")
                         : Shell(std::string(VELAZIP_TEST_PYTHON) +
                                 " -c 'import sys, zipfile\n"
                                 "with zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED) as z:\n"
                                 "  z.writestr(\"sub/t\", \"target\\n\")\n"
                                 "  i = zipfile.ZipInfo(\"link\")\n"
                                 "  i.create_system = 3\n"
                                 "  i.external_attr = 0o120777 << 16\n"
                                 "  z.writestr(i, sys.argv[2])' " +
                                 Quote(archive) + " " + Quote(c.target) + " 2>&1");
      ASSERT_EQ(made.exitCode, 0) << made.output;

      const fs::path out = scratch / "out" / (maker + "-" + c.label);
      const CommandResult unpacked = Velazip(scratch.path(), "unpack " + Quote(archive) + " " + Quote(out));
      if (c.made) {
        EXPECT_EQ(unpacked.exitCode, 0) << unpacked.output;
        ASSERT_TRUE(fs::is_symlink(out / "link"));
        EXPECT_EQ(fs::read_symlink(out / "link").string(), c.target);
        EXPECT_EQ(ReadFile(out / "link"), "target\n");
      } else {
        EXPECT_NE(unpacked.exitCode, 0);
        EXPECT_NE(unpacked.output.find("Refusing entry that leaves the destination folder"), std::string::npos)
            << unpacked.output;
        EXPECT_FALSE(fs::exists(fs::symlink_status(out / "link")));
      }
      EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / "out" / "outside")));
    }
  }
}

}  // namespace
}  // namespace velazip::testing
