// Unpacking with the work run ahead on other threads (plain entries inflated
// ahead, packed ones decoded ahead, large packed ones decoded on a thread of
// their own while they are written) shows the host exactly what unpacking
// everything in turn does: the same files, reports, log lines and result, at
// any worker count, for whole archives, damaged ones and a host that stops in
// the middle of an entry.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "extract/unzip_handler.h"
#include "extract/vela_unzip_handler.h"
#include "support/archive_builder.h"
#include "support/archive_contents.h"
#include "support/test_support.h"
#include "util/work_ahead_pool.h"

namespace velazip::testing {
namespace {

int32_t Unpack(int32_t mode, const fs::path& archive, const fs::path& destination, bool ahead,
               ProgressRecorder& progress) {
  const std::u16string folder = U16(destination);
  const TestSettings settings;
  if (mode == kPlain) {
    UnzipHandler handler(settings);
    handler.SetDecodeAhead(ahead);
    handler.InstallCallback(&ProgressRecorder::Callback, progress.context());
    return handler.DecompressFile(U16(archive), &folder) ? 0 : 1;
  }
  Vela::VelaUnzipHandler handler(settings);
  handler.SetDecodeAhead(ahead);
  handler.InstallCallback(&ProgressRecorder::Callback, progress.context());
  return handler.DecompressFile(U16(archive), &folder) ? 0 : 1;
}

// Compressible text that is not one repeated block.
std::string Lines(size_t size, uint32_t seed) {
  std::string text;
  for (uint32_t i = 0; text.size() < size; ++i) {
    text += "line " + std::to_string(i * 7919u % 100003u + seed) + " of the file, " + std::to_string(i % 97) + "\n";
  }
  text.resize(size);
  return text;
}

// Small entries of none, one and several blocks around one entry beyond
// what is held in memory (plain: half the 16 MiB budget the test sets;
// packed: 4 MiB), in archive order:
// a00..a11, m.txt (the one the damage rows break), n_big.txt, z00..z11
// (the walk's order, not the names', is the archive's).
void MakeTree(const fs::path& root, int32_t mode) {
  for (int i = 0; i < 12; ++i) {
    const std::string number = (i < 10 ? "0" : "") + std::to_string(i);
    const size_t size = i % 4 == 0 ? 0 : i % 4 == 1 ? 100 : i % 4 == 2 ? 70000 : 200000;
    WriteFile(root / ("a" + number + ".txt"), Lines(size, static_cast<uint32_t>(i)));
    WriteFile(root / ("z" + number + ".bin"), RandomBytes(size, static_cast<uint32_t>(i)));
  }
  WriteFile(root / "m.txt", Lines(300000, 77));
  // Long repeats, quick to pack and to unpack, with enough random bytes in
  // between to fill several stored blocks.
  std::string big;
  const std::string block = Lines(40000, 99);
  const size_t bigSize = mode == kPlain ? (16u << 20) + 5000 : (4u << 20) + 5000;
  for (uint32_t seed = 0; big.size() < bigSize; ++seed) big += block + RandomBytes(2000, seed);
  big.resize(bigSize);
  WriteFile(root / "n_big.txt", big);
}

enum class Damage { None, BadCrc, BrokenStream, BrokenBigStream };

// Breaks the archive's entry whose name ends with suffix.
void Break(const fs::path& archive, const std::string& suffix, Damage damage) {
  std::string bytes = ReadFile(archive);
  const auto entries = ReadArchive(archive);
  const auto headers = FindHeaders(bytes);
  ASSERT_EQ(entries.size(), headers.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].info.name.ends_with(suffix)) continue;
    if (damage == Damage::BadCrc) {
      PatchCrc(bytes, headers[i], entries[i].info.crc32 ^ 0x5A5A5A5Au);
    } else {
      // Bytes in the second half of the stored data, which the reading
      // meets after some of the output is out.
      const size_t data = DataOffset(bytes, headers[i]);
      const size_t at = data + static_cast<size_t>(entries[i].info.compressedSize) * 3 / 4;
      for (size_t k = 0; k < 64; ++k) bytes[at + k] = static_cast<char>(0xA5 ^ k);
    }
    WriteFile(archive, bytes);
    return;
  }
  FAIL() << "no entry " << suffix;
}

// What the host saw of an unpacking: its result, every report, every log
// line, and the tree it left.
std::string Transcript(int32_t result, const ProgressRecorder& progress, const LogRecorder& log, const fs::path& out) {
  std::string text = "result " + std::to_string(result) + "\n";
  for (const auto& r : progress.reports()) {
    text += std::to_string(r.phase) + ":" + std::to_string(r.byteCount) + " " + r.path + "\n";
  }
  for (const auto& m : log.messages()) text += std::to_string(m.level) + " " + m.text + "\n";
  for (const auto& [name, content] : SnapshotTree(out)) {
    text +=
        name + " " + std::to_string(content.size()) + " " + std::to_string(std::hash<std::string>{}(content)) + "\n";
  }
  return text;
}

struct Row {
  const char* name;
  Damage damage;
  const char* entry;   // the entry broken or stopped in, by the end of its name
  size_t stopAtBlock;  // the host answers 1 to this phase 2 report of the entry (from 1); 0: never
  int32_t atStart;     // the host's answer to the entry's phase 1 report
};

const Row kRows[] = {
    {"whole", Damage::None, "", 0, 0},
    {"bad CRC-32 of a small entry", Damage::BadCrc, "m.txt", 0, 0},
    {"broken stream of a small entry", Damage::BrokenStream, "m.txt", 0, 0},
    {"broken stream of the large entry", Damage::BrokenBigStream, "n_big.txt", 0, 0},
    {"stopped in a small entry of several blocks", Damage::None, "z03.bin", 2, 0},
    {"stopped in the large entry", Damage::None, "n_big.txt", 2, 0},
    {"a small entry skipped at its start", Damage::None, "a05.txt", 0, 2},
    {"stopped at a small entry's start", Damage::None, "a05.txt", 0, 1},
};

// Files written ahead wait under temporary names: none may be left.
std::string TemporariesIn(const fs::path& root) {
  std::string found;
  if (!fs::exists(root)) return found;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.path().filename().string().starts_with(".velazip-partial-")) found += item.path().string() + " ";
  }
  return found;
}

TEST(UnpackAhead, EveryWorkerCountShowsWhatUnpackingInTurnShows) {
  for (const int32_t mode : {kPlain, kPacked}) {
    ScratchFolder scratch;
    MakeTree(scratch / "tree", mode);
    // Plain archives are written beside their folder, whatever path is given.
    const fs::path whole = scratch / "tree.zip";
    ASSERT_EQ(Compress(scratch / "tree", whole, mode), 0);
    // A budget that keeps the large plain entry out of memory, so that it
    // streams on a thread of its own.
    const ScopedEnvironmentVariable budget("VELAZIP_MEMORY_MIB", std::string("16"));
    for (const Row& row : kRows) {
      const fs::path archive = scratch / "a.zip";
      fs::copy_file(whole, archive, fs::copy_options::overwrite_existing);
      if (row.damage != Damage::None) Break(archive, row.entry, row.damage);

      // In turn on the caller's thread first, then ahead on one worker, two
      // and the machine's default.
      struct Config {
        bool ahead;
        unsigned workers;
      };
      std::string inTurn;
      for (const Config config : {Config{false, 1}, Config{true, 1}, Config{true, 2}, Config{true, 0}}) {
        SCOPED_TRACE(std::string(mode == kPlain ? "plain, " : "packed, ") + row.name +
                     (config.ahead ? ", ahead on " : ", in turn") +
                     (config.ahead ? std::to_string(config.workers) + " worker(s)" : ""));
        const ScopedWorkerCount workers(config.workers);
        const fs::path out = scratch / "out";
        fs::remove_all(out);
        bool inEntry = false;
        size_t blocks = 0;
        ProgressRecorder progress([&](const Report& r, size_t) {
          if (r.phase == 1 && row.atStart != 0 && r.path.ends_with(row.entry)) return row.atStart;
          if (r.phase != 2) inEntry = r.path.ends_with(row.entry) && row.stopAtBlock != 0;
          return inEntry && r.phase == 2 && ++blocks == row.stopAtBlock ? 1 : 0;
        });
        const LogRecorder log;
        const int32_t result = Unpack(mode, archive, out, config.ahead, progress);
        const std::string transcript = Transcript(result, progress, log, out);
        if (!config.ahead) {
          inTurn = transcript;
          // The rows test what they mean to: damage and stops fail the unpacking.
          EXPECT_EQ(result, row.damage == Damage::None && row.stopAtBlock == 0 && row.atStart != 1 ? 0 : 1)
              << transcript;
          if (row.stopAtBlock != 0) {
            EXPECT_EQ(blocks, row.stopAtBlock);
          }
          continue;
        }
        EXPECT_EQ(transcript, inTurn);
        EXPECT_EQ(TemporariesIn(out), "");
      }
    }
  }
}

// A process killed outright, while files are written ahead and while a large
// one is written in turn, leaves every file under its real name whole: what
// is not whole waits under a temporary name.
TEST(UnpackAhead, AKilledUnpackingLeavesNoPartFileUnderARealName) {
  for (const int32_t mode : {kPlain, kPacked}) {
    ScratchFolder scratch;
    MakeTree(scratch / "tree", mode);
    const fs::path archive = scratch / "tree.zip";
    ASSERT_EQ(Compress(scratch / "tree", archive, mode), 0);
    const auto source = SnapshotTree(scratch / "tree");
    for (const char* entry : {"z03.bin", "n_big.txt"}) {
      SCOPED_TRACE(std::string(mode == kPlain ? "plain, " : "packed, ") + "killed in " + entry);
      const fs::path out = scratch / "out";
      fs::remove_all(out);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // Phase 2 reports name no entry: the entry is the last one begun.
        bool inEntry = false;
        size_t blocks = 0;
        ProgressRecorder progress([&](const Report& r, size_t) {
          if (r.phase == 1) inEntry = r.path.ends_with(entry);
          if (r.phase == 2 && inEntry && ++blocks == 2) ::raise(SIGKILL);
          return 0;
        });
        Unpack(mode, archive, out, true, progress);
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      std::map<std::string, std::string> whole;
      for (const auto& [name, content] : source) whole[name] = content;
      size_t files = 0;
      for (const auto& [name, content] : SnapshotTree(out)) {
        if (name.ends_with("/") || name.find(".velazip-partial-") != std::string::npos) continue;
        // A plain archive's entries lie in the folder "tree".
        const std::string relative = mode == kPlain ? name.substr(name.find('/') + 1) : name;
        ASSERT_TRUE(whole.contains(relative)) << name;
        EXPECT_EQ(content, whole[relative]) << name;
        ++files;
      }
      EXPECT_GT(files, 0u);
      fs::remove_all(out);
    }
  }
}

// Files written ahead take names that are already taken as files written in
// turn do: an older file is replaced, a link is replaced and not followed, a
// folder refuses the file with its line; the result, reports and tree are the
// same at any worker count.
TEST(UnpackAhead, FilesWrittenAheadReplaceWhatStandsAtTheirNames) {
  for (const int32_t mode : {kPlain, kPacked}) {
    ScratchFolder scratch;
    MakeTree(scratch / "tree", mode);
    const fs::path archive = scratch / "tree.zip";
    ASSERT_EQ(Compress(scratch / "tree", archive, mode), 0);
    WriteFile(scratch / "outside.txt", "not to be written");
    std::string inTurn;
    for (const unsigned workers : {0u, 1u, 2u, 0u}) {
      const bool ahead = !inTurn.empty();
      SCOPED_TRACE(std::string(mode == kPlain ? "plain, " : "packed, ") +
                   (ahead ? "ahead on " + std::to_string(workers) + " worker(s)" : "in turn"));
      const ScopedWorkerCount count(workers);
      const fs::path out = scratch / "out";
      fs::remove_all(out);
      const fs::path files = mode == kPlain ? out / "tree" : out;
      fs::create_directories(files / "a05.txt");
      for (const char* name : {"a02.txt", "a03.txt", "z01.bin", "z02.bin"}) WriteFile(files / name, "older");
      fs::create_symlink(scratch / "outside.txt", files / "a01.txt");
      ProgressRecorder progress([](const Report&, size_t) { return 0; });
      const LogRecorder log;
      const int32_t result = Unpack(mode, archive, out, ahead, progress);
      const std::string transcript = Transcript(result, progress, log, out);
      EXPECT_EQ(result, 1) << transcript;  // the folder at a05.txt
      EXPECT_EQ(ReadFile(scratch / "outside.txt"), "not to be written");
      EXPECT_FALSE(fs::is_symlink(files / "a01.txt"));
      EXPECT_EQ(ReadFile(files / "a02.txt"), ReadFile(scratch / "tree" / "a02.txt"));
      if (!ahead) {
        inTurn = transcript;
        continue;
      }
      EXPECT_EQ(transcript, inTurn);
      EXPECT_EQ(TemporariesIn(out), "");
    }
  }
}

}  // namespace
}  // namespace velazip::testing
