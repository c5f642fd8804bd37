// Packed entries: a source LZMA2-encoded whole, or as segments encoded
// apart and joined into one stream in a temporary file.
#include <cerrno>
#include <new>
#include <utility>
#include <vector>

#include "writer/source_encoding.h"

namespace velazip {
namespace {

// A file of at most one segment is read whole and encoded as its stream's
// only segment, so that pieces of it that would not compress are kept as
// they are; the rest comes out as one encoder writes it.
// temporaryFailed: whether the destination is what failed.
codec::FileEncoding EncodeAsOneSegment(const platform::File& source, platform::File& destination,
                                       const codec::SegmentLayout& cut, codec::Lzma2Encoder* encoder,
                                       const codec::CancelFlag* cancel, bool& temporaryFailed) {
  codec::FileEncoding encoding;
  codec::FileByteSource in(source);
  const codec::SegmentEncoding segment = codec::EncodeLzma2Segment(nullptr, 0, in, cut, cancel, encoder);
  codec::FileByteSink out(destination);
  codec::Lzma2SegmentJoiner joiner(out, cut);
  encoding.encoded =
      segment.encoded && joiner.Append(segment) == codec::Lzma2SegmentJoiner::Outcome::Joined && joiner.Finish();
  temporaryFailed = segment.encoded && !encoding.encoded;
  encoding.consumed = segment.consumed;
  // A failure of the encoder itself has no system error but memory's.
  if (!encoding.encoded) encoding.error = segment.outOfMemory ? ENOMEM : codec::FailureCode(in, out);
  return encoding;
}

}  // namespace

EncodedSource EncodeSourceFile(SharedSource& shared, const codec::SegmentLayout& layout, codec::Lzma2Encoder* encoder,
                               const codec::CancelFlag* cancel) {
  EncodedSource encoded;
  codec::FileEncoding& encoding = encoded.encoding;
  const SharedSource::Reading reading(shared);
  if (reading.file() == nullptr) {
    encoding.error = reading.error();
    return encoded;
  }
  encoded.sourceOpened = true;
  platform::Status created;
  encoded.temporary = TemporaryEncoding::Create(shared.faults(), &created);
  if (!encoded.temporary.IsOpen()) {
    encoding.error = created.code();
    encoded.temporaryFailed = true;
    return encoded;
  }
  // The encoding is read back through the descriptor that wrote it, so a
  // close is never needed to trust it.
  // A file larger than a segment now than when it was planned is encoded
  // as it comes, to its end.
  const codec::SegmentLayout cut = layout.ForSource(reading.openedSize());
  encoding =
      layout.SegmentCount(reading.openedSize()) == 0
          ? EncodeAsOneSegment(*reading.file(), encoded.temporary.file(), cut, encoder, cancel, encoded.temporaryFailed)
          : codec::EncodeFileToLzma2(*reading.file(), encoded.temporary.file(), cancel);
  if (encoding.encoded) encoded.sourceWhole = encoding.consumed == reading.openedSize() && reading.Unchanged();
  PieceRead(shared, 0);
  return encoded;
}

EncodedSegment EncodeSourceSegment(SharedSource& shared, uint64_t index, const codec::SegmentLayout& cut,
                                   codec::Lzma2Encoder* encoder, const codec::CancelFlag* cancel) {
  EncodedSegment segment;
  const SharedSource::Reading reading(shared);
  if (reading.file() == nullptr) {
    segment.error = reading.error();
    return segment;
  }
  segment.sourceOpened = true;
  const uint64_t offset = index * cut.segmentSize;
  const uint64_t presetSize = cut.PresetSize(offset);
  codec::FileByteSource in(*reading.file(), offset - presetSize);
  try {
    std::vector<uint8_t> preset(presetSize);
    size_t presetRead = 0;
    if (!in.Read(preset.data(), preset.size(), &presetRead)) {
      segment.error = in.failure().code();
      return segment;
    }
    // A preset cut short means the file shrank: the segment is encoded after
    // what there was, and its CRC tells the join that it does not follow on.
    preset.resize(presetRead);
    segment.encoding = codec::EncodeLzma2Segment(preset.data(), preset.size(), in, cut, cancel, encoder);
    // A failure of the encoder itself has no system error but memory's.
    if (!segment.encoding.encoded) segment.error = segment.encoding.outOfMemory ? ENOMEM : in.failure().code();
  } catch (const std::bad_alloc&) {
    segment.encoding = {};
    segment.error = ENOMEM;
  }
  if (!segment.encoding.encoded) return segment;
  segment.changed = !reading.Unchanged();
  segment.endsSource = offset + segment.encoding.consumed == reading.openedSize();
  PieceRead(shared, index);
  return segment;
}

SegmentedDestination::SegmentedDestination(uint64_t plannedSize, const codec::SegmentLayout& layout,
                                           const platform::FileFaults* faults)
    : temporary_(TemporaryEncoding::Create(faults, &created_)),
      sink_(temporary_.file()),
      joiner_(sink_, layout.ForSource(plannedSize)),
      plannedSize_(plannedSize),
      plannedSegments_(layout.SegmentCount(plannedSize)) {
  result_.sourceOpened = true;
  result_.encoding.encoded = temporary_.IsOpen();
  if (!temporary_.IsOpen()) {
    result_.encoding.error = created_.code();
    result_.temporaryFailed = true;
  }
}

void SegmentedDestination::Fail(int error) {
  result_.encoding.encoded = false;
  result_.encoding.error = error;
}

bool SegmentedDestination::Take(const EncodedSegment& segment) {
  if (!result_.encoding.encoded || joiner_.changed() || changed_) return false;
  if (!segment.sourceOpened || !segment.encoding.encoded) {
    // The first segment's open failing is the file's open failing.
    if (taken_ == 0) result_.sourceOpened = segment.sourceOpened;
    Fail(segment.error);
    return false;
  }
  // Bytes read while the file changed may be a mix of two versions: a later
  // segment so read ends the stream before it; the first is kept, as a file
  // encoded whole would be, and ends the stream after it.
  if (segment.changed && taken_ > 0) {
    changed_ = true;
    return false;
  }
  switch (joiner_.Append(segment.encoding)) {
    case codec::Lzma2SegmentJoiner::Outcome::Joined:
      ++taken_;
      lastEndsSource_ = segment.endsSource;
      changed_ = segment.changed;
      return !changed_;
    case codec::Lzma2SegmentJoiner::Outcome::Changed: return false;
    case codec::Lzma2SegmentJoiner::Outcome::Failed:
      Fail(sink_.failure().code());
      result_.temporaryFailed = true;
      return false;
  }
  return false;
}

EncodedSource SegmentedDestination::Finish() {
  if (!temporary_.IsOpen()) return std::move(result_);
  if (result_.encoding.encoded) {
    if (!joiner_.Finish()) {
      Fail(sink_.failure().code());
      result_.temporaryFailed = true;
    }
  }
  result_.encoding.consumed = joiner_.consumed();
  result_.sourceWhole = !changed_ && !joiner_.changed() && taken_ == plannedSegments_ &&
                        joiner_.consumed() == plannedSize_ && lastEndsSource_;
  result_.temporary = std::move(temporary_);
  return std::move(result_);
}

}  // namespace velazip
