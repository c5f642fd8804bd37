/*
 * Keeps the caller's position (position_) apart from the file's real offset (fileOffset_): a seek
 * from the start or the current position changes only the former, and the file is moved when data
 * are transferred. One buffer holds either read data or pending writes, as holds_ tells, and a
 * spare window keeps earlier read data. Read flushes pending writes first and Write drops both
 * read windows, so neither works on stale bytes. Close and HandOver flush what is pending before
 * they give up the file.
 */
#include "container/buffered_archive_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace velazip {

BufferedArchiveStream::BufferedArchiveStream(platform::File file) : file_(std::move(file)), buffer_(kBufferSize) {}

bool BufferedArchiveStream::Fail(platform::Status reason) {
  failure_ = std::move(reason);
  return false;
}

bool BufferedArchiveStream::MoveFileOffsetTo(int64_t offset) {
  // An unknown offset is kept as -1, which equals no valid target, so the next transfer seeks
  // again.
  if (fileOffset_ == offset) return true;
  if (platform::Status sought = file_.Seek(offset, platform::SeekOrigin::Begin); !sought.ok()) {
    return Fail(std::move(sought));
  }
  fileOffset_ = offset;
  return true;
}

bool BufferedArchiveStream::Flush() {
  if (holds_ != BufferHolds::PendingWrites) return true;
  // Cleared before the write is tried: the bytes of a failed flush are dropped, and a later Flush
  // does not write them again.
  holds_ = BufferHolds::Nothing;
  const size_t length = std::exchange(bufferLength_, 0);
  if (!MoveFileOffsetTo(bufferStart_)) return false;
  if (platform::Status written = file_.WriteAll(buffer_.data(), length); !written.ok()) {
    // Where the failed write left the offset is unknown.
    fileOffset_ = -1;
    return Fail(std::move(written));
  }
  fileOffset_ = bufferStart_ + static_cast<int64_t>(length);
  return true;
}

int64_t BufferedArchiveStream::Read(void* out, size_t size) {
  if (!Flush()) return -1;
  auto* target = static_cast<uint8_t*>(out);
  size_t done = 0;
  while (done < size) {
    const int64_t bufferEnd = bufferStart_ + static_cast<int64_t>(bufferLength_);
    if (holds_ == BufferHolds::ReadData && position_ >= bufferStart_ && position_ < bufferEnd) {
      const size_t offset = static_cast<size_t>(position_ - bufferStart_);
      const size_t piece = std::min(size - done, bufferLength_ - offset);
      std::memcpy(target + done, buffer_.data() + offset, piece);
      done += piece;
      position_ += static_cast<int64_t>(piece);
      continue;
    }
    // A large request goes straight to the caller's memory.
    const bool direct = size - done >= kBufferSize;
    // A reader that alternates between two regions finds the other one here without a system call;
    // the next turn copies from it as the current window.
    if (!direct && position_ >= spareStart_ && position_ < spareStart_ + static_cast<int64_t>(spareLength_)) {
      SwapWindows();
      continue;
    }
    if (!direct && holds_ == BufferHolds::ReadData) SwapWindows();  // the current window becomes the spare
    if (!MoveFileOffsetTo(position_)) break;
    platform::Status readStatus;
    const int64_t n = direct ? file_.Read(target + done, size - done, &readStatus)
                             : file_.Read(buffer_.data(), kBufferSize, &readStatus);
    if (n < 0) {
      fileOffset_ = -1;
      holds_ = BufferHolds::Nothing;
      Fail(std::move(readStatus));
      // Bytes already delivered are reported as a short read; the failure itself stays recorded in
      // the stream.
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    fileOffset_ += n;
    if (n == 0) break;
    if (direct) {
      done += static_cast<size_t>(n);
      position_ += n;
    } else {
      // Nothing is copied yet: the next turn finds position_ at the window's start and serves the
      // request from there.
      holds_ = BufferHolds::ReadData;
      bufferStart_ = position_;
      bufferLength_ = static_cast<size_t>(n);
    }
  }
  return static_cast<int64_t>(done);
}

void BufferedArchiveStream::SwapWindows() {
  if (spare_.empty()) spare_.resize(kBufferSize);
  buffer_.swap(spare_);
  const int64_t start = std::exchange(spareStart_, bufferStart_);
  // Only read data may become the spare; otherwise its length is 0, which no position can match.
  const size_t length = std::exchange(spareLength_, holds_ == BufferHolds::ReadData ? bufferLength_ : 0);
  bufferStart_ = start;
  bufferLength_ = length;
  holds_ = length > 0 ? BufferHolds::ReadData : BufferHolds::Nothing;
}

bool BufferedArchiveStream::Write(const void* data, size_t size) {
  spareLength_ = 0;
  if (holds_ == BufferHolds::ReadData) {
    holds_ = BufferHolds::Nothing;
    bufferLength_ = 0;
  }
  // A write over bytes still pending (a local header's sizes, patched once
  // its entry is written) goes into the buffer: no seek and no write of its
  // own, and the buffer goes on filling where it ended.
  if (holds_ == BufferHolds::PendingWrites && position_ >= bufferStart_ &&
      position_ + static_cast<int64_t>(size) <= bufferStart_ + static_cast<int64_t>(bufferLength_)) {
    // With bytes 100 to 149 pending, a write of 4 at 110 lands at buffer offset 10. One at 148
    // would end at 152, past 150, so it flushes first and starts a new buffer at 148.
    std::memcpy(buffer_.data() + (position_ - bufferStart_), data, size);
    position_ += static_cast<int64_t>(size);
    return true;
  }
  const bool continuesPending =
      holds_ == BufferHolds::PendingWrites && bufferStart_ + static_cast<int64_t>(bufferLength_) == position_;
  if (holds_ == BufferHolds::PendingWrites && (!continuesPending || bufferLength_ + size > kBufferSize)) {
    if (!Flush()) return false;
  }
  // Bytes still pending were flushed above, since they cannot share the buffer with this much, so
  // the order of writes is kept.
  if (size >= kBufferSize) {
    if (!MoveFileOffsetTo(position_)) return false;
    if (platform::Status written = file_.WriteAll(data, size); !written.ok()) {
      fileOffset_ = -1;
      return Fail(std::move(written));
    }
    position_ += static_cast<int64_t>(size);
    fileOffset_ = position_;
    return true;
  }
  if (holds_ == BufferHolds::Nothing) {
    holds_ = BufferHolds::PendingWrites;
    bufferStart_ = position_;
    bufferLength_ = 0;
  }
  // This fits: the flush above ran if the pending length plus size would have passed kBufferSize.
  std::memcpy(buffer_.data() + bufferLength_, data, size);
  bufferLength_ += size;
  position_ += static_cast<int64_t>(size);
  return true;
}

bool BufferedArchiveStream::Seek(int64_t offset, platform::SeekOrigin origin) {
  int64_t target = 0;
  switch (origin) {
    case platform::SeekOrigin::Begin: target = offset; break;
    case platform::SeekOrigin::Current: target = position_ + offset; break;
    case platform::SeekOrigin::End: {
      // Only the file knows its end, and pending writes may extend it.
      if (!Flush()) return false;
      platform::Status examined;
      const int64_t size = file_.Size(&examined);
      if (size < 0) return Fail(std::move(examined));
      target = size + offset;
      break;
    }
  }
  // A refused target leaves position_ as it was and records no failure, so the caller has to
  // supply a reason.
  if (target < 0) return false;
  position_ = target;
  return true;
}

bool BufferedArchiveStream::Close() {
  const bool flushed = Flush();
  platform::Status closed = file_.Close();
  // The file is closed even after a failed flush, whose reason is then kept as the earlier one.
  if (!closed.ok() && flushed) return Fail(std::move(closed));
  return flushed;
}

bool BufferedArchiveStream::HandOver(platform::File& into) {
  const bool flushed = Flush();
  // The file moves over even when the flush failed, so the receiver owns it in both cases.
  into = std::move(file_);
  return flushed;
}

}  // namespace velazip
