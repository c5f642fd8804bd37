#include "writer/source_encoding.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

#include "codec/crc32.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/filesystem.h"

namespace velazip {

bool SourceStayedWhole(const platform::File& source, const std::u16string& path, int64_t sizeAtStart,
                       uint64_t bytesRead) {
  if (sizeAtStart < 0 || bytesRead != static_cast<uint64_t>(sizeAtStart)) return false;
  const auto sizeByPath = platform::GetFileSize(path);
  return source.Size() == sizeAtStart && sizeByPath && *sizeByPath == bytesRead;
}

namespace {

// Reads until buffer is full or the file ends; the bytes read, -1 on error.
int64_t ReadFully(platform::File& source, std::string& buffer) {
  size_t filled = 0;
  while (filled < buffer.size()) {
    const int64_t read = source.Read(buffer.data() + filled, buffer.size() - filled);
    if (read <= 0) return read < 0 ? -1 : static_cast<int64_t>(filled);
    filled += static_cast<size_t>(read);
  }
  return static_cast<int64_t>(filled);
}

}  // namespace

DeflatedSource DeflateSourceFile(const std::u16string& path, size_t blockSize, int level,
                                 const std::atomic<bool>* cancel, const SourcePart& part) {
  DeflatedSource deflated;
  platform::File source = platform::File::Open(path, platform::FileAccess::Read, platform::FileCreation::OpenExisting);
  if (!source.IsOpen()) {
    deflated.file.error = platform::LastError();
    return deflated;
  }
  deflated.opened = true;
  const int64_t sizeAtStart = source.Size();
  std::string dictionary;
  if (part.offset > 0) {
    dictionary.resize(static_cast<size_t>(std::min<uint64_t>(part.offset, codec::kDeflateDictionarySize)));
    const int64_t read = source.Seek(static_cast<int64_t>(part.offset - dictionary.size()), platform::SeekOrigin::Begin)
                             ? ReadFully(source, dictionary)
                             : -1;
    if (read < 0) {
      deflated.file.error = platform::LastError();
      deflated.file.readFailed = true;
      return deflated;
    }
    // A file that now ends before the part begins has nothing of it to give.
    deflated.dictionaryRead = static_cast<size_t>(read) == dictionary.size();
    if (!deflated.dictionaryRead) return deflated;
    deflated.dictionaryCrc = codec::Crc32(dictionary.data(), dictionary.size());
  }
  codec::DeflateRange range;
  range.dictionary = dictionary;
  if (part.size) range.limit = *part.size;
  deflated.file = codec::DeflateFileInBlocks(source, blockSize, level, cancel, range);
  if (deflated.file.finished) {
    uint64_t bytesRead = part.offset;
    for (const codec::DeflatedBlock& block : deflated.file.blocks) bytesRead += block.sourceBytes;
    // A part with a size that finishes the stream found the file's end early.
    deflated.whole = !part.size && SourceStayedWhole(source, path, sizeAtStart, bytesRead);
  }
  return deflated;
}

bool ContinuesStream(const DeflatedSource& previous, const DeflatedSource& next) {
  return previous.file.reachedLimit && next.dictionaryRead && next.dictionaryCrc == previous.file.tailCrc;
}

EncodedSource EncodeSourceFile(const std::u16string& sourcePath, const std::u16string& destinationPath,
                               const codec::CancelFlag* cancel) {
  EncodedSource encoded;
  codec::FileEncoding& encoding = encoded.encoding;
  platform::File source =
      platform::File::Open(sourcePath, platform::FileAccess::Read, platform::FileCreation::OpenExisting);
  if (!source.IsOpen()) {
    encoding.error = platform::LastError();
    return encoded;
  }
  encoded.sourceOpened = true;
  platform::File destination =
      platform::File::Open(destinationPath, platform::FileAccess::Write, platform::FileCreation::CreateNewPrivate);
  if (!destination.IsOpen()) {
    encoding.error = platform::LastError();
    return encoded;  // the source closes with its owner
  }
  const int64_t sizeAtStart = source.Size();
  encoding = codec::EncodeFileToLzma2(source, destination, cancel);
  if (encoding.encoded) encoded.sourceWhole = SourceStayedWhole(source, sourcePath, sizeAtStart, encoding.consumed);
  // A close that fails may have lost written data, so it fails the encoding;
  // the source was only read, and its close cannot change the result.
  if (!destination.Close() && encoding.encoded) {
    encoding.encoded = false;
    encoding.error = platform::LastError();
  }
  source.Close();
  return encoded;
}

EncodedSegment EncodeSourceSegment(const std::u16string& sourcePath, uint64_t index, const codec::CancelFlag* cancel) {
  EncodedSegment segment;
  platform::File source =
      platform::File::Open(sourcePath, platform::FileAccess::Read, platform::FileCreation::OpenExisting);
  if (!source.IsOpen()) {
    segment.error = platform::LastError();
    return segment;
  }
  segment.sourceOpened = true;
  const uint64_t offset = index * codec::kSegmentSize;
  const uint64_t presetSize = codec::SegmentPresetSize(offset);
  codec::FileByteSource in(source);
  try {
    std::vector<uint8_t> preset(presetSize);
    size_t presetRead = 0;
    platform::SetLastError(0);  // a failure of the encoder itself has no system error
    if (!source.Seek(static_cast<int64_t>(offset - presetSize), platform::SeekOrigin::Begin) ||
        !in.Read(preset.data(), preset.size(), &presetRead)) {
      segment.error = platform::LastError();
      return segment;
    }
    // A preset cut short means the file shrank: the segment is encoded after
    // what there was, and its CRC tells the join that it does not follow on.
    preset.resize(presetRead);
    segment.encoding = codec::EncodeLzma2Segment(preset.data(), preset.size(), in, codec::kSegmentSize, cancel);
  } catch (const std::bad_alloc&) {
    segment.encoding = {};
    platform::SetLastError(ENOMEM);
  }
  if (!segment.encoding.encoded) {
    segment.error = platform::LastError();
    return segment;
  }
  const uint64_t end = offset + segment.encoding.consumed;
  const auto sizeByPath = platform::GetFileSize(sourcePath);
  segment.endsSource = source.Size() == static_cast<int64_t>(end) && sizeByPath && *sizeByPath == end;
  return segment;
}

uint64_t SegmentCount(uint64_t size) {
  return size <= codec::kSegmentSize ? 0 : (size + codec::kSegmentSize - 1) / codec::kSegmentSize;
}

SegmentedDestination::SegmentedDestination(const std::u16string& destination, uint64_t plannedSize)
    : file_(platform::File::Open(destination, platform::FileAccess::Write, platform::FileCreation::CreateNewPrivate)),
      sink_(file_),
      joiner_(sink_),
      plannedSize_(plannedSize) {
  result_.sourceOpened = true;
  result_.encoding.encoded = file_.IsOpen();
  if (!file_.IsOpen()) result_.encoding.error = platform::LastError();
}

void SegmentedDestination::Fail(int error) {
  result_.encoding.encoded = false;
  result_.encoding.error = error;
}

bool SegmentedDestination::Take(const EncodedSegment& segment) {
  if (!result_.encoding.encoded || joiner_.changed()) return false;
  if (!segment.sourceOpened || !segment.encoding.encoded) {
    // The first segment's open failing is the file's open failing.
    if (taken_ == 0) result_.sourceOpened = segment.sourceOpened;
    Fail(segment.error);
    return false;
  }
  platform::SetLastError(0);
  switch (joiner_.Append(segment.encoding)) {
    case codec::Lzma2SegmentJoiner::Outcome::Joined:
      ++taken_;
      lastEndsSource_ = segment.endsSource;
      return true;
    case codec::Lzma2SegmentJoiner::Outcome::Changed:
      return false;
    case codec::Lzma2SegmentJoiner::Outcome::Failed:
      Fail(platform::LastError());
      return false;
  }
  return false;
}

EncodedSource SegmentedDestination::Finish() {
  if (!file_.IsOpen()) return result_;
  if (result_.encoding.encoded) {
    platform::SetLastError(0);
    if (!joiner_.Finish()) Fail(platform::LastError());
  }
  // A close that fails may have lost written data, so it fails the encoding.
  if (!file_.Close() && result_.encoding.encoded) Fail(platform::LastError());
  result_.encoding.consumed = joiner_.consumed();
  result_.sourceWhole = !joiner_.changed() && taken_ == SegmentCount(plannedSize_) &&
                        joiner_.consumed() == plannedSize_ && lastEndsSource_;
  return result_;
}

}  // namespace velazip
