#include "codec/block_deflater.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

#include "codec/crc32.h"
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
  // Primes the stream with the bytes that come before its input.
  bool SetDictionary(std::string_view dictionary) {
    return dictionary.empty() || deflateSetDictionary(&stream_, reinterpret_cast<const Bytef*>(dictionary.data()),
                                                      static_cast<uInt>(dictionary.size())) == Z_OK;
  }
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

// The CRC-32 of the last kDeflateDictionarySize bytes read: the end of the
// block before (of previousSize bytes), then the current one.
uint32_t TailCrc(const unsigned char* previous, size_t previousSize, const unsigned char* current, size_t currentSize) {
  if (currentSize >= kDeflateDictionarySize) {
    return Crc32(current + currentSize - kDeflateDictionarySize, kDeflateDictionarySize);
  }
  const size_t fromPrevious = std::min(previousSize, kDeflateDictionarySize - currentSize);
  const uint32_t before = Crc32(previous + previousSize - fromPrevious, fromPrevious);
  return CombineCrc32(before, Crc32(current, currentSize), currentSize);
}

}  // namespace

DeflatedFile DeflateFileInBlocks(ByteSource& source, size_t blockSize, int level, const std::atomic<bool>* cancel,
                                 const DeflateRange& range) {
  static_assert(kDefaultDeflateLevel == Z_DEFAULT_COMPRESSION);
  DeflatedFile file;
  try {
    Deflater deflater(level);
    if (!deflater.ready() || !deflater.SetDictionary(range.dictionary)) {
      // With its settings fixed, zlib fails to start only for want of memory.
      if (!deflater.ready()) file.error = ENOMEM;
      file.readFailed = true;
      return file;
    }
    uint64_t left = range.limit;  // bytes this part may still read
    const auto readBlock = [&](unsigned char* into) -> int64_t {
      const auto size = static_cast<size_t>(std::min<uint64_t>(blockSize, left));
      size_t read = 0;
      if (!source.Read(into, size, &read)) return int64_t{-1};
      left -= read;
      return static_cast<int64_t>(read);
    };
    // The block after the current one is read first, so that the last block
    // is finished rather than flushed; at the limit nothing more is read,
    // and the last block is flushed for the next part to follow.
    // Left unfilled: a block is read into them before any byte is used, and
    // clearing a whole block costs more than deflating a tiny file.
    auto current = std::make_unique_for_overwrite<unsigned char[]>(blockSize);
    auto next = std::make_unique_for_overwrite<unsigned char[]>(blockSize);
    int64_t currentSize = readBlock(current.get());
    size_t previousSize = 0;  // of the block before the current one, which is in next
    uint32_t crc = 0;
    while (currentSize > 0) {
      if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
        file.readFailed = true;
        return file;
      }
      const bool atLimit = left == 0;
      const auto size = static_cast<size_t>(currentSize);
      if (atLimit) file.tailCrc = TailCrc(next.get(), previousSize, current.get(), size);
      const int64_t nextSize = atLimit ? 0 : readBlock(next.get());
      if (nextSize < 0) file.error = source.failure().code();
      const bool last = !atLimit && nextSize == 0;
      if (!deflater.Run(current.get(), size, last ? Z_FINISH : Z_SYNC_FLUSH, file.data)) {
        file.readFailed = true;
        return file;
      }
      crc = Crc32(current.get(), size, crc);
      file.blocks.push_back({static_cast<uint32_t>(size), file.data.size(), crc});
      if (last || atLimit) {
        file.finished = last;
        file.reachedLimit = atLimit;
        file.isText = deflater.isText();
        return file;
      }
      std::swap(current, next);
      previousSize = size;
      currentSize = nextSize;
    }
    if (currentSize < 0) {
      if (file.error == 0) file.error = source.failure().code();
      file.readFailed = true;  // not the end of the file
      file.isText = deflater.isText();
      return file;
    }
    // An empty file (or nothing left of it at the part's start): the stream of no data.
    file.finished = deflater.Run(nullptr, 0, Z_FINISH, file.data);
    file.readFailed = !file.finished;
  } catch (const std::bad_alloc&) {
    file.error = ENOMEM;
    file.readFailed = true;
  }
  return file;
}

}  // namespace velazip::codec
