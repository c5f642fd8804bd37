// The work the writers run ahead on worker threads, one piece of a source
// file each: every job reads the piece with positioned reads from the one
// descriptor the file's SharedSource holds, and hands back what happened as
// results and system error codes, never as log lines or reports, which the
// writer makes in turn on the caller's thread. A piece read while the file
// changed (its version after the reads is not the one opened) says so, and
// the entry ends before it, or after it when it is the file's first.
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
#include "writer/shared_source.h"

namespace velazip {

// A packed source's encoding, in a temporary file of its own in the
// temporary folder, written and read back through the one descriptor. Where
// the file system allows, the file has no name, so nothing of it survives
// the process, however it ends; elsewhere it is named by a GUID (mode 0600)
// and removed when the owner goes. Move-only; one owner.
class TemporaryEncoding {
 public:
  TemporaryEncoding() = default;
  ~TemporaryEncoding() { Remove(); }
  TemporaryEncoding(TemporaryEncoding&& other) noexcept;
  TemporaryEncoding& operator=(TemporaryEncoding&& other) noexcept;
  TemporaryEncoding(const TemporaryEncoding&) = delete;
  TemporaryEncoding& operator=(const TemporaryEncoding&) = delete;

  // Not open on failure, status (when given) telling why. faults: the call's.
  static TemporaryEncoding Create(const platform::FileFaults* faults, platform::Status* status = nullptr);

  bool IsOpen() const { return file_.IsOpen(); }
  platform::File& file() { return file_; }
  // Closes the file and removes its name, if it has one.
  void Remove();

 private:
  platform::File file_;
  std::u16string path_;  // empty for a file without a name
};

// The bytes of a plain entry's source that one deflating job reads: size
// bytes from offset, or from offset to the end of the file for its last part.
struct SourcePart {
  uint64_t index = 0;  // of the part in the file
  uint64_t offset = 0;
  std::optional<uint64_t> size;  // none: the rest of the file
};

// A plain entry's source, or one part of it, deflated into memory.
struct DeflatedSource {
  bool sourceOpened = false;    // false: nothing was read, and file.error says why
  bool changed = false;         // the file was not the version opened once the part was read
  bool sourceWhole = true;      // false: the file ended before the part did, or was
                                // read to its end and does not hold what it held when opened
  bool dictionaryRead = false;  // the 32 KiB before the part were read whole (none before the first)
  uint32_t dictionaryCrc = 0;   // and their CRC-32
  codec::DeflatedFile file;
};

// Deflates the part of the source in blocks of blockSize at level, with the
// 32 KiB before it as its dictionary; cancel, when set from another thread,
// stops it before the next block.
DeflatedSource DeflateSourceFile(SharedSource& source, size_t blockSize, int level,
                                 const std::atomic<bool>* cancel = nullptr, const SourcePart& part = {});

// Whether next's stream may follow previous's in one entry: previous stopped
// at its limit, and the bytes next took as its dictionary are the ones
// previous read last. A part that does not follow would decode to bytes the
// file never held together.
bool ContinuesStream(const DeflatedSource& previous, const DeflatedSource& next);

// A packed entry's source, LZMA2-encoded into a temporary file of its own,
// which goes with the result (a dropped result leaves nothing behind).
struct EncodedSource {
  bool sourceOpened = false;     // false: nothing was read and no temporary file made
  bool sourceWhole = true;       // false: encoded to its end, but it changed meanwhile
  bool temporaryFailed = false;  // the failure is the temporary file's (it could not be made or written)
  codec::FileEncoding encoding;
  TemporaryEncoding temporary;  // open when encoded; read it from its start
};

// Encodes the whole source into a new temporary file, as the one segment of
// its stream (layout.ForSource of its size), with encoder when given. When
// the source cannot be opened no temporary file is made.
EncodedSource EncodeSourceFile(SharedSource& source, const codec::SegmentLayout& layout = {},
                               codec::Lzma2Encoder* encoder = nullptr, const codec::CancelFlag* cancel = nullptr);

// A source larger than one segment (codec/lzma2_segment.h) is encoded as
// segments, each by a job of its own, and joined into the temporary file in
// order.
struct EncodedSegment {
  bool sourceOpened = false;  // false: nothing was read
  bool changed = false;       // the file was not the version opened once the segment was read
  bool endsSource = false;    // the file, as opened, ends where the segment does
  int error = 0;              // the system's error code of a failure, when it had one
  codec::SegmentEncoding encoding;
};

// Encodes segment index of the source cut as cut (the layout's ForSource of
// its planned size): the bytes from index times the segment size on, up to
// one segment, after the bytes before them as its preset; with encoder when
// given.
EncodedSegment EncodeSourceSegment(SharedSource& source, uint64_t index, const codec::SegmentLayout& cut,
                                   codec::Lzma2Encoder* encoder = nullptr, const codec::CancelFlag* cancel = nullptr);

// Joins a source's segments, taken in order, into a new temporary file.
// plannedSize is the source's size when its segments were planned by
// layout: the source is whole only if every planned segment continues the
// one before, none was read while the file changed, and the last ends the
// source there.
class SegmentedDestination {
 public:
  SegmentedDestination(uint64_t plannedSize, const codec::SegmentLayout& layout, const platform::FileFaults* faults);
  SegmentedDestination(const SegmentedDestination&) = delete;
  SegmentedDestination& operator=(const SegmentedDestination&) = delete;

  bool IsOpen() const { return temporary_.IsOpen(); }
  // Takes the next segment; false once no more are wanted: a failure, or the
  // source changed so that the stream ends before this segment.
  bool Take(const EncodedSegment& segment);
  // Ends the stream and hands the temporary file over with the result.
  EncodedSource Finish();

 private:
  void Fail(int error);

  platform::Status created_;  // why the temporary file could not be made
  TemporaryEncoding temporary_;
  codec::FileByteSink sink_;
  codec::Lzma2SegmentJoiner joiner_;
  const uint64_t plannedSize_;
  const uint64_t plannedSegments_;
  uint64_t taken_ = 0;
  bool lastEndsSource_ = false;
  bool changed_ = false;  // a segment was read while the file changed
  EncodedSource result_;
};

// Called by every job once it has read its piece and looked at the version:
// tells the call's probes (CallProbes::pieceRead).
void PieceRead(const SharedSource& source, uint64_t index);

// The largest file a writer reads ahead of the host's first answer: its own
// limit, unless the call's probes set one.
uint64_t LargestFileAhead(uint64_t writersOwn, const CallProbes& probes);

}  // namespace velazip
