// velazip unpack past the entries it cannot unpack, with the system's reason
// in its messages, --only, and the destination it chooses by itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "support/archive_builder.h"
#include "support/test_support.h"

namespace velazip::testing {
namespace {

CommandResult Velazip(const fs::path& folder, const std::string& arguments) {
  return Run("cd " + Quote(folder) + " && exec " + Quote(VELAZIP_TEST_CLI) + " " + arguments + " 2>&1");
}

bool Has(const CommandResult& result, const std::string& text) { return result.output.find(text) != std::string::npos; }

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

using Tree = std::vector<std::pair<std::string, std::string>>;

struct Mode {
  const char* option;
  const char* archive;
  const char* prefix;  // what begins the entry names below the destination
};
const Mode kModes[] = {{"--plain", "docs.zip", "docs/"}, {"--packed", "docs.vz", ""}};

class CliUnpackTest : public ::testing::Test {
 protected:
  // Eight files of text that deflate and LZMA2 shrink, and one in a subfolder.
  void SetUp() override {
    for (int i = 1; i <= 8; ++i) {
      std::string text;
      for (int line = 0; line < 200; ++line)
        text += "file " + std::to_string(i) + " line " + std::to_string(line) + "\n";
      WriteFile(docs() / ("f" + std::to_string(i) + ".txt"), text);
    }
    WriteFile(docs() / "sub" / "z.txt", "in a subfolder\n");
  }

  fs::path docs() const { return scratch_ / "docs"; }
  fs::path at(const std::string& name) const { return scratch_ / name; }
  CommandResult velazip(const std::string& arguments) const { return Velazip(scratch_.path(), arguments); }

  // Packs docs in the mode and returns the archive's bytes.
  std::string Pack(const Mode& mode) const {
    const CommandResult packed = velazip(std::string("pack ") + mode.option + " docs " + mode.archive);
    EXPECT_EQ(packed.exitCode, 0) << packed.output;
    return ReadFile(at(mode.archive));
  }

  // The files below the destination, the plain archive's folder name taken off.
  Tree Unpacked(const Mode& mode, const std::string& destination) const {
    Tree files;
    for (auto& [name, content] : FilesOf(SnapshotTree(at(destination)))) {
      files.emplace_back(name.substr(std::string(mode.prefix).size()), content);
    }
    return files;
  }

  ScratchFolder scratch_;
};

std::string StoredName(const std::string& bytes, const HeaderOffsets& headers) {
  const size_t length = static_cast<unsigned char>(bytes[headers.local + 26]) |
                        (static_cast<unsigned char>(bytes[headers.local + 27]) << 8);
  return bytes.substr(headers.local + 30, length);
}

// The entry whose name ends with `name`.
HeaderOffsets HeadersOf(const std::string& bytes, const std::string& name) {
  for (const HeaderOffsets& headers : FindHeaders(bytes)) {
    const std::string stored = StoredName(bytes, headers);
    if (stored.size() >= name.size() && stored.compare(stored.size() - name.size(), name.size(), name) == 0) {
      return headers;
    }
  }
  ADD_FAILURE() << "no entry " << name;
  return {};
}

// Flips bytes in the middle of the entry's stored data.
void DamageData(std::string& bytes, const std::string& name) {
  const size_t data = DataOffset(bytes, HeadersOf(bytes, name));
  for (size_t i = data + 40; i < data + 60; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
}

// One or two damaged entries in the middle: every other file is unpacked
// whole, each damaged one named, the count printed, and nothing unpacked
// before a damaged entry is written again.
TEST_F(CliUnpackTest, DamagedEntriesInTheMiddleLeaveEveryOtherFileUnpacked) {
  const std::vector<std::vector<std::string>> damagedSets = {{"f4.txt"}, {"f3.txt", "f6.txt"}};
  for (const Mode& mode : kModes) {
    const std::string whole = Pack(mode);
    const size_t entries = FindHeaders(whole).size();
    for (const std::vector<std::string>& damaged : damagedSets) {
      SCOPED_TRACE(std::string(mode.option) + " " + damaged.front());
      std::string bytes = whole;
      for (const std::string& name : damaged) DamageData(bytes, name);
      WriteFile(at("bad.zip"), bytes);
      fs::remove_all(at("out"));

      const CommandResult result = velazip("unpack --verbose bad.zip out");
      EXPECT_EQ(result.exitCode, 1) << result.output;
      for (const std::string& name : damaged) {
        EXPECT_TRUE(Has(result, "velazip: cannot unpack " + (at("out") / mode.prefix).string() + name +
                                    ": the archive's data is damaged"))
            << result.output;
      }
      EXPECT_TRUE(Has(result, "velazip: " + std::to_string(damaged.size()) + " of " + std::to_string(entries) +
                                  " entries could not be unpacked\n"))
          << result.output;
      const size_t good = 9 - damaged.size();
      EXPECT_TRUE(Has(result, "unpacked " + std::to_string(good) + " files")) << result.output;
      Tree expected;
      for (const auto& [name, content] : FilesOf(SnapshotTree(docs()))) {
        if (std::find(damaged.begin(), damaged.end(), name) == damaged.end()) expected.emplace_back(name, content);
      }
      Tree unpacked = Unpacked(mode, "out");
      std::erase_if(unpacked, [&](const auto& item) {
        return std::find(damaged.begin(), damaged.end(), item.first) != damaged.end();
      });
      EXPECT_EQ(unpacked, expected);
      // --verbose names each file once, as it is written: none twice.
      for (const auto& [name, content] : expected) {
        EXPECT_EQ(Occurrences(result.output, mode.prefix + name + "\n"), 1u) << name;
      }
    }
  }
}

// Where the library cannot go on, the command says how many entries it
// could not reach: past a record of the central directory that cannot be
// read, and past an entry refused before its work (no answer skips that).
TEST_F(CliUnpackTest, EntriesThatCannotBeReachedAreCounted) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.option);
    const std::string whole = Pack(mode);
    const std::vector<HeaderOffsets> headers = FindHeaders(whole);
    const size_t entries = headers.size();

    std::string cut = whole;
    cut[headers[5].central] = 'X';  // the sixth central record's signature
    WriteFile(at("cut.zip"), cut);
    const CommandResult past = velazip(std::string("unpack ") + mode.option + " cut.zip cut");
    EXPECT_EQ(past.exitCode, 1) << past.output;
    const std::string unreached = std::to_string(entries - 5);
    EXPECT_TRUE(Has(past, "velazip: the archive's central directory is damaged\n")) << past.output;
    EXPECT_TRUE(Has(past, "velazip: " + unreached +
                              " entries past the damage in the central directory of cut.zip "
                              "could not be reached\n"))
        << past.output;
    EXPECT_TRUE(
        Has(past, "velazip: " + unreached + " of " + std::to_string(entries) + " entries could not be unpacked\n"))
        << past.output;

    // An entry whose data cannot be read is asked about first, so it is
    // passed like a damaged one; a name that leaves the destination is
    // refused before the host hears of it, and what follows is not reached.
    std::string unsupported = whole;
    PatchMethod(unsupported, headers[3], 77);
    WriteFile(at("unsupported.zip"), unsupported);
    const CommandResult passed = velazip(std::string("unpack ") + mode.option + " unsupported.zip unsupported");
    EXPECT_EQ(passed.exitCode, 1) << passed.output;
    EXPECT_TRUE(Has(passed, "compression method 77, which is not supported")) << passed.output;
    EXPECT_TRUE(Has(passed, "velazip: 1 of " + std::to_string(entries) + " entries could not be unpacked\n"))
        << passed.output;

    std::string refused = whole;
    for (const size_t nameAt : {headers[3].local + 30, headers[3].central + 46}) refused.replace(nameAt, 3, "../");
    WriteFile(at("refused.zip"), refused);
    const CommandResult ahead = velazip(std::string("unpack ") + mode.option + " refused.zip refused");
    EXPECT_EQ(ahead.exitCode, 1) << ahead.output;
    EXPECT_TRUE(Has(ahead, "velazip: the " + std::to_string(entries - 4) + " entries after it could not be reached\n"))
        << ahead.output;
    EXPECT_TRUE(Has(ahead, "velazip: " + std::to_string(entries - 3) + " of " + std::to_string(entries) +
                               " entries could not be unpacked\n"))
        << ahead.output;
  }
}

// A link made before a damaged entry, whose target passes a name that a
// link made after it fills, is followed again once every entry is handled:
// through a link that stood in the destination before, it leads outside,
// and goes, as it would without the damaged entry between. Zip tools of
// Unix and of OS X both store the link's mode.
TEST_F(CliUnpackTest, ALinkThatLaterEntriesLeadOutsideIsRemoved) {
  constexpr uint32_t kLink = 0120777u << 16;
  fs::create_directories(at("outside"));
  for (const uint16_t madeBy : {0x031E, 0x131E})
    for (const bool damaged : {false, true}) {
      SCOPED_TRACE(std::to_string(madeBy) + (damaged ? " damaged" : " whole"));
      const fs::path out = at(std::to_string(madeBy) + (damaged ? "-out-damaged" : "-out-whole"));
      fs::create_directories(out / "d");
      fs::create_symlink(at("outside"), out / "d" / "c");  // the user's own link, before the unpack
      ASSERT_TRUE(
          BuildArchive(at("links.zip"), {BuiltEntry("a", "b/c", 0, "", kLink), BuiltEntry("bad.txt", "data\n", 0),
                                         BuiltEntry("b", "d", 0, "", kLink), BuiltEntry("z.txt", "last\n", 0)}));
      std::string bytes = ReadFile(at("links.zip"));
      const std::vector<HeaderOffsets> headers = FindHeaders(bytes);
      for (const HeaderOffsets& entry : headers) PatchVersionMadeBy(bytes, entry, madeBy);
      if (damaged) PatchCrc(bytes, headers[1], 0x12345678);
      WriteFile(at("links.zip"), bytes);

      const CommandResult result = velazip("unpack --plain links.zip " + Quote(out));
      EXPECT_EQ(result.exitCode, 1) << result.output;
      EXPECT_FALSE(fs::exists(fs::symlink_status(out / "a"))) << result.output;
      EXPECT_TRUE(fs::is_symlink(out / "b"));
      EXPECT_EQ(ReadFile(out / "z.txt"), "last\n");
      EXPECT_TRUE(
          Has(result, damaged ? "velazip: removed the symbolic link " + (out / "a").string()
                              : "velazip: Refusing entry that leaves the destination folder: " + (out / "a").string()))
          << result.output;
      if (damaged) {
        EXPECT_TRUE(Has(result, "velazip: 2 of 4 entries could not be unpacked\n")) << result.output;
      }
    }
}

// A folder without write permission gets its mode when the library's pass
// over the archive ends: a damaged entry inside it must not keep the next
// pass from unpacking the entries after it there. Run as a user whom
// permissions stop.
TEST_F(CliUnpackTest, AReadOnlyFolderTakesItsEntriesAfterADamagedOne) {
  std::string asUser;
  std::string command = Quote(VELAZIP_TEST_CLI);
  if (RunningAsRoot()) {
    if (velazip::testing::Run("command -v setpriv >/dev/null").exitCode != 0)
      GTEST_SKIP() << "no setpriv to drop root's powers";
    asUser = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
    fs::permissions(scratch_.path(), fs::perms::all);
    // The build tree may lie where that user cannot go (below /root, say):
    // the command and its library are run from a copy in the scratch folder.
    const fs::path bin = at("bin");
    fs::create_directories(bin);
    fs::copy_file(VELAZIP_TEST_CLI, bin / "velazip");
    fs::copy_file(VELAZIP_TEST_LIBRARY, bin / "libvelazip.so.1");
    command = "env LD_LIBRARY_PATH=" + Quote(bin);
    // So are the sanitizers' suppression files that their options name.
    for (const char* variable : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
      const char* value = std::getenv(variable);
      if (value == nullptr) continue;
      std::string options = value;
      const size_t key = options.find("suppressions=");
      if (key != std::string::npos) {
        const size_t start = key + std::string_view("suppressions=").size();
        const size_t end = std::min(options.find(':', start), options.size());
        const fs::path copy = bin / (std::string(variable) + ".supp");
        fs::copy_file(options.substr(start, end - start), copy);
        options.replace(start, end - start, copy.string());
      }
      command += " " + std::string(variable) + "=" + Quote(options);
    }
    fs::permissions(bin, fs::perms::all);
    command += " " + Quote(bin / "velazip");
  }
  WriteFile(docs() / "ro" / "a.txt", ReadFile(docs() / "f1.txt"));
  WriteFile(docs() / "ro" / "b.txt", ReadFile(docs() / "f2.txt"));
  WriteFile(docs() / "ro" / "c.txt", ReadFile(docs() / "f3.txt"));
  fs::permissions(docs() / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  std::string bytes = Pack(kModes[1]);
  // The first file entry inside the folder, with files after it there.
  for (const HeaderOffsets& headers : FindHeaders(bytes)) {
    const std::string name = StoredName(bytes, headers);
    if (name.starts_with("ro/") && name != "ro/") {
      DamageData(bytes, name);
      break;
    }
  }
  WriteFile(at("bad.vz"), bytes);
  fs::permissions(at("bad.vz"), fs::perms::all);

  const CommandResult result = velazip::testing::Run("cd " + Quote(scratch_.path()) + " && exec " + asUser + command +
                                                     " unpack bad.vz out 2>&1");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(Occurrences(result.output, "velazip: cannot unpack "), 1u) << result.output;
  EXPECT_TRUE(Has(result, "velazip: 1 of ")) << result.output;
  EXPECT_EQ(FilesOf(SnapshotTree(at("out/ro"))).size(), 2u);  // the damaged entry leaves nothing
  EXPECT_EQ(PermissionsOf(at("out/ro")), 0555u);
  fs::permissions(docs() / "ro", fs::perms::owner_all);
  fs::permissions(at("out/ro"), fs::perms::owner_all);
}

// Each message that reports a failed system call carries the system's reason.
TEST_F(CliUnpackTest, MessagesCarryTheSystemsReason) {
  Pack(kModes[0]);
  WriteFile(at("junk.zip"), "this is not a zip archive\n");
  WriteFile(at("a-file"), "");
  const bool unopenable = MakeUnreadableFile(at("locked.zip"));
  struct Case {
    std::string arguments;
    std::string message;
  };
  std::vector<Case> cases = {
      {"unpack junk.zip out", "cannot unpack junk.zip: it is not a zip archive, or its end records are damaged"},
      {"list junk.zip", "cannot list junk.zip: it is not a zip archive, or its end records are damaged"},
      {"test junk.zip", "cannot test junk.zip: it is not a zip archive, or its end records are damaged"},
      {"unpack docs.zip a-file/out",
       "cannot create the folder " + (at("a-file") / "out").string() + ": Not a directory"},
  };
  if (unopenable) {
    for (const char* command : {"unpack locked.zip out", "list locked.zip", "test locked.zip"}) {
      cases.push_back({command, "cannot open the archive locked.zip: Permission denied"});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const CommandResult result = velazip(c.arguments);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, "velazip: " + c.message + "\n");
    EXPECT_FALSE(fs::exists(at("out")));
  }
}

// The folders below the destination, the plain archive's folder name taken
// off (and that folder itself left out).
std::vector<std::string> FoldersBelow(const fs::path& destination, const std::string& prefix) {
  std::vector<std::string> folders;
  if (!fs::exists(destination)) return folders;
  for (const auto& item : fs::recursive_directory_iterator(destination)) {
    if (!item.is_directory()) continue;
    const std::string name = fs::relative(item.path(), destination).string() + "/";
    if (name != prefix) folders.push_back(name.substr(prefix.size(), name.size() - prefix.size() - 1));
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

// --only keeps the entries matching any of its patterns, read as --exclude
// reads its own, in both modes, and only their folders; a pattern that
// matches nothing fails and makes no folder.
TEST_F(CliUnpackTest, OnlyUnpacksTheMatchingEntries) {
  struct Case {
    std::string options;
    std::vector<std::string> files;
    std::vector<std::string> folders;
  };
  const std::vector<Case> cases = {
      {"--only f2.txt", {"f2.txt"}, {}},
      {"--only 'f[13].txt' --only sub", {"f1.txt", "f3.txt", "sub/z.txt"}, {"sub"}},
      {"--only '*.txt' --exclude 'f[2-8].txt'", {"f1.txt", "sub/z.txt"}, {"sub"}},
      {"--only sub/", {"sub/z.txt"}, {"sub"}},
      {"--only /z.txt", {}, {}},
  };
  for (const Mode& mode : kModes) {
    Pack(mode);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mode.option) + " " + c.options);
      fs::remove_all(at("out"));
      const CommandResult result = velazip(std::string("unpack ") + mode.archive + " out " + c.options);
      Tree expected;
      for (const std::string& name : c.files) expected.emplace_back(name, ReadFile(docs() / name));
      EXPECT_EQ(Unpacked(mode, "out"), expected);
      EXPECT_EQ(FoldersBelow(at("out"), mode.prefix), c.folders);
      if (c.files.empty()) {
        EXPECT_TRUE(fs::is_empty(at("out")));
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.output, "velazip: no entry of " + std::string(mode.archive) + " matches --only /z.txt\n");
      } else {
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(result.output, "");
      }
    }
  }
}

// Without DESTINATION, an archive velazip packed unpacks into the folder
// named after it in both modes, as the help says (docs.zip -> docs/f1.txt);
// a plain archive whose entries do not all lie in that folder still goes
// into a folder of its own.
TEST_F(CliUnpackTest, WithoutDestinationTheArchiveRecreatesItsFolder) {
  const Tree files = FilesOf(SnapshotTree(docs()));
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.option);
    Pack(mode);
    fs::create_directories(at("elsewhere"));
    fs::rename(at(mode.archive), at("elsewhere") / mode.archive);
    WriteFile(at("elsewhere/docs/f1.txt"), "mine\n");
    const CommandResult kept = velazip(std::string("unpack --keep elsewhere/") + mode.archive);
    EXPECT_EQ(kept.exitCode, 0) << kept.output;
    Tree expected = files;
    expected.front().second = "mine\n";
    EXPECT_EQ(FilesOf(SnapshotTree(at("elsewhere/docs"))), expected);
    fs::remove_all(at("elsewhere"));
  }
  struct Case {
    std::vector<std::string> names;
    std::string lands;  // where the first entry lands, below the scratch folder
  };
  const std::vector<Case> cases = {
      {{"docs/a.txt", "other/b.txt"}, "docs/docs/a.txt"},
      {{"docs/a.txt", "b.txt"}, "docs/docs/a.txt"},
      {{"docs/a.txt", "docs/../b.txt"}, "docs/docs/a.txt"},
      {{"docs", "b.txt"}, "docs/docs"},
      {{"docs/", "docs/a.txt"}, "docs/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.back());
    std::vector<BuiltEntry> entries;
    for (const std::string& name : c.names) entries.emplace_back(name, name.back() == '/' ? "" : "x\n", 0);
    ASSERT_TRUE(BuildArchive(at("built.zip"), entries));
    fs::rename(at("built.zip"), at("docs.zip"));
    fs::remove_all(docs());
    const CommandResult result = velazip("unpack --plain docs.zip");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(fs::exists(at(c.lands))) << c.lands;
    EXPECT_FALSE(fs::exists(at("a.txt")));
    EXPECT_FALSE(fs::exists(at("b.txt")));
  }
}

}  // namespace
}  // namespace velazip::testing

namespace velazip::testing {
namespace {

// Every file below the destination is whole: the source's file of its name.
void ExpectOnlyWholeFiles(const fs::path& destination, const std::string& prefix, const fs::path& source) {
  for (const auto& [name, content] : FilesOf(SnapshotTree(destination))) {
    EXPECT_EQ(content, ReadFile(source / name.substr(prefix.size()))) << name;
  }
}

// A disk that cannot take the archive stops the unpack at the first file
// that does not fit, with one line and the count of what was not unpacked;
// every file left is whole, so that once there is room --keep unpacks what
// is missing and nothing else.
TEST_F(CliUnpackTest, AFullDiskStopsAtOnceAndKeepThenUnpacksWhatIsMissing) {
  if (!RunningAsRoot()) GTEST_SKIP() << "mounting a small file system takes root";
  for (uint32_t i = 0; i < 40; ++i) WriteFile(docs() / "big" / ("r" + std::to_string(i)), RandomBytes(30000, i));
  const fs::path disk = at("disk");
  fs::create_directories(disk);
  const auto resize = [&](const char* size) {
    return velazip::testing::Run("mount -o remount,size=" + std::string(size) + " " + Quote(disk)).exitCode == 0;
  };
  if (velazip::testing::Run("mount -t tmpfs -o size=512k tmpfs " + Quote(disk) + " 2>/dev/null").exitCode != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  struct Unmount {
    fs::path disk;
    ~Unmount() { velazip::testing::Run("umount " + Quote(disk)); }
  } unmount{disk};
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.option);
    Pack(mode);
    const CommandResult full = velazip(std::string("unpack ") + mode.archive + " disk/out");
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_EQ(Occurrences(full.output, "\n"), 2u) << full.output;
    EXPECT_EQ(Occurrences(full.output, "velazip: cannot write into the folder "), 1u) << full.output;
    EXPECT_TRUE(Has(full, ", so unpacking stops: Error 28 No space left on device\n")) << full.output;
    EXPECT_TRUE(Has(full, " entries could not be unpacked\n")) << full.output;
    ExpectOnlyWholeFiles(disk / "out", mode.prefix, docs());

    ASSERT_TRUE(resize("16m"));
    const CommandResult kept = velazip(std::string("unpack -k ") + mode.archive + " disk/out");
    EXPECT_EQ(kept.exitCode, 0) << kept.output;
    EXPECT_EQ(FilesOf(SnapshotTree(disk / "out" / mode.prefix)), FilesOf(SnapshotTree(docs())));
    fs::remove_all(disk / "out");
    ASSERT_TRUE(resize("512k"));
  }
}

// A file size limit below an entry's size is said as what it is, in one
// line, rather than killing the process: the command runs with SIGXFSZ
// ignored, as it inherits it here.
TEST_F(CliUnpackTest, AFileSizeLimitIsReportedAndLeavesOnlyWholeFiles) {
  WriteFile(docs() / "big" / "r", RandomBytes(30000, 5));
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.option);
    Pack(mode);
    fs::remove_all(at("out"));
    const CommandResult limited =
        velazip::testing::Run("cd " + Quote(scratch_.path()) + " && exec sh -c 'trap \"\" XFSZ; ulimit -f 20; exec " +
                              Quote(VELAZIP_TEST_CLI) + " unpack " + mode.archive + " out' 2>&1");
    EXPECT_EQ(limited.exitCode, 1) << limited.output;
    EXPECT_EQ(Occurrences(limited.output, "velazip: cannot write into the folder "), 1u) << limited.output;
    EXPECT_TRUE(Has(limited, ", so unpacking stops: Error 27 File too large\n")) << limited.output;
    ExpectOnlyWholeFiles(at("out"), mode.prefix, docs());
  }
}

}  // namespace
}  // namespace velazip::testing
