#include "writer/vela_zip_handler.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "codec/lzma2_encoder.h"
#include "codec/lzma2_segment.h"
#include "container/packed_entry.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "report/logging.h"
#include "report/messages.h"
#include "util/file_utils.h"
#include "util/memory_budget.h"
#include "util/string_utils.h"
#include "util/work_ahead_pool.h"
#include "writer/entry_naming.h"
#include "writer/file_entry.h"

namespace velazip::Vela {
namespace {

// The encoder's output for one file, removed on every way out of the add.
class TemporaryFile {
 public:
  TemporaryFile() {
    path_ = platform::TemporaryFolder();
    std::u16string guid;
    NewGuidText(guid);
    if (!AppendPath(path_, guid)) path_.clear();
  }
  ~TemporaryFile() { Remove(); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::u16string& path() const { return path_; }
  void Remove() {
    if (!path_.empty()) DeleteFileIfExists(path_);
    path_.clear();
  }

 private:
  std::u16string path_;
};

// Writes the stored entry, without data, of a folder.
// The walk's own examination of the folder gives its date and attributes.
void WriteFolderEntry(ZipArchiveWriter& archive, const PlannedItem& folder) {
  auto name = StoredEntryName(folder.relativePath);
  if (!name) return;
  name->bytes = FolderEntryName(name->bytes);
  const EntryInfo info =
      folder.HasStatus() ? EntryFileInfoFor(folder.status, *name) : EntryFileInfoFor(folder.path, *name);
  // Without data the entry is complete at once; the results change nothing.
  archive.BeginEntry(*name, info, {}, kMethodStored, 0, 0);
  archive.EndEntry();
}

using PackedPool = WorkAheadPool<std::variant<EncodedSource, EncodedSegment>>;

// Stops segment jobs that are no longer wanted: the cancel flag ends those
// running at their next read, and the tickets go last first, so that queued
// jobs leave the queue before the running ones are waited for.
void DropSegments(codec::CancelFlag& cancel, std::deque<PackedPool::Ticket>& tickets) {
  cancel.store(true, std::memory_order_relaxed);
  while (!tickets.empty()) {
    tickets.back().Discard();
    tickets.pop_back();
  }
}

// Joins the segments of a file, collected in order, into its temporary file.
EncodedSource JoinSegments(std::deque<PackedPool::Ticket>& tickets, codec::CancelFlag& cancel,
                           const std::u16string& destination, uint64_t plannedSize) {
  SegmentedDestination joined(destination, plannedSize);
  while (joined.IsOpen() && !tickets.empty()) {
    const auto segment = tickets.front().Collect();
    tickets.pop_front();
    if (!joined.Take(std::get<EncodedSegment>(segment))) break;
  }
  DropSegments(cancel, tickets);
  return joined.Finish();
}

}  // namespace

// Encodes one file into its temporary file; cancel stops it early.
struct VelaZipHandler::EncodeJob {
  std::u16string source;
  std::u16string destination;
  const codec::CancelFlag* cancel = nullptr;

  EncodedSource operator()() const { return EncodeSourceFile(source, destination, cancel); }
};

// Encodes one segment of a file into memory; cancel stops it early.
struct VelaZipHandler::SegmentJob {
  std::u16string source;
  uint64_t index = 0;
  const codec::CancelFlag* cancel = nullptr;

  EncodedSegment operator()() const { return EncodeSourceSegment(source, index, cancel); }
};

// A file encoded ahead by the pool: its temporary file, the job filling it
// or the jobs encoding its segments (none when there is no temporary path)
// and the flag that stops them.
struct VelaZipHandler::EncodeAhead {
  TemporaryFile temporary;
  EncoderPool::Ticket ticket;
  std::deque<EncoderPool::Ticket> segments;  // in order, for a file of more than one segment
  uint64_t sourceSize = 0;                   // as the walk saw it; bounds the temporary space
  codec::CancelFlag cancel{false};

  EncodeAhead() = default;
  // Stops the jobs at their next read, waits for them and only then removes
  // what they wrote.
  ~EncodeAhead() {
    DropSegments(cancel, segments);
    ticket.Discard();
    temporary.Remove();
  }
  EncodeAhead(const EncodeAhead&) = delete;
  EncodeAhead& operator=(const EncodeAhead&) = delete;
};

VelaZipHandler::VelaZipHandler() = default;

VelaZipHandler::~VelaZipHandler() = default;

bool VelaZipHandler::CompressFolder(const std::u16string& folder, const std::u16string& archive) {
  // A relative folder is walked through its full path, so that the walk does
  // not join it to itself.
  const std::u16string root = folder.empty() ? folder : platform::FullPath(folder);
  if (!frame_.Open(archive, &root)) {
    LogMessage(LogRoute::Handler, kLevelError, messages::kVelazipHandler, messages::kOpeningZipFailed, archive);
    return false;
  }
  // The walk first lists what the archive will hold, in order; the files are
  // then encoded ahead on every core while the entries are written in turn.
  // Each worker's encoder may take some 200 MiB for its match finder, so the
  // memory budget bounds how many run at once.
  const uint64_t encoderMemory = codec::SegmentEncoderMemory();
  const unsigned workers = static_cast<unsigned>(
      std::max<uint64_t>(1, std::min<uint64_t>(DefaultWorkerCount(), DefaultMemoryBudget() / encoderMemory)));
  EncoderPool pool(workers);
  // A file too large to be started ahead has its segments submitted as the
  // writer takes them, a few more than the workers so that none waits.
  const size_t segmentWindow = workers + 2;
  // Encoding runs ahead of the writer by up to this many source bytes, so
  // that the workers keep busy past a large file while the temporary folder
  // never holds much more than this at once. A file larger than that is
  // encoded in its turn, once the host has said it wants it.
  constexpr uint64_t kAheadBytes = 256ull << 20;
  std::map<size_t, std::unique_ptr<EncodeAhead>> ahead;  // after the pool: its tickets end first
  return frame_.WriteFolder(
      root, kAheadBytes,
      [&](size_t index, const PlannedItem& file) -> uint64_t {
        auto encoding = StartEncoding(pool, file, kAheadBytes);
        if (encoding == nullptr) return 0;
        const uint64_t size = encoding->sourceSize;
        ahead[index] = std::move(encoding);
        return size;
      },
      [&](size_t index, const PlannedItem& item) {
        if (item.kind == PlannedItem::Kind::Folder) {
          return WriteFolderEntry(frame_.archive(), item);
        }
        const auto node = ahead.extract(index);
        AddFile(item.path, node.empty() ? nullptr : node.mapped().get(), pool, segmentWindow);
      });
}

std::unique_ptr<VelaZipHandler::EncodeAhead> VelaZipHandler::StartEncoding(EncoderPool& pool,
                                                                           const PlannedItem& file,
                                                                           uint64_t largestSize) {
  const std::u16string sourcePath = ResolvePath(frame_.rootFolder(), file.path);
  // The walk's examination gives the size; the encoder finds the true end.
  const uint64_t size = file.HasStatus() ? file.status.size : platform::GetFileSize(sourcePath).value_or(0);
  if (size > largestSize) return nullptr;
  auto encoding = std::make_unique<EncodeAhead>();
  encoding->sourceSize = size;
  if (encoding->temporary.path().empty()) return encoding;
  const uint64_t segments = SegmentCount(size);
  if (segments == 0) {
    encoding->ticket = pool.Submit(EncodeJob{sourcePath, encoding->temporary.path(), &encoding->cancel});
  }
  for (uint64_t index = 0; index < segments; ++index) {
    encoding->segments.push_back(pool.Submit(SegmentJob{sourcePath, index, &encoding->cancel}));
  }
  return encoding;
}

EncodedSource VelaZipHandler::EncodeInSegments(EncoderPool& pool, size_t window, const std::u16string& sourcePath,
                                               uint64_t size, const std::u16string& destination) {
  codec::CancelFlag cancel{false};
  std::deque<EncoderPool::Ticket> inFlight;  // after cancel: dropped before it goes
  SegmentedDestination joined(destination, size);
  const uint64_t count = SegmentCount(size);
  uint64_t next = 0;
  while (joined.IsOpen()) {
    while (next < count && inFlight.size() < window) {
      inFlight.push_back(pool.Submit(SegmentJob{sourcePath, next++, &cancel}));
    }
    if (inFlight.empty()) break;
    const auto segment = inFlight.front().Collect();
    inFlight.pop_front();
    if (!joined.Take(std::get<EncodedSegment>(segment))) break;
  }
  DropSegments(cancel, inFlight);
  return joined.Finish();
}

bool VelaZipHandler::AddFile(const std::u16string& filePath, EncodeAhead* ahead, EncoderPool& pool, size_t window) {
  const FileAddStart start = frame_.StartAdd(filePath);
  // Work started ahead for a file that does not go on stops with its owner.
  if (!start.plan) return frame_.Refused(start);
  const FileEntryPlan& plan = *start.plan;

  // The size text states the bytes the encoder consumed, so that it always
  // describes the stored stream, even if the file changed meanwhile.
  std::optional<TemporaryFile> ownTemporary;
  TemporaryFile& temporary = ahead != nullptr ? ahead->temporary : ownTemporary.emplace();
  EncodedSource source;
  source.encoding.error = ENAMETOOLONG;  // when there is no temporary path
  if (ahead != nullptr) {
    if (ahead->ticket) source = std::get<EncodedSource>(ahead->ticket.Collect());
    if (!ahead->segments.empty()) {
      source = JoinSegments(ahead->segments, ahead->cancel, temporary.path(), ahead->sourceSize);
    }
  } else if (!temporary.path().empty()) {
    const uint64_t size = platform::GetFileSize(plan.fullPath).value_or(0);
    source = SegmentCount(size) > 0 ? EncodeInSegments(pool, window, plan.fullPath, size, temporary.path())
                                    : EncodeJob{plan.fullPath, temporary.path()}();
  }
  const codec::FileEncoding& encoding = source.encoding;
  if (!encoding.encoded) {
    return frame_.Lost(source.sourceOpened ? messages::kFileCompressFailed : messages::kFileOpenFailed, plan,
                       encoding.error);
  }

  platform::File encoded =
      platform::File::Open(temporary.path(), platform::FileAccess::Read, platform::FileCreation::OpenExisting);
  if (!encoded.IsOpen()) return frame_.Lost(messages::kFileCompressFailed, plan, platform::LastError());

  const std::string sizeField = SizeExtraField(encoding.consumed);
  const EntryWriteResult written =
      WriteFileEntry(frame_.archive(), plan, EntryFormat::Stored(sizeField), encoded, frame_.progress(), frame_.log());
  encoded.Close();
  temporary.Remove();
  return frame_.Finish(filePath, plan, written, source.sourceWhole);
}

}  // namespace velazip::Vela
