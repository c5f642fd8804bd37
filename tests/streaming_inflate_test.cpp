// An entry too large to be inflated whole streams on a thread of its own
// while it is written: memory stays the same whatever the entry's size.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>

#include "support/test_support.h"

namespace velazip::testing {
namespace {

constexpr uint64_t kEntrySize = uint64_t{160} << 20;  // beyond any whole-buffer bound
constexpr size_t kPeriod = 4096;                      // within deflate's window: the entry deflates to little
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizers reserve address space beyond any small limit
#else
constexpr bool kSanitized = false;
#endif

void PutLe(std::ofstream& out, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

struct DeflatedEntry {
  std::string stored;
  uint32_t crc = 0;
};

// kEntrySize bytes of a random block repeated, deflated piece by piece.
DeflatedEntry DeflateRepeatedBlock(const std::string& block) {
  DeflatedEntry entry;
  entry.crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(1 << 16, '\0');
  for (uint64_t at = 0; at < kEntrySize; at += block.size()) {
    entry.crc = static_cast<uint32_t>(crc32(entry.crc, reinterpret_cast<const Bytef*>(block.data()), kPeriod));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
    stream.avail_in = static_cast<uInt>(block.size());
    const int flush = at + block.size() == kEntrySize ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(out.data());
      stream.avail_out = static_cast<uInt>(out.size());
      deflate(&stream, flush);
      entry.stored.append(out.data(), out.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return entry;
}

// One deflated entry with its sizes in a Zip64 extra field of both headers.
void WriteZip64Archive(const fs::path& path, const std::string& name, const DeflatedEntry& entry) {
  std::ofstream out(path, std::ios::binary);
  const auto zip64Field = [&] {
    PutLe(out, 0x0001, 2);
    PutLe(out, 16, 2);
    PutLe(out, kEntrySize, 8);
    PutLe(out, entry.stored.size(), 8);
  };
  const auto commonFields = [&] {
    for (uint64_t v : {0, 8, 0, 0x5A21}) PutLe(out, v, 2);  // flags, method, time, date
    PutLe(out, entry.crc, 4);
    PutLe(out, 0xFFFFFFFF, 4);
    PutLe(out, 0xFFFFFFFF, 4);
    PutLe(out, name.size(), 2);
    PutLe(out, 20, 2);
  };
  PutLe(out, 0x04034b50, 4);
  PutLe(out, 45, 2);
  commonFields();
  out << name;
  zip64Field();
  out << entry.stored;
  const uint64_t central = static_cast<uint64_t>(out.tellp());
  PutLe(out, 0x02014b50, 4);
  PutLe(out, 45, 2);
  PutLe(out, 45, 2);
  commonFields();
  for (int v : {0, 0, 0}) PutLe(out, v, 2);  // comment, disk, internal attributes
  PutLe(out, 0x20, 4);
  PutLe(out, 0, 4);
  out << name;
  zip64Field();
  const uint64_t centralSize = static_cast<uint64_t>(out.tellp()) - central;
  PutLe(out, 0x06054b50, 4);
  for (int v : {0, 0, 1, 1}) PutLe(out, v, 2);
  PutLe(out, centralSize, 4);
  PutLe(out, central, 4);
  PutLe(out, 0, 2);
}

// The file's CRC-32 and size, read in pieces.
std::pair<uint32_t, uint64_t> CrcAndSize(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string piece(1 << 16, '\0');
  auto crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  uint64_t size = 0;
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
    crc =
        static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(in.gcount())));
    size += static_cast<uint64_t>(in.gcount());
  }
  return {crc, size};
}

// Under an address space of 64 MiB more than the process maps before the
// call, the entry comes out whole, in the same 64 KiB reports as any other,
// and a copy with one byte changed still ends in its line. Sanitized builds
// run it without the limit, for the threads' sake.
TEST(StreamingInflate, EntryBeyondEveryBufferUnpacksInBoundedMemory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScratchFolder scratch;
  const DeflatedEntry entry = DeflateRepeatedBlock(RandomBytes(kPeriod, 20));
  WriteZip64Archive(scratch / "large.zip", "large.bin", entry);
  DeflatedEntry damaged = entry;
  damaged.stored[damaged.stored.size() / 2] ^= 0x55;
  WriteZip64Archive(scratch / "damaged.zip", "large.bin", damaged);
  EXPECT_EXIT(RunAndExit([&] {
                const ScopedWorkerCount workers(2);
                if (!kSanitized && !LimitAddressSpace(size_t{64} << 20))
                  ADD_FAILURE() << "the address space could not be limited";
                ProgressRecorder progress;
                EXPECT_EQ(Decompress(scratch / "large.zip", scratch / "out", 0, &progress), 0);
                EXPECT_EQ(CrcAndSize(scratch / "out" / "large.bin"), std::make_pair(entry.crc, kEntrySize));
                size_t blocks = 0;
                for (const Report& report : progress.reports()) {
                  if (report.phase != 2) continue;
                  ++blocks;
                  EXPECT_EQ(report.byteCount, 65536u);
                }
                EXPECT_EQ(blocks, kEntrySize / 65536);

                LogRecorder log;
                EXPECT_EQ(Decompress(scratch / "damaged.zip", scratch / "damaged", 0), 1);
                const std::vector<LoggedMessage> lines = log.AtLevel(50);
                ASSERT_EQ(lines.size(), 1u);
                EXPECT_EQ(lines[0].text, "CRC-32 mismatch in entry: " + (scratch / "damaged" / "large.bin").string());
              }),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velazip::testing
