// Values of the zip format that the writers and readers name.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velazip {

// Entry data is read, written and reported (phase 2) in blocks of this size.
inline constexpr size_t kBlockSize = 65536;

// The records' signatures and their fixed sizes (before any name, extra
// field or comment).
inline constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr uint32_t kCentralRecordSignature = 0x02014b50;
inline constexpr uint32_t kZip64EndRecordSignature = 0x06064b50;
inline constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr uint32_t kEndRecordSignature = 0x06054b50;
inline constexpr size_t kLocalHeaderSize = 30;
inline constexpr size_t kCentralRecordSize = 46;
inline constexpr size_t kZip64EndRecordSize = 56;
inline constexpr size_t kZip64LocatorSize = 20;
inline constexpr size_t kEndRecordSize = 22;

inline constexpr uint32_t kMethodStored = 0;
inline constexpr uint32_t kMethodDeflated = 8;
inline constexpr uint32_t kZipFlagEncrypted = 0x1;
// AES encryption: the entry's own method is in its extra field.
inline constexpr uint32_t kMethodAes = 99;

}  // namespace velazip
