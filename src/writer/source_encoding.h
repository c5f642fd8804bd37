// The work the writers run ahead on worker threads, one source file each:
// the job opens what it works on itself and hands back what happened as
// results and system error codes, never as log lines or reports, which the
// writer makes in turn on the caller's thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "codec/block_deflater.h"
#include "codec/lzma2_encoder.h"
#include "platform/file.h"

namespace velazip {

// Whether a source read to its end stayed as it was: the bytes read are as
// many as the open file held when reading began, and both the open file and
// the path still have that size. False for a source that shrank, grew or
// disappeared meanwhile (or whose size cannot be had).
bool SourceStayedWhole(const platform::File& source, const std::u16string& path, int64_t sizeAtStart,
                       uint64_t bytesRead);

// A plain entry's source, deflated whole into memory.
struct DeflatedSource {
  bool opened = false;  // false: nothing was read, and file.error says why
  bool whole = true;    // false: read to its end, but it changed meanwhile
  codec::DeflatedFile file;
};

// Opens the file for reading (no lock) and deflates it in blocks of
// blockSize at level; cancel, when set from another thread, stops it before
// the next block.
DeflatedSource DeflateSourceFile(const std::u16string& path, size_t blockSize, int level,
                                 const std::atomic<bool>* cancel = nullptr);

// A packed entry's source, LZMA2-encoded into a file of its own.
struct EncodedSource {
  bool sourceOpened = false;  // false: nothing was read and no destination made
  bool sourceWhole = true;    // false: encoded to its end, but it changed meanwhile
  codec::FileEncoding encoding;
};

// Encodes the file at source into a new file at destination. The source must
// exist; it is only read and takes no lock. The destination must not exist:
// it is created as a private temporary file (mode 0600, no link followed), so
// an existing file is refused and left alone. When the source cannot be
// opened no destination is made; after a later failure (or a cancel) the
// destination keeps what was written and removing it is the caller's
// business. Both files are closed before the call returns.
EncodedSource EncodeSourceFile(const std::u16string& source, const std::u16string& destination,
                               const codec::CancelFlag* cancel = nullptr);

}  // namespace velazip
