// The buffer in front of archive files: whatever mix of small and large
// reads, writes and seeks minizip makes, the file ends up exactly as if every
// call had gone straight to it, and a write that fails late still fails.
// The two entry readers: minizip's and the direct one answer the same faults
// with the same ZipStatus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "container/buffered_archive_stream.h"
#include "container/entry_data_reader.h"
#include "container/zip_directory.h"
#include "container/zip_reader.h"
#include "platform/file.h"
#include "support/archive_builder.h"
#include "support/test_support.h"

namespace velazip {
namespace {

using platform::File;
using platform::SeekOrigin;
using testing::FailEveryWrite;
using testing::ReadFile;
using testing::ScratchFolder;
using testing::U16;

// Drives the buffered stream and the two entry readers against real files in scratch folders. The
// stream tests send calls through a wrapper that applies each one to an in-memory string too, then
// compare that string with the file's bytes once the stream has been closed. The reader tests
// build a small archive, overwrite chosen bytes at offsets found in the valid copy, and run both
// readers on the same file. Both runs fill one kind of result record, so a single table of
// expected values judges them.
BufferedArchiveStream CreateStream(const std::filesystem::path& path, const platform::FileFaults* faults = nullptr) {
  return BufferedArchiveStream(
      File::Open(U16(path), platform::FileAccess::ReadWrite, platform::FileCreation::CreateAlways, 0, faults));
}

// Applies one operation to both the stream and a model of the file's bytes.
class ModelledStream {
 public:
  explicit ModelledStream(BufferedArchiveStream& stream) : stream_(stream) {}

  void Write(const std::string& data) {
    ASSERT_TRUE(stream_.Write(data.data(), data.size()));
    // Growing first lets a write cross the end: with 10 bytes, position 8 and 4 bytes to write,
    // the model becomes 12 long and bytes 8 to 11 are replaced. A write inside the model must not
    // shorten it.
    if (model_.size() < position_ + data.size()) model_.resize(position_ + data.size(), '\0');
    model_.replace(position_, data.size(), data);
    position_ += data.size();
  }
  void Read(size_t size) {
    std::string got(size, '?');
    const int64_t n = stream_.Read(got.data(), size);
    // The test for the end comes first because the unsigned subtraction would wrap past it. With
    // 100 bytes and position 90, a read of 30 is expected to deliver 10.
    const size_t expected = position_ >= model_.size() ? 0 : std::min(size, model_.size() - position_);
    ASSERT_EQ(n, static_cast<int64_t>(expected));
    EXPECT_EQ(got.substr(0, expected), model_.substr(position_, expected));
    position_ += expected;
  }
  void Seek(int64_t offset, SeekOrigin origin) {
    ASSERT_TRUE(stream_.Seek(offset, origin));
    const int64_t base = origin == SeekOrigin::Begin     ? 0
                         : origin == SeekOrigin::Current ? static_cast<int64_t>(position_)
                                                         : static_cast<int64_t>(model_.size());
    // The sum is taken signed, so a negative offset works: -30 from the end of 100 bytes gives 70.
    position_ = static_cast<size_t>(base + offset);
    EXPECT_EQ(stream_.Tell(), static_cast<int64_t>(position_));
  }
  const std::string& model() const { return model_; }

 private:
  BufferedArchiveStream& stream_;
  std::string model_;
  size_t position_ = 0;
};

TEST(BufferedArchiveStreamTest, MixedCallsLeaveTheFileAsDirectCallsWould) {
  ScratchFolder scratch;
  const auto path = scratch / "archive.zip";
  BufferedArchiveStream stream = CreateStream(path);
  ModelledStream file(stream);
  // The fixed seed gives the same sequence of calls on every run, so a failure can be repeated.
  std::mt19937 random(7);
  // Sizes around the buffer's 64 KiB, and the tiny values headers are made of.
  const size_t sizes[] = {1, 2, 4, 30, 4096, 65535, 65536, 65537, 200000};
  for (int step = 0; step < 2000; ++step) {
    const size_t size = sizes[random() % std::size(sizes)];
    const size_t length = file.model().size();
    switch (random() % 5) {
      case 0:
      // Two of the five choices write, so the file keeps growing. The letter changes with the step
      // (step 27 writes 'b'), which makes bytes from a neighbouring write show up as a difference.
      case 1: file.Write(std::string(size, static_cast<char>('a' + step % 26))); break;
      case 2: file.Read(size); break;
      // An empty file would mean a modulo by zero, so it seeks to 0 instead.
      case 3: file.Seek(length == 0 ? 0 : static_cast<int64_t>(random() % length), SeekOrigin::Begin); break;
      // Capped at the length so that the target never falls before the start: size 4096 in a
      // 30-byte file seeks to 0.
      case 4: file.Seek(-static_cast<int64_t>(std::min(length, size)), SeekOrigin::End); break;
    }
    // A failed ASSERT inside the wrapper only returns from that wrapper method, so the loop has to
    // stop here itself; otherwise stream and model would go on out of step.
    if (::testing::Test::HasFatalFailure()) return;
  }
  ASSERT_TRUE(stream.Close());
  EXPECT_FALSE(stream.HadError());
  EXPECT_EQ(ReadFile(path), file.model());
}

TEST(BufferedArchiveStreamTest, WriteThatFailsWhenFlushedFailsTheCallThatFlushes) {
  ScratchFolder scratch;
  struct Case {
    const char* name;
    bool (*flush)(BufferedArchiveStream&);
  };
  const Case cases[] = {
      {"close", [](BufferedArchiveStream& s) { return s.Close(); }},
      {"seek to the end", [](BufferedArchiveStream& s) { return s.Seek(0, SeekOrigin::End); }},
      {"read",
       [](BufferedArchiveStream& s) {
         char byte;
         // Read reports a count, negative on failure; turning it into a bool lets all three calls
         // share one check.
         return s.Read(&byte, 1) >= 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the stream, so it outlives the stream that was opened with its address.
    testing::ArmedFaults faults(&FailEveryWrite);
    BufferedArchiveStream stream = CreateStream(scratch / "archive.zip", &faults);
    ASSERT_TRUE(stream.Write("PK", 2));  // buffered: nothing has failed yet
    // Armed only after the open and the write have succeeded, so the failure can only come from
    // the call under test.
    faults.armed = true;
    const bool flushed = c.flush(stream);
    EXPECT_FALSE(flushed);
    EXPECT_TRUE(stream.HadError());
  }
}

// ---------------------------------------------------------------- readers

TEST(ZipArchiveReaderTest, WalkGivesEveryEntryThenEndOfEntries) {
  ScratchFolder scratch;
  const auto path = scratch / "a.zip";
  ASSERT_TRUE(testing::BuildArchive(path, {{"one", "1"}, {"two", "2"}}));
  ZipArchiveReader reader;
  char byte = 0;
  // Starts at a nonzero value so that the check for 0 below proves the failed read set it.
  size_t delivered = 7;
  // Nothing open: every operation fails without touching a handle.
  EXPECT_EQ(reader.GoToFirstEntry(), ZipStatus::Failed);
  EXPECT_EQ(reader.OpenCurrentEntry(), ZipStatus::Failed);
  EXPECT_EQ(reader.ReadCurrentEntry(&byte, 1, delivered), ZipStatus::Failed);
  EXPECT_EQ(delivered, 0u);
  EXPECT_EQ(reader.CloseCurrentEntry(), ZipStatus::Failed);

  ASSERT_TRUE(reader.Open(U16(path)));
  EXPECT_EQ(reader.GoToFirstEntry(), ZipStatus::Ok);
  EXPECT_EQ(reader.ReadCurrentEntry(&byte, 1, delivered), ZipStatus::Failed);  // its data is not open
  EXPECT_EQ(reader.GoToNextEntry(), ZipStatus::Ok);
  EXPECT_EQ(reader.GoToNextEntry(), ZipStatus::EndOfEntries);

  std::string bytes = ReadFile(path);
  // Spoils the signature of the first central header. Opening still succeeds; the damage is
  // reported on the move to that entry.
  bytes[testing::FindHeaders(bytes)[0].central] = 'X';
  testing::WriteFile(path, bytes);
  ASSERT_TRUE(reader.Open(U16(path)));
  EXPECT_EQ(reader.GoToFirstEntry(), ZipStatus::BadArchive);
}

// What reading an entry's data through one of the readers gave.
struct EntryRead {
  // Both statuses start as Failed, so a helper that returns early reports a failure without
  // setting anything.
  ZipStatus opened = ZipStatus::Failed;
  std::string localExtraField;
  ZipStatus lastRead = ZipStatus::Failed;
  std::string data;
  std::optional<ZipStatus> closed;
};
using ReadBlock = std::function<ZipStatus(void* buffer, unsigned size, size_t& delivered)>;

// Reads blocks of 64 KiB until the end, a failure or blockLimit blocks (0: no limit).
void ReadBlocks(EntryRead& result, size_t blockLimit, const ReadBlock& read) {
  std::string buffer(65536, '\0');
  for (size_t block = 0; blockLimit == 0 || block < blockLimit; ++block) {
    size_t delivered = 0;
    result.lastRead = read(buffer.data(), static_cast<unsigned>(buffer.size()), delivered);
    // The end of the data is an Ok read of 0 bytes, so lastRead stays Ok there. Bytes delivered
    // along with a failure are not kept.
    if (result.lastRead != ZipStatus::Ok || delivered == 0) break;
    result.data.append(buffer, 0, delivered);
  }
}

// The offset is unused because the cursor simply goes to the first entry; the parameter keeps the
// signature the same as the direct reader's, so both fit one function pointer type.
EntryRead ReadThroughArchive(const std::filesystem::path& path, uint64_t, size_t blockLimit) {
  EntryRead result;
  ZipArchiveReader reader;
  if (!reader.Open(U16(path)) || reader.GoToFirstEntry() != ZipStatus::Ok) return result;
  result.opened = reader.OpenCurrentEntry();
  if (result.opened != ZipStatus::Ok) return result;
  // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_EQ(reader.ReadLocalExtraField(result.localExtraField), ZipStatus::Ok);
  ReadBlocks(result, blockLimit, [&](void* b, unsigned s, size_t& n) { return reader.ReadCurrentEntry(b, s, n); });
  result.closed = reader.CloseCurrentEntry();
  return result;
}

EntryRead ReadDirectly(const std::filesystem::path& path, uint64_t centralOffset, size_t blockLimit) {
  EntryRead result;
  std::string damage;
  const auto directory = ZipDirectory::Open(U16(path), damage);
  if (!directory) return result;
  const ZipEntryInfo* row = nullptr;
  // Finds the row by the offset of its central header; row stays null when no entry matches.
  for (const ZipEntryInfo& entry : directory->entries()) row = entry.centralOffset == centralOffset ? &entry : row;
  if (row == nullptr) return result;
  EntryDataReader reader;
  result.opened = reader.Open(directory, *row);
  if (result.opened != ZipStatus::Ok) return result;
  result.localExtraField = reader.LocalExtraField();
  ReadBlocks(result, blockLimit, [&](void* b, unsigned s, size_t& n) { return reader.Read(b, s, n); });
  result.closed = reader.Close();
  return result;
}

TEST(EntryReadersTest, BothAnswerEachFaultWithTheSameStatus) {
  ScratchFolder scratch;
  const auto path = scratch / "a.zip";
  const std::string content = testing::RandomBytes(100000) + std::string(100000, 'z');
  // The length is given because the text ends in a zero byte, which would otherwise be dropped.
  const std::string extra("12\0", 3);
  ASSERT_TRUE(testing::BuildArchive(path, {{"a.bin", content, 8, extra}}));
  const std::string valid = ReadFile(path);
  const testing::HeaderOffsets headers = testing::FindHeaders(valid)[0];

  using Patch = std::function<void(std::string&)>;
  // The faults surface at different stages: a bad local header on opening, bad deflate data on
  // reading, a wrong CRC-32 on closing. The 0xFF works because its low three bits announce a final
  // block of the reserved type 3.
  const struct Case {
    const char* label;
    Patch patch;
    size_t blockLimit;
    ZipStatus opened;
    ZipStatus lastRead;
    std::optional<std::string> data;  // nullopt: not checked
    std::optional<ZipStatus> closed;  // nullopt: not checked
  } cases[] = {
      {"intact", {}, 0, ZipStatus::Ok, ZipStatus::Ok, content, ZipStatus::Ok},
      {"wrong CRC-32", [&](std::string& b) { testing::PatchCrc(b, headers, 0x12345678); }, 0, ZipStatus::Ok,
       ZipStatus::Ok, content, ZipStatus::CrcMismatch},
      // Only data read to its end is judged by its CRC-32.
      {"wrong CRC-32, left after one block", [&](std::string& b) { testing::PatchCrc(b, headers, 0x12345678); }, 1,
       ZipStatus::Ok, ZipStatus::Ok, content.substr(0, 65536), ZipStatus::Ok},
      {"damaged deflate data", [&](std::string& b) { b[testing::DataOffset(b, headers)] = '\xFF'; }, 0, ZipStatus::Ok,
       ZipStatus::BadArchive, std::nullopt, std::nullopt},
      {"damaged local header", [&](std::string& b) { b[headers.local] = 'X'; }, 0, ZipStatus::BadArchive,
       ZipStatus::Failed, std::nullopt, std::nullopt},
  };
  using Reader = EntryRead (*)(const std::filesystem::path&, uint64_t, size_t);
  const std::pair<const char*, Reader> readers[] = {{"through the cursor", &ReadThroughArchive},
                                                    {"by its row", &ReadDirectly}};
  for (const Case& c : cases) {
    // Each case starts from the valid bytes, so damage does not add up from one case to the next.
    std::string bytes = valid;
    if (c.patch) c.patch(bytes);
    testing::WriteFile(path, bytes);
    for (const auto& [name, read] : readers) {
      SCOPED_TRACE(std::string(c.label) + ", " + name);
      const EntryRead result = read(path, headers.central, c.blockLimit);
      EXPECT_EQ(result.opened, c.opened);
      if (result.opened != ZipStatus::Ok) continue;
      EXPECT_EQ(result.localExtraField, extra);
      EXPECT_EQ(result.lastRead, c.lastRead);
      if (c.data) {
        // Compared as a bool so that a mismatch prints the size, not up to 200000 bytes of
        // content.
        EXPECT_TRUE(result.data == *c.data) << result.data.size() << " bytes";
      }
      if (c.closed) {
        EXPECT_EQ(result.closed, c.closed);
      }
    }
  }
}

}  // namespace
}  // namespace velazip
