// An archive file with one buffer in front of it. minizip reads headers a
// byte or two at a time and writes them value by value; the buffer turns
// those calls into a few large reads and writes. The stream keeps its own
// position, so that tell and seek within the file cost no system call.
//
// Buffered writes reach the file at the latest when the stream is sought
// beyond them, read from, or closed; a write that fails then makes that call
// fail and leaves the error flag set. Why the last failed call failed is kept
// (failure()): the archive's callers report it after minizip gives up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/file.h"

namespace velazip {

class BufferedArchiveStream {
 public:
  explicit BufferedArchiveStream(platform::File file);

  // Bytes read, 0 at the end of the file, -1 on error (as platform::File).
  int64_t Read(void* buffer, size_t size);
  // True when every byte was taken.
  bool Write(const void* data, size_t size);
  bool Seek(int64_t offset, platform::SeekOrigin origin);
  int64_t Tell() const { return position_; }
  // Writes what is buffered and closes the file; false if either fails.
  bool Close();
  // Writes what is buffered and gives the file, still open, to `into`;
  // false if the write fails (the file is given all the same).
  bool HandOver(platform::File& into);

  bool HadError() const { return !failure_.ok(); }
  // The reason of the last call that failed; Ok while none has.
  const platform::Status& failure() const { return failure_; }

 private:
  static constexpr size_t kBufferSize = 64u << 10;
  enum class BufferHolds { Nothing, ReadData, PendingWrites };

  bool Flush();
  // Makes the spare read window the current one and the current the spare.
  void SwapWindows();
  bool MoveFileOffsetTo(int64_t offset);
  bool Fail(platform::Status reason);

  platform::File file_;
  std::vector<uint8_t> buffer_;
  BufferHolds holds_ = BufferHolds::Nothing;
  int64_t bufferStart_ = 0;  // file offset of buffer_[0]
  size_t bufferLength_ = 0;  // bytes of buffer_ in use
  int64_t position_ = 0;     // where the next read or write begins
  int64_t fileOffset_ = 0;   // the open file's own offset
  platform::Status failure_;
  // The read window used before the current one. Reading an archive moves
  // between two places, the central directory and the entries' headers and
  // data; keeping both windows reads each part of the file once.
  std::vector<uint8_t> spare_;
  int64_t spareStart_ = 0;
  size_t spareLength_ = 0;  // 0: holds nothing
};

}  // namespace velazip
