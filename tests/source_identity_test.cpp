// A source is read from the one descriptor opened for it, and its version
// (device, inode, size, modification and change times) is compared after
// the reads and again after the host's first answer: a new version moved
// over the path, or the file rewritten in place, between two pieces is told
// and the entry keeps the consistent pieces read before; a file the host
// rewrites while it is asked about it is read again; packed encodings
// leave no named file in the temporary folder where unnamed ones can be had,
// and are the same whether encoded ahead or in the file's turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "codec/lzma2_segment.h"
#include "platform/file.h"
#include "support/archive_contents.h"
#include "support/test_support.h"
#include "writer/source_encoding.h"
#include "writer/zip_handler.h"

namespace velazip::testing {
namespace {

// A numbered line every 4 KiB and runs of one letter between: cheap to
// make, and quick to deflate and to encode.
std::string NumberedLines(size_t size, const std::string& tag) {
  std::string content;
  content.reserve(size + 4096);
  for (uint64_t n = 0; content.size() < size; ++n) {
    content += tag + " line " + std::to_string(n) + "\n";
    content.append(4000, static_cast<char>('a' + n % 26));
  }
  content.resize(size);
  return content;
}

// Gives the file a modification time well before now, so that any rewrite
// of it shows a new one, however coarse the file system's clock.
void MakeOld(const fs::path& path) { fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(24)); }

void RewriteInPlace(const fs::path& path, const std::string& content) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::vector<std::string> ErrorTexts(const LogRecorder& log) {
  std::vector<std::string> texts;
  for (const LoggedMessage& message : log.AtLevel(50)) texts.push_back(message.text);
  return texts;
}

std::string ChangedLine(const fs::path& source) {
  return "Cannot add '" + source.string() + "' whole: it changed while it was being read";
}

// What the archive holds for the file, unpacked by the library itself.
std::string Unpacked(const fs::path& archive, int32_t mode, const std::string& relativeToFolder) {
  const ScratchFolder out;
  EXPECT_EQ(Decompress(archive, out.path(), mode), 0);
  return ReadFile(mode == kPacked ? out / relativeToFolder : out / "in" / relativeToFolder);
}

// Called by the test's calls for every piece of a source a job has read.
using PieceHook = void (*)(const std::u16string& path, uint64_t index);
PieceHook g_pieceHook = nullptr;  // set while no call runs

class ScopedPieceHook {
 public:
  explicit ScopedPieceHook(PieceHook hook) : saved_(CurrentTestSeams().probes.pieceRead) {
    g_pieceHook = hook;
    CurrentTestSeams().probes.pieceRead = [](void*, const std::u16string& path, uint64_t index) {
      g_pieceHook(path, index);
    };
  }
  ~ScopedPieceHook() {
    CurrentTestSeams().probes.pieceRead = saved_;
    g_pieceHook = nullptr;
  }
  ScopedPieceHook(const ScopedPieceHook&) = delete;
  ScopedPieceHook& operator=(const ScopedPieceHook&) = delete;

 private:
  decltype(CallProbes::pieceRead) saved_;
};

// ------------------------------------------------ versions and positioned reads

TEST(SourceIdentity, AVersionTellsARewriteAndANewFileApart) {
  const ScratchFolder scratch;
  const fs::path path = scratch / "f";
  const auto renameNewVersionOver = [&] {
    WriteFile(scratch / "new", "abc");
    fs::rename(scratch / "new", path);
  };
  const struct {
    const char* name;
    std::function<void()> change;
    bool pathSees;                       // the path's version is not the one opened
    std::optional<bool> descriptorSees;  // the open file's is not (none: either, as the file system has it)
  } rows[] = {
      {"rewritten in place, same size", [&] { RewriteInPlace(path, "XYZ"); }, true, true},
      {"new version renamed over", renameNewVersionOver, true, std::nullopt},
      {"nothing", [] {}, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFile(path, "abc");
    MakeOld(path);
    const platform::File file =
        platform::File::Open(U16(path), platform::FileAccess::Read, platform::FileCreation::OpenExisting);
    ASSERT_TRUE(file.IsOpen());
    const auto opened = platform::VersionOf(file);
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(platform::VersionAt(U16(path)) == opened);
    row.change();
    EXPECT_EQ(platform::VersionAt(U16(path)) != opened, row.pathSees);
    if (row.descriptorSees) {
      EXPECT_EQ(platform::VersionOf(file) != opened, *row.descriptorSees);
    }
    // Positioned reads leave the file's position alone.
    char byte = 0;
    EXPECT_EQ(file.ReadAt(1, &byte, 1), 1);
    EXPECT_EQ(file.Tell(), 0);
  }
}

// ------------------------------------------------ replaced between two pieces

enum class Replacement { RenameNewVersionOver, RewriteInPlace };

// Set before a pack and only read while it runs, on the jobs' threads.
fs::path g_source;
fs::path g_newVersion;  // beside the packed folder, for the rename
std::string g_newContent;
Replacement g_replacement = Replacement::RenameNewVersionOver;
std::atomic<bool> g_replaced{false};

// Replaces the source once its first piece has been read and looked at.
void ReplaceAfterFirstPiece(const std::u16string& path, uint64_t index) {
  if (index != 0 || path != U16(g_source) || g_replaced.exchange(true)) return;
  if (g_replacement == Replacement::RenameNewVersionOver) {
    fs::rename(g_newVersion, g_source);
  } else {
    RewriteInPlace(g_source, g_newContent);
  }
}

TEST(SourceIdentity, ReplacedBetweenTwoPiecesIsToldAndKeepsThePiecesReadBefore) {
  const struct {
    const char* name;
    int32_t mode;
    uint64_t pieceSize;
    Replacement replacement;
  } rows[] = {
      {"plain, new version renamed over", kPlain, ZipHandler::kPartSize, Replacement::RenameNewVersionOver},
      {"plain, rewritten in place", kPlain, ZipHandler::kPartSize, Replacement::RewriteInPlace},
      // Files of two and a bit of the smallest segment are cut into those.
      {"packed, new version renamed over", kPacked, codec::kSmallestSegment, Replacement::RenameNewVersionOver},
      {"packed, rewritten in place", kPacked, codec::kSmallestSegment, Replacement::RewriteInPlace},
  };
  // Read in its turn, after the host's answer: a file read ahead of it that
  // changes before it is read again instead (the next test).
  const ScopedLargestFileAhead inTurn(1);
  const ScopedPieceHook hook(&ReplaceAfterFirstPiece);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const ScratchFolder scratch;
    const fs::path source = scratch / "in" / "big";
    // Three pieces; the new version differs only after the first, so that
    // the bytes every later piece reads before it agree in both versions.
    const std::string old = NumberedLines(2 * row.pieceSize + 5000, "old");
    std::string changed = old;
    changed[row.pieceSize + 100] ^= 0x20;
    changed[2 * row.pieceSize + 100] ^= 0x20;
    WriteFile(source, old);
    MakeOld(source);
    WriteFile(scratch / "new", changed);
    g_source = source;
    g_newVersion = scratch / "new";
    g_newContent = changed;
    g_replacement = row.replacement;
    g_replaced = false;

    const fs::path archive = row.mode == kPacked ? scratch / "a.vz" : scratch / "in.zip";
    const LogRecorder log;
    EXPECT_EQ(Compress(scratch / "in", archive, row.mode), 1);
    EXPECT_TRUE(g_replaced);
    EXPECT_EQ(ErrorTexts(log), std::vector<std::string>{ChangedLine(source)});
    // The entry decodes and matches its CRC-32; it holds the old version's
    // first pieces, at least the one read before the replacement, and no
    // byte of the new one.
    const std::string held = Unpacked(archive, row.mode, "big");
    EXPECT_GE(held.size(), row.pieceSize);
    EXPECT_TRUE(held.size() % row.pieceSize == 0 || held.size() == old.size()) << held.size();
    EXPECT_TRUE(held == old.substr(0, held.size())) << "the entry is not the old version's first bytes";
  }
}

// ------------------------------------------------ rewritten at the first report

std::atomic<int> g_piecesRead{0};

void CountPiecesRead(const std::u16string& path, uint64_t) {
  if (path == U16(g_source)) ++g_piecesRead;
}

TEST(SourceIdentity, FileRewrittenDuringItsFirstReportIsReadAgain) {
  const struct {
    const char* name;
    int32_t mode;
    unsigned workers;
  } rows[] = {
      {"plain, one worker", kPlain, 1},
      {"plain, several workers", kPlain, 4},
      {"packed, one worker", kPacked, 1},
      {"packed, several workers", kPacked, 4},
  };
  const ScopedPieceHook hook(&CountPiecesRead);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const ScopedWorkerCount workers(row.workers);
    const ScratchFolder scratch;
    const fs::path source = scratch / "in" / "f";
    // Plain: three parts, read ahead; packed: one file encoded whole ahead.
    const size_t size = 2 * ZipHandler::kPartSize + 1000;
    const std::string fresh = NumberedLines(size, "new");
    WriteFile(source, NumberedLines(size, "old"));
    MakeOld(source);
    WriteFile(scratch / "in" / "g", "beside it\n");
    g_source = source;
    g_piecesRead = 0;

    bool rewritten = false;
    ProgressRecorder progress([&](const Report& r, size_t) {
      if (r.phase == 1 && r.path == source.string() && !rewritten) {
        // The work ran ahead of this report: wait until it has read the
        // file, then rewrite it in place, as a host may.
        WaitUntil([] { return g_piecesRead != 0; }, "the first piece read");
        RewriteInPlace(source, fresh);
        rewritten = true;
      }
      return 0;
    });
    const fs::path archive = row.mode == kPacked ? scratch / "a.vz" : scratch / "in.zip";
    const LogRecorder log;
    EXPECT_EQ(Compress(scratch / "in", archive, row.mode, &progress), 0);
    EXPECT_TRUE(rewritten);
    EXPECT_TRUE(ErrorTexts(log).empty());
    EXPECT_TRUE(Unpacked(archive, row.mode, "f") == fresh) << "the archive holds the bytes read ahead";
  }
}

// ------------------------------------------------ temporary encodings

fs::path g_temporaryFolder;

// Refuses unnamed files in the temporary folder, as a file system without them does.
bool RefuseUnnamedFiles(const std::u16string& path, platform::FileAccess, int* errorCode) {
  if (path != U16(g_temporaryFolder.string() + "/")) return false;
  *errorCode = EOPNOTSUPP;
  return true;
}

TEST(SourceIdentity, PackedEncodingsHaveNoNameWhereTheFileSystemAllows) {
  const ScratchFolder scratch;
  const fs::path in = scratch / "in";
  for (int i = 0; i < 4; ++i) WriteFile(in / ("f" + std::to_string(i)), NumberedLines(300000, std::to_string(i)));
  g_temporaryFolder = scratch / "tmp";
  fs::create_directories(g_temporaryFolder);
  const ScopedEnvironmentVariable temporaryFolder("TMPDIR", g_temporaryFolder.string());
  const bool unnamedFilesHere = platform::File::Open(U16(g_temporaryFolder), platform::FileAccess::ReadWrite,
                                                     platform::FileCreation::UnnamedTemporary)
                                    .IsOpen();

  const struct {
    const char* name;
    bool refused;  // unnamed files refused
  } rows[] = {
      {"unnamed files", false},
      {"named files where unnamed ones are refused", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.refused && !unnamedFilesHere) continue;  // nothing to show on this file system
    size_t mostSeen = 0;
    ProgressRecorder progress([&](const Report& r, size_t) {
      if (r.phase == 2) {
        const auto listed = std::distance(fs::directory_iterator(g_temporaryFolder), fs::directory_iterator());
        mostSeen = std::max(mostSeen, static_cast<size_t>(listed));
      }
      // A file left out after it was encoded ahead leaves nothing behind.
      return r.phase == 1 && fs::path(r.path).filename() == "f3" ? 2 : 0;
    });
    const int32_t result = [&] {
      const FaultHookGuard refusals(row.refused ? &RefuseUnnamedFiles : nullptr);
      return Compress(in, scratch / "a.vz", kPacked, &progress);
    }();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Names(ReadArchive(scratch / "a.vz")), (std::vector<std::string>{"f0", "f1", "f2"}));
    // While an encoding is copied into its entry, a named one is there to see.
    EXPECT_EQ(mostSeen > 0, row.refused) << mostSeen << " names seen at once";
    EXPECT_TRUE(fs::is_empty(g_temporaryFolder));
  }
}

// ------------------------------------------------ ahead or in turn

// A packed file of several segments gives the same archive whether its
// segments were encoded ahead of its turn or submitted as the writer took
// them, after the host's answer.
TEST(SourceIdentity, PackedSegmentsEncodedInTurnGiveTheArchiveEncodedAhead) {
  const ScratchFolder scratch;
  WriteFile(scratch / "in" / "big", NumberedLines(2 * codec::kSegmentSize + 5000, "big"));
  WriteFile(scratch / "in" / "small", "small");
  EXPECT_EQ(Compress(scratch / "in", scratch / "ahead.vz", kPacked), 0);
  {
    const ScopedLargestFileAhead inTurn(1);
    EXPECT_EQ(Compress(scratch / "in", scratch / "in-turn.vz", kPacked), 0);
  }
  EXPECT_TRUE(ReadFile(scratch / "ahead.vz") == ReadFile(scratch / "in-turn.vz"));
}

}  // namespace
}  // namespace velazip::testing
