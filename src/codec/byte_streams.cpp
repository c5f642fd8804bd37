/*
 * Meets each read or write request in pieces of at most kFileIoPieceSize, repeating after a short
 * transfer until the request is met, the file ends or an error stops it.
 */
#include "codec/byte_streams.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace velazip::codec {

bool FileByteSource::Read(void* buffer, size_t wanted, size_t* delivered) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  size_t total = 0;
  bool ok = true;
  while (total < wanted) {
    const int64_t got = file_.ReadAt(offset_, bytes + total, std::min(wanted - total, kFileIoPieceSize), &failure_);
    if (got < 0) {
      ok = false;
      break;
    }
    if (got == 0) break;  // end of file
    total += static_cast<size_t>(got);
    offset_ += static_cast<uint64_t>(got);
  }
  *delivered = total;
  // With fewer bytes than wanted, true means the file ended and false that a read failed; bytes
  // read before either are still delivered.
  return ok;
}

size_t FileByteSink::Write(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t total = 0;
  while (total < size) {
    const int64_t written = file_.Write(bytes + total, std::min(size - total, kFileIoPieceSize), &failure_);
    if (written < 0) break;
    if (written == 0) {
      // A write that takes nothing more means a full disk.
      failure_ = platform::Status::FromSystem(platform::Operation::Write, ENOSPC);
      break;
    }
    total += static_cast<size_t>(written);
  }
  // A count below size is the only sign of failure, so callers must compare the two.
  return total;
}

}  // namespace velazip::codec
