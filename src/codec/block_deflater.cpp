#include "codec/block_deflater.h"

#include <zlib.h>

#include <memory>
#include <new>

#include "platform/error.h"
#include "platform/file.h"

namespace velazip::codec {
namespace {

class Deflater {
 public:
  explicit Deflater(int level) {
    ready_ = deflateInit2(&stream_, level, Z_DEFLATED, -MAX_WBITS, kDeflateMemoryLevel, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ready_) deflateEnd(&stream_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  bool ready() const { return ready_; }
  bool isText() const { return stream_.data_type == Z_TEXT; }

  // Deflates the input and flushes (Z_SYNC_FLUSH) or finishes (Z_FINISH).
  bool Run(const unsigned char* input, size_t size, int flush, std::string& out) {
    stream_.next_in = const_cast<unsigned char*>(input);
    stream_.avail_in = static_cast<uInt>(size);
    for (;;) {
      const size_t before = out.size();
      const size_t room = deflateBound(&stream_, stream_.avail_in) + 16;
      out.resize(before + room);
      stream_.next_out = reinterpret_cast<unsigned char*>(out.data() + before);
      stream_.avail_out = static_cast<uInt>(room);
      const int result = deflate(&stream_, flush);
      out.resize(before + room - stream_.avail_out);
      if (result == Z_STREAM_END) return true;
      if (result != Z_OK && result != Z_BUF_ERROR) return false;
      if (stream_.avail_in == 0 && stream_.avail_out > 0 && flush != Z_FINISH) return true;
    }
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

}  // namespace

DeflatedFile DeflateFileInBlocks(platform::File& source, size_t blockSize, int level, const std::atomic<bool>* cancel) {
  static_assert(kDefaultDeflateLevel == Z_DEFAULT_COMPRESSION);
  DeflatedFile file;
  try {
    Deflater deflater(level);
    if (!deflater.ready()) {
      file.readFailed = true;
      return file;
    }
    // The block after the current one is read first, so that the last block
    // is finished rather than flushed.
    auto current = std::make_unique<unsigned char[]>(blockSize);
    auto next = std::make_unique<unsigned char[]>(blockSize);
    int64_t currentSize = source.Read(current.get(), blockSize);
    uint32_t crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
    while (currentSize > 0) {
      if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
        file.readFailed = true;
        return file;
      }
      const int64_t nextSize = source.Read(next.get(), blockSize);
      if (nextSize < 0) file.error = platform::LastError();
      const bool last = nextSize == 0;
      const auto size = static_cast<size_t>(currentSize);
      if (!deflater.Run(current.get(), size, last ? Z_FINISH : Z_SYNC_FLUSH, file.data)) {
        file.readFailed = true;
        return file;
      }
      crc = static_cast<uint32_t>(crc32(crc, current.get(), static_cast<uInt>(size)));
      file.blocks.push_back({static_cast<uint32_t>(size), file.data.size(), crc});
      if (last) {
        file.finished = true;
        file.isText = deflater.isText();
        return file;
      }
      std::swap(current, next);
      currentSize = nextSize;
    }
    if (currentSize < 0) {
      if (file.error == 0) file.error = platform::LastError();
      file.readFailed = true;  // not the end of the file
      file.isText = deflater.isText();
      return file;
    }
    // An empty file: the stream of no data.
    file.finished = deflater.Run(nullptr, 0, Z_FINISH, file.data);
    file.readFailed = !file.finished;
  } catch (const std::bad_alloc&) {
    file.readFailed = true;
  }
  return file;
}

}  // namespace velazip::codec
