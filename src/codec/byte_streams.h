// Minimal byte streams that feed the LZMA2 encoder and take its output, and
// their file-backed forms. A source delivers bytes until it reports the end by
// delivering none; a sink reports a failure by taking fewer bytes than offered.
// The file forms move data in system calls of at most kFileIoPieceSize bytes
// and never own the file they work on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file.h"
#include "platform/status.h"

namespace velazip::codec {

inline constexpr size_t kFileIoPieceSize = 0x400000;  // 4 MiB

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills buffer with up to wanted bytes. *delivered is the count placed in
  // buffer, also when the call fails; 0 with a true result means the end of
  // the data. False means a read error.
  virtual bool Read(void* buffer, size_t wanted, size_t* delivered) = 0;
  // Why a read failed, where a system call did; Ok otherwise.
  const platform::Status& failure() const { return failure_; }

 protected:
  platform::Status failure_;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Returns the number of bytes taken; fewer than size means a failure.
  virtual size_t Write(const void* data, size_t size) = 0;
  // Why a write failed, where a system call did; Ok otherwise.
  const platform::Status& failure() const { return failure_; }

 protected:
  platform::Status failure_;
};

// The system's error code of an encoding that read from in and wrote to out:
// the failed read's or the failed write's; 0 when neither failed (the
// encoder's own failure, memory or a cancel, has no system error).
inline int FailureCode(const ByteSource& in, const ByteSink& out) {
  return !in.failure().ok() ? in.failure().code() : out.failure().code();
}

// Reads the file from offset on with positioned reads, which leave the
// file's position alone, so that several sources may read one descriptor at
// once. Each Read goes on until the wanted count is delivered, the file ends
// or a read fails.
class FileByteSource final : public ByteSource {
 public:
  explicit FileByteSource(const platform::File& file, uint64_t offset = 0) : file_(file), offset_(offset) {}
  bool Read(void* buffer, size_t wanted, size_t* delivered) override;

 private:
  const platform::File& file_;
  uint64_t offset_;
};

// Writes until everything is written, a write fails or a write takes nothing.
class FileByteSink final : public ByteSink {
 public:
  explicit FileByteSink(platform::File& file) : file_(file) {}
  size_t Write(const void* data, size_t size) override;

 private:
  platform::File& file_;
};

}  // namespace velazip::codec
