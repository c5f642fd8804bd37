// The buffer in front of archive files: whatever mix of small and large
// reads, writes and seeks minizip makes, the file ends up exactly as if every
// call had gone straight to it, and a write that fails late still fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include "container/buffered_archive_stream.h"
#include "platform/file.h"
#include "support/test_support.h"

namespace velazip {
namespace {

using platform::File;
using platform::SeekOrigin;
using testing::ReadFile;
using testing::ScratchFolder;
using testing::U16;

BufferedArchiveStream CreateStream(const std::filesystem::path& path) {
  return BufferedArchiveStream(
      File::Open(U16(path), platform::FileAccess::ReadWrite, platform::FileCreation::CreateAlways));
}

// Applies one operation to both the stream and a model of the file's bytes.
class ModelledStream {
 public:
  explicit ModelledStream(BufferedArchiveStream& stream) : stream_(stream) {}

  void Write(const std::string& data) {
    ASSERT_TRUE(stream_.Write(data.data(), data.size()));
    if (model_.size() < position_ + data.size()) model_.resize(position_ + data.size(), '\0');
    model_.replace(position_, data.size(), data);
    position_ += data.size();
  }
  void Read(size_t size) {
    std::string got(size, '?');
    const int64_t n = stream_.Read(got.data(), size);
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
  std::mt19937 random(7);
  // Sizes around the buffer's 64 KiB, and the tiny values headers are made of.
  const size_t sizes[] = {1, 2, 4, 30, 4096, 65535, 65536, 65537, 200000};
  for (int step = 0; step < 2000; ++step) {
    const size_t size = sizes[random() % std::size(sizes)];
    const size_t length = file.model().size();
    switch (random() % 5) {
      case 0:
      case 1: file.Write(std::string(size, static_cast<char>('a' + step % 26))); break;
      case 2: file.Read(size); break;
      case 3: file.Seek(length == 0 ? 0 : static_cast<int64_t>(random() % length), SeekOrigin::Begin); break;
      case 4: file.Seek(-static_cast<int64_t>(std::min(length, size)), SeekOrigin::End); break;
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
  ASSERT_TRUE(stream.Close());
  EXPECT_FALSE(stream.HadError());
  EXPECT_EQ(ReadFile(path), file.model());
}

bool FailEveryWrite(platform::FileOperation operation, size_t, int* error) {
  if (operation != platform::FileOperation::Write) return false;
  *error = ENOSPC;
  return true;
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
      {"read", [](BufferedArchiveStream& s) {
         char byte;
         return s.Read(&byte, 1) >= 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BufferedArchiveStream stream = CreateStream(scratch / "archive.zip");
    ASSERT_TRUE(stream.Write("PK", 2));  // buffered: nothing has failed yet
    platform::SetFileFaultHook(&FailEveryWrite);
    const bool flushed = c.flush(stream);
    platform::SetFileFaultHook(nullptr);
    EXPECT_FALSE(flushed);
    EXPECT_TRUE(stream.HadError());
  }
}

}  // namespace
}  // namespace velazip
