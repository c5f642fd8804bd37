#include "writer/vela_zip_handler.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>

#include "codec/lzma2_encoder.h"
#include "codec/lzma2_segment.h"
#include "container/packed_entry.h"
#include "platform/filesystem.h"
#include "report/logging.h"
#include "report/messages.h"
#include "util/memory_budget.h"
#include "util/string_utils.h"
#include "util/work_ahead_pool.h"
#include "writer/entry_naming.h"
#include "writer/file_entry.h"

namespace velazip::Vela {
namespace {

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

// Joins the segments of a file, collected in order, into a temporary file.
EncodedSource JoinSegments(std::deque<PackedPool::Ticket>& tickets, codec::CancelFlag& cancel, uint64_t plannedSize) {
  SegmentedDestination joined(plannedSize);
  while (joined.IsOpen() && !tickets.empty()) {
    const auto segment = tickets.front().Collect();
    tickets.pop_front();
    if (!joined.Take(std::get<EncodedSegment>(segment))) break;
  }
  DropSegments(cancel, tickets);
  return joined.Finish();
}

}  // namespace

// Encodes one file into a temporary file of its own; cancel stops it early.
struct VelaZipHandler::EncodeJob {
  std::shared_ptr<SharedSource> source;
  const codec::CancelFlag* cancel = nullptr;

  EncodedSource operator()() const { return EncodeSourceFile(*source, cancel); }
};

// Encodes one segment of a file into memory; cancel stops it early.
struct VelaZipHandler::SegmentJob {
  std::shared_ptr<SharedSource> source;
  uint64_t index = 0;
  const codec::CancelFlag* cancel = nullptr;

  EncodedSegment operator()() const { return EncodeSourceSegment(*source, index, cancel); }
};

// A file encoded ahead by the pool: the source its jobs read, the job
// encoding it whole or the jobs encoding its segments, and the flag that
// stops them.
struct VelaZipHandler::EncodeAhead {
  std::shared_ptr<SharedSource> source;
  EncoderPool::Ticket ticket;
  std::deque<EncoderPool::Ticket> segments;  // in order, for a file of more than one segment
  uint64_t sourceSize = 0;                   // as the walk saw it; bounds the temporary space
  BudgetShare memory;                        // what its segments hold until they are joined
  codec::CancelFlag cancel{false};

  EncodeAhead() = default;
  ~EncodeAhead() { Stop(); }
  EncodeAhead(const EncodeAhead&) = delete;
  EncodeAhead& operator=(const EncodeAhead&) = delete;

  // Stops the jobs at their next read and waits for them; what they wrote
  // goes with their results.
  void Stop() {
    DropSegments(cancel, segments);
    ticket.Discard();
  }
};

VelaZipHandler::VelaZipHandler(const Settings& settings) : settings_(settings) {}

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
  // Each worker's encoder takes a lot of memory for its match finder, so the
  // memory budget bounds how many run at once: as many as it holds beside
  // what other calls hold, and one even when it holds none.
  const uint64_t encoderMemory = codec::SegmentEncoderMemory();
  const BudgetShare encoders = settings_.memory->TakeUnits(encoderMemory, settings_.workers);
  const auto workers = static_cast<unsigned>(encoders.bytes() / encoderMemory);
  EncoderPool pool(workers);
  // A file too large to be started ahead has its segments submitted as the
  // writer takes them, a few more than the workers so that none waits.
  const size_t segmentWindow = workers + 2;
  // Encoding runs ahead of the writer by up to this many source bytes, so
  // that the workers keep busy past a large file while the temporary folder
  // never holds much more than this at once. A file larger than that is
  // encoded in its turn, once the host has said it wants it.
  constexpr uint64_t kAheadBytes = 256ull << 20;
  const uint64_t largestFileAhead = LargestFileAhead(kAheadBytes);
  std::map<size_t, std::unique_ptr<EncodeAhead>> ahead;  // after the pool: its tickets end first
  const bool written = frame_.WriteFolder(
      root, kAheadBytes,
      [&](size_t index, const PlannedItem& file) -> uint64_t {
        auto encoding = StartEncoding(pool, file, largestFileAhead);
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
  // However the walk ended, every file still ahead is told to stop and
  // nothing queued starts before the running jobs are waited for.
  for (auto& [index, encoding] : ahead) encoding->cancel.store(true, std::memory_order_relaxed);
  pool.DropQueued();
  return written;
}

std::unique_ptr<VelaZipHandler::EncodeAhead> VelaZipHandler::StartEncoding(EncoderPool& pool, const PlannedItem& file,
                                                                           uint64_t largestSize) {
  const std::u16string sourcePath = ResolvePath(frame_.rootFolder(), file.path);
  // The walk's examination gives the size; the encoder finds the true end.
  const uint64_t size = file.HasStatus() ? file.status.size : platform::GetFileSize(sourcePath).value_or(0);
  if (size > largestSize) return nullptr;
  const uint64_t segments = SegmentCount(size);
  // Segments wait in memory until the writer joins them: a file whose
  // segments the budget does not hold now is encoded in its turn.
  BudgetShare memory;
  if (segments > 0 && !(memory = settings_.memory->TryTake(size))) return nullptr;
  auto encoding = std::make_unique<EncodeAhead>();
  encoding->sourceSize = size;
  encoding->memory = std::move(memory);
  encoding->source = std::make_shared<SharedSource>(sourcePath, std::max<uint64_t>(1, segments));
  if (segments == 0) encoding->ticket = pool.Submit(EncodeJob{encoding->source, &encoding->cancel});
  for (uint64_t index = 0; index < segments; ++index) {
    encoding->segments.push_back(pool.Submit(SegmentJob{encoding->source, index, &encoding->cancel}));
  }
  return encoding;
}

EncodedSource VelaZipHandler::EncodeInSegments(EncoderPool& pool, size_t window,
                                               const std::shared_ptr<SharedSource>& source, uint64_t size) {
  // The segments in flight are held in memory, within the budget.
  const BudgetShare memory = settings_.memory->TakeUnits(codec::kSegmentSize, window);
  window = static_cast<size_t>(memory.bytes() / codec::kSegmentSize);
  codec::CancelFlag cancel{false};
  std::deque<EncoderPool::Ticket> inFlight;  // after cancel: dropped before it goes
  SegmentedDestination joined(size);
  const uint64_t count = SegmentCount(size);
  uint64_t next = 0;
  while (joined.IsOpen()) {
    while (next < count && inFlight.size() < window) {
      inFlight.push_back(pool.Submit(SegmentJob{source, next++, &cancel}));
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

  // Encoding that ran ahead read the file before the host was asked about
  // it: one that changed meanwhile is encoded again, as the host leaves it.
  if (ahead != nullptr && !ahead->source->StillAsReadAhead()) {
    ahead->Stop();
    ahead = nullptr;
  }
  // The size text states the bytes the encoder consumed, so that it always
  // describes the stored stream, even if the file changed meanwhile.
  std::shared_ptr<SharedSource> shared;
  EncodedSource source;
  if (ahead != nullptr) {
    shared = ahead->source;
    if (ahead->ticket) source = std::get<EncodedSource>(ahead->ticket.Collect());
    if (!ahead->segments.empty()) source = JoinSegments(ahead->segments, ahead->cancel, ahead->sourceSize);
  } else {
    const uint64_t size = platform::GetFileSize(plan.fullPath).value_or(0);
    const uint64_t segments = SegmentCount(size);
    shared = std::make_shared<SharedSource>(plan.fullPath, std::max<uint64_t>(1, segments));
    source = segments > 0 ? EncodeInSegments(pool, window, shared, size) : EncodeJob{shared}();
  }
  const codec::FileEncoding& encoding = source.encoding;
  if (!encoding.encoded) {
    return frame_.Lost(source.sourceOpened ? messages::kFileCompressFailed : messages::kFileOpenFailed, plan,
                       encoding.error);
  }

  const std::string sizeField = SizeExtraField(encoding.consumed);
  const EntryWriteResult written = WriteFileEntry(frame_.archive(), plan, EntryFormat::Stored(sizeField),
                                                  source.temporary.file(), frame_.progress(), frame_.log());
  source.temporary.Remove();
  // The jobs compared the open file with the version opened; the path is
  // looked at once more after the last read, so that a new version moved
  // over it is told too.
  const bool sourceWhole = source.sourceWhole && (!written.complete || shared->UnchangedAfterReads());
  return frame_.Finish(filePath, plan, written, sourceWhole);
}

}  // namespace velazip::Vela
