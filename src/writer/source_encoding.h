// The work the writers run ahead on worker threads, one source file each:
// the job opens what it works on itself and hands back what happened as
// results and system error codes, never as log lines or reports, which the
// writer makes in turn on the caller's thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "codec/block_deflater.h"
#include "codec/byte_streams.h"
#include "codec/lzma2_encoder.h"
#include "codec/lzma2_segment.h"
#include "platform/file.h"

namespace velazip {

// Whether a source read to its end stayed as it was: the bytes read are as
// many as the open file held when reading began, and both the open file and
// the path still have that size. False for a source that shrank, grew or
// disappeared meanwhile (or whose size cannot be had).
bool SourceStayedWhole(const platform::File& source, const std::u16string& path, int64_t sizeAtStart,
                       uint64_t bytesRead);

// The bytes of a plain entry's source that one deflating job reads: size
// bytes from offset, or from offset to the end of the file for its last part.
struct SourcePart {
  uint64_t offset = 0;
  std::optional<uint64_t> size;  // none: the rest of the file
};

// A plain entry's source, or one part of it, deflated into memory.
struct DeflatedSource {
  bool opened = false;          // false: nothing was read, and file.error says why
  bool whole = true;            // false: the file changed meanwhile (it ended before the
                                // part did, or was read to its end and is not as it was)
  bool dictionaryRead = false;  // the 32 KiB before the part were read whole (none before the first)
  uint32_t dictionaryCrc = 0;   // and their CRC-32
  codec::DeflatedFile file;
};

// Opens the file for reading (no lock) and deflates the part in blocks of
// blockSize at level, with the 32 KiB before it as its dictionary; cancel,
// when set from another thread, stops it before the next block.
DeflatedSource DeflateSourceFile(const std::u16string& path, size_t blockSize, int level,
                                 const std::atomic<bool>* cancel = nullptr, const SourcePart& part = {});

// Whether next's stream may follow previous's in one entry: previous stopped
// at its limit, and the bytes next took as its dictionary are the ones
// previous read last. A part that does not follow would decode to bytes the
// file never held together.
bool ContinuesStream(const DeflatedSource& previous, const DeflatedSource& next);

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

// A source larger than one segment (codec/lzma2_segment.h) is encoded as
// segments, each by a job of its own on an open of its own, and joined into
// the destination in order.
struct EncodedSegment {
  bool sourceOpened = false;  // false: nothing was read
  bool endsSource = false;    // the open file and the path both end where the segment does
  int error = 0;              // the system's error code of a failure, when it had one
  codec::SegmentEncoding encoding;
};

// Encodes segment index of the file at source: the bytes from index times
// the segment size on, up to one segment, after the bytes before them as
// its preset. The source is only read and takes no lock.
EncodedSegment EncodeSourceSegment(const std::u16string& source, uint64_t index,
                                   const codec::CancelFlag* cancel = nullptr);

// The number of segments a source of size bytes is cut into; 0 for a source
// that fits in one and is encoded whole, by EncodeSourceFile.
uint64_t SegmentCount(uint64_t size);

// Joins a source's segments, taken in order, into a new destination (created
// as EncodeSourceFile creates it). plannedSize is the source's size when its
// segments were planned: the source is whole only if every planned segment
// continues the one before and the last ends the source there.
class SegmentedDestination {
 public:
  SegmentedDestination(const std::u16string& destination, uint64_t plannedSize);
  SegmentedDestination(const SegmentedDestination&) = delete;
  SegmentedDestination& operator=(const SegmentedDestination&) = delete;

  bool IsOpen() const { return file_.IsOpen(); }
  // Takes the next segment; false once no more are wanted: a failure, or the
  // source changed so that the stream ends before this segment.
  bool Take(const EncodedSegment& segment);
  // Ends the stream and closes the destination. After a failure the
  // destination keeps what was written; removing it is the caller's business.
  EncodedSource Finish();

 private:
  void Fail(int error);

  platform::File file_;
  codec::FileByteSink sink_;
  codec::Lzma2SegmentJoiner joiner_;
  const uint64_t plannedSize_;
  uint64_t taken_ = 0;
  bool lastEndsSource_ = false;
  EncodedSource result_;
};

}  // namespace velazip
