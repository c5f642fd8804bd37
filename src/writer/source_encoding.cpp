#include "writer/source_encoding.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>
#include <vector>

#include "codec/crc32.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "util/file_utils.h"

namespace velazip {
namespace {

std::atomic<SourcePieceHook> g_pieceHook{nullptr};
std::atomic<uint64_t> g_largestFileAhead{0};

void PieceRead(const SharedSource& source, uint64_t index) {
  const SourcePieceHook hook = g_pieceHook.load(std::memory_order_relaxed);
  if (hook != nullptr) hook(source.path(), index);
}

// What an unnamed temporary file's open fails with where the file system,
// or the kernel, has no such files; any other failure is a failure.
bool UnnamedFilesRefused(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

}  // namespace

void SetSourcePieceHook(SourcePieceHook hook) { g_pieceHook.store(hook, std::memory_order_relaxed); }

void OverrideLargestFileAhead(uint64_t bytes) { g_largestFileAhead.store(bytes, std::memory_order_relaxed); }

uint64_t LargestFileAhead(uint64_t writersOwn) {
  const uint64_t set = g_largestFileAhead.load(std::memory_order_relaxed);
  return set != 0 ? set : writersOwn;
}

TemporaryEncoding::TemporaryEncoding(TemporaryEncoding&& other) noexcept
    : file_(std::move(other.file_)), path_(std::exchange(other.path_, {})) {}

TemporaryEncoding& TemporaryEncoding::operator=(TemporaryEncoding&& other) noexcept {
  if (this != &other) {
    Remove();
    file_ = std::move(other.file_);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TemporaryEncoding TemporaryEncoding::Create() {
  TemporaryEncoding temporary;
  const std::u16string folder = platform::TemporaryFolder();
  temporary.file_ =
      platform::File::Open(folder, platform::FileAccess::ReadWrite, platform::FileCreation::UnnamedTemporary);
  if (temporary.IsOpen() || !UnnamedFilesRefused(platform::LastError())) return temporary;
  std::u16string path = folder;
  std::u16string guid;
  NewGuidText(guid);
  if (!AppendPath(path, guid)) {
    platform::SetLastError(ENAMETOOLONG);
    return temporary;
  }
  temporary.file_ =
      platform::File::Open(path, platform::FileAccess::ReadWrite, platform::FileCreation::CreateNewPrivate);
  if (temporary.IsOpen()) temporary.path_ = std::move(path);
  return temporary;
}

void TemporaryEncoding::Remove() {
  file_.Close();
  if (!path_.empty()) DeleteFileIfExists(path_);
  path_.clear();
}

DeflatedSource DeflateSourceFile(SharedSource& shared, size_t blockSize, int level, const std::atomic<bool>* cancel,
                                 const SourcePart& part) {
  DeflatedSource deflated;
  const SharedSource::Reading reading(shared);
  if (reading.file() == nullptr) {
    deflated.file.error = reading.error();
    return deflated;
  }
  deflated.sourceOpened = true;
  const platform::File& source = *reading.file();
  std::string dictionary;
  if (part.offset > 0) {
    dictionary.resize(static_cast<size_t>(std::min<uint64_t>(part.offset, codec::kDeflateDictionarySize)));
    codec::FileByteSource before(source, part.offset - dictionary.size());
    size_t read = 0;
    if (!before.Read(dictionary.data(), dictionary.size(), &read)) {
      deflated.file.error = platform::LastError();
      deflated.file.readFailed = true;
      return deflated;
    }
    // A file that now ends before the part begins has nothing of it to give.
    deflated.dictionaryRead = read == dictionary.size();
    if (!deflated.dictionaryRead) return deflated;
    deflated.dictionaryCrc = codec::Crc32(dictionary.data(), dictionary.size());
  }
  codec::DeflateRange range;
  range.dictionary = dictionary;
  if (part.size) range.limit = *part.size;
  codec::FileByteSource in(source, part.offset);
  deflated.file = codec::DeflateFileInBlocks(in, blockSize, level, cancel, range);
  deflated.changed = !reading.Unchanged();
  if (deflated.file.finished) {
    uint64_t bytesRead = part.offset;
    for (const codec::DeflatedBlock& block : deflated.file.blocks) bytesRead += block.sourceBytes;
    // A part with a size that finishes the stream found the file's end early.
    deflated.sourceWhole = !part.size && bytesRead == reading.openedSize();
  }
  PieceRead(shared, part.index);
  return deflated;
}

bool ContinuesStream(const DeflatedSource& previous, const DeflatedSource& next) {
  return previous.file.reachedLimit && next.dictionaryRead && next.dictionaryCrc == previous.file.tailCrc;
}

EncodedSource EncodeSourceFile(SharedSource& shared, const codec::CancelFlag* cancel) {
  EncodedSource encoded;
  codec::FileEncoding& encoding = encoded.encoding;
  const SharedSource::Reading reading(shared);
  if (reading.file() == nullptr) {
    encoding.error = reading.error();
    return encoded;
  }
  encoded.sourceOpened = true;
  encoded.temporary = TemporaryEncoding::Create();
  if (!encoded.temporary.IsOpen()) {
    encoding.error = platform::LastError();
    return encoded;
  }
  // The encoding is read back through the descriptor that wrote it, so a
  // close is never needed to trust it.
  encoding = codec::EncodeFileToLzma2(*reading.file(), encoded.temporary.file(), cancel);
  if (encoding.encoded) encoded.sourceWhole = encoding.consumed == reading.openedSize() && reading.Unchanged();
  PieceRead(shared, 0);
  return encoded;
}

EncodedSegment EncodeSourceSegment(SharedSource& shared, uint64_t index, const codec::CancelFlag* cancel) {
  EncodedSegment segment;
  const SharedSource::Reading reading(shared);
  if (reading.file() == nullptr) {
    segment.error = reading.error();
    return segment;
  }
  segment.sourceOpened = true;
  const uint64_t offset = index * codec::kSegmentSize;
  const uint64_t presetSize = codec::SegmentPresetSize(offset);
  codec::FileByteSource in(*reading.file(), offset - presetSize);
  try {
    std::vector<uint8_t> preset(presetSize);
    size_t presetRead = 0;
    platform::SetLastError(0);  // a failure of the encoder itself has no system error
    if (!in.Read(preset.data(), preset.size(), &presetRead)) {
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
  segment.changed = !reading.Unchanged();
  segment.endsSource = offset + segment.encoding.consumed == reading.openedSize();
  PieceRead(shared, index);
  return segment;
}

uint64_t SegmentCount(uint64_t size) {
  return size <= codec::kSegmentSize ? 0 : (size + codec::kSegmentSize - 1) / codec::kSegmentSize;
}

SegmentedDestination::SegmentedDestination(uint64_t plannedSize)
    : temporary_(TemporaryEncoding::Create()), sink_(temporary_.file()), joiner_(sink_), plannedSize_(plannedSize) {
  result_.sourceOpened = true;
  result_.encoding.encoded = temporary_.IsOpen();
  if (!temporary_.IsOpen()) result_.encoding.error = platform::LastError();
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
  platform::SetLastError(0);
  switch (joiner_.Append(segment.encoding)) {
    case codec::Lzma2SegmentJoiner::Outcome::Joined:
      ++taken_;
      lastEndsSource_ = segment.endsSource;
      changed_ = segment.changed;
      return !changed_;
    case codec::Lzma2SegmentJoiner::Outcome::Changed: return false;
    case codec::Lzma2SegmentJoiner::Outcome::Failed: Fail(platform::LastError()); return false;
  }
  return false;
}

EncodedSource SegmentedDestination::Finish() {
  if (!temporary_.IsOpen()) return std::move(result_);
  if (result_.encoding.encoded) {
    platform::SetLastError(0);
    if (!joiner_.Finish()) Fail(platform::LastError());
  }
  result_.encoding.consumed = joiner_.consumed();
  result_.sourceWhole = !changed_ && !joiner_.changed() && taken_ == SegmentCount(plannedSize_) &&
                        joiner_.consumed() == plannedSize_ && lastEndsSource_;
  result_.temporary = std::move(temporary_);
  return std::move(result_);
}

}  // namespace velazip
