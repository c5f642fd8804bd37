#include "writer/vela_zip_handler.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <variant>

#include "codec/lzma2_encoder.h"
#include "codec/lzma2_segment.h"
#include "container/packed_entry.h"
#include "platform/filesystem.h"
#include "report/logging.h"
#include "report/messages.h"
#include "util/memory_budget.h"
#include "util/string_utils.h"
#include "util/work_ahead_pool.h"
#include "writer/encoder_shelf.h"
#include "writer/entry_naming.h"
#include "writer/file_entry.h"
#include "writer/shared_source.h"
#include "writer/source_encoding.h"

namespace velazip::Vela {
namespace {

// A job encodes a whole file or one segment of a larger one.
using EncoderPool = WorkAheadPool<std::variant<EncodedSource, EncodedSegment>>;

// Stops segment jobs that are no longer wanted: the cancel flag ends those
// running at their next read, and the tickets go last first, so that queued
// jobs leave the queue before the running ones are waited for.
void DropSegments(codec::CancelFlag& cancel, std::deque<EncoderPool::Ticket>& tickets) {
  cancel.store(true, std::memory_order_relaxed);
  while (!tickets.empty()) {
    tickets.back().Discard();
    tickets.pop_back();
  }
}

// Joins the segments of a file, collected in order, into a temporary file.
// topUp, when given, may submit more segments before each is collected.
EncodedSource JoinSegments(std::deque<EncoderPool::Ticket>& tickets, codec::CancelFlag& cancel, uint64_t plannedSize,
                           const codec::SegmentLayout& layout, const platform::FileFaults* faults,
                           const std::function<void()>& topUp = {}) {
  SegmentedDestination joined(plannedSize, layout, faults);
  while (joined.IsOpen()) {
    if (topUp) topUp();
    if (tickets.empty()) break;
    const auto segment = tickets.front().Collect();
    tickets.pop_front();
    if (!joined.Take(std::get<EncodedSegment>(segment))) break;
  }
  DropSegments(cancel, tickets);
  return joined.Finish();
}

}  // namespace

// Encodes one file into a temporary file of its own, with an encoder from
// the shelf; cancel stops it early.
struct VelaZipHandler::EncodeJob {
  std::shared_ptr<SharedSource> source;
  const codec::CancelFlag* cancel = nullptr;
  const codec::SegmentLayout* layout = nullptr;
  EncoderShelf* shelf = nullptr;
  uint64_t size = 0;  // as planned: the encoder that fits it is preferred

  EncodedSource operator()() const {
    const EncoderShelf::Lease encoder = shelf->Take(codec::WorkingDictionarySize(size));
    return EncodeSourceFile(*source, *layout, encoder.get(), cancel);
  }
};

// Encodes one segment of a file, cut as cut, into memory, with an encoder
// from the shelf; cancel stops it early.
struct VelaZipHandler::SegmentJob {
  std::shared_ptr<SharedSource> source;
  uint64_t index = 0;
  codec::SegmentLayout cut;
  const codec::CancelFlag* cancel = nullptr;
  EncoderShelf* shelf = nullptr;

  EncodedSegment operator()() const {
    const EncoderShelf::Lease encoder = shelf->Take(cut.dictionarySize);
    return EncodeSourceSegment(*source, index, cut, encoder.get(), cancel);
  }
};

// A file encoded ahead by the pool: the source its jobs read, the job
// encoding it whole or the jobs encoding its segments, and the flag that
// stops them.
struct VelaZipHandler::CompressingFile {
  std::shared_ptr<SharedSource> source;
  EncoderPool::Ticket ticket;
  std::deque<EncoderPool::Ticket> segments;  // in order, for a file of more than one segment
  uint64_t sourceSize = 0;                   // as the walk saw it; bounds the temporary space
  BudgetShare memory;                        // what its segments hold until they are joined
  codec::CancelFlag cancel{false};

  CompressingFile() = default;
  ~CompressingFile() { Stop(); }
  CompressingFile(const CompressingFile&) = delete;
  CompressingFile& operator=(const CompressingFile&) = delete;

  // Stops the jobs at their next read and waits for them; what they wrote
  // goes with their results.
  void Stop() {
    DropSegments(cancel, segments);
    ticket.Discard();
  }
};

// The memory budget bounds how many encoders run at once: each worker's
// encoder takes a lot of memory for its match finder. Encoding runs ahead of
// the writer by up to kAheadBytes source bytes, so that the workers keep busy
// past a large file while the temporary folder never holds much more than
// that at once. A file larger than that is encoded in its turn, once the host
// has said it wants it, its segments submitted as the writer takes them, a
// few more than the workers so that none waits.
class VelaZipHandler::EncodeStep final : public FileDataStep {
 public:
  static constexpr uint64_t kAheadBytes = 256ull << 20;
  // What starting an encoder costs, as bytes of work of a batch.
  static constexpr uint64_t kEncoderStartWeight = 256ull << 10;

  // As many encoders as the budget holds beside what other calls hold, and
  // one even when it holds none.
  EncodeStep(const Settings& settings, const codec::SegmentLayout& layout)
      : settings_(settings),
        memory_(*settings.memory),
        layout_(layout),
        encoders_(memory_.TakeUnits(layout.EncoderMemory(), settings.workers)),
        workers_(static_cast<unsigned>(encoders_.bytes() / layout.EncoderMemory())),
        segmentWindow_(workers_ + 2),
        largestFileAhead_(LargestFileAhead(kAheadBytes, settings.probes)),
        pool_(workers_, settings.probes) {}
  // However the walk ended, every file still ahead is told to stop and
  // nothing queued starts before the running jobs are waited for.
  ~EncodeStep() override {
    for (auto& [index, encoding] : ahead_) encoding->cancel.store(true, std::memory_order_relaxed);
    pool_.DropQueued();
  }
  EncodeStep(const EncodeStep&) = delete;
  EncodeStep& operator=(const EncodeStep&) = delete;

  // Starts encoding the file on the pool (whole, or as all its segments);
  // nothing for a file larger than the largest started ahead.
  uint64_t StartAhead(size_t index, const PlannedItem& file) override;
  // Encoded ahead when it was started, otherwise (or when the file changed
  // while the host was asked about it) encoded now, its segments on the pool
  // with at most segmentWindow_ of them submitted at once.
  FileData WriteEntry(size_t index, const PlannedItem& file, const FileEntryPlan& plan, OpenArchive archive) override;
  void Drop(size_t index) override { ahead_.erase(index); }
  void StartedListed() override { pool_.HandOverSmallJobs(); }

 private:
  // Encodes a file of more than one segment into a temporary file, its
  // segments on the pool with at most window of them submitted and not yet
  // joined.
  EncodedSource EncodeInSegments(EncoderPool& pool, size_t window, const std::shared_ptr<SharedSource>& source,
                                 uint64_t size);

  const Settings settings_;  // the call's: its sources are opened with its faults
  MemoryBudget& memory_;
  const codec::SegmentLayout layout_;
  const BudgetShare encoders_;  // the encoders' memory, held until the pool has gone
  const unsigned workers_;
  const size_t segmentWindow_;
  const uint64_t largestFileAhead_;
  EncoderShelf shelf_;  // before the pool: no job outlives it
  EncoderPool pool_;
  std::map<size_t, std::unique_ptr<CompressingFile>> ahead_;  // after the pool: its tickets end first
};

VelaZipHandler::VelaZipHandler(const Settings& settings, const codec::SegmentLayout& layout)
    : settings_(settings), layout_(layout) {}

VelaZipHandler::~VelaZipHandler() = default;

bool VelaZipHandler::CompressFolder(const std::u16string& folder, const std::u16string& archive) {
  // A relative folder is walked through its full path, so that the walk does
  // not join it to itself.
  const std::u16string root = folder.empty() ? folder : platform::FullPath(folder);
  // The local extra field of a packed entry is its size text alone.
  frame_.LeaveLocalExtraFieldsAsGiven();
  if (!frame_.Open(archive, &root)) {
    LogMessage(LogRoute::Handler, kLevelError, messages::kVelazipHandler, messages::kOpeningZipFailed, archive);
    return false;
  }
  // The walk first lists what the archive will hold, in order; the files are
  // then encoded ahead on every core while the entries are written in turn.
  EncodeStep step(settings_, layout_);
  return frame_.WriteFolder(root, EncodeStep::kAheadBytes, step);
}

uint64_t VelaZipHandler::EncodeStep::StartAhead(size_t index, const PlannedItem& file) {
  // The walk's examination gives the size; the encoder finds the true end.
  const uint64_t size = file.Size().value_or(0);
  if (size > largestFileAhead_) return 0;
  const uint64_t segments = layout_.SegmentCount(size);
  // Segments wait in memory until the writer joins them: a file whose
  // segments the budget does not hold now is encoded in its turn.
  BudgetShare memory;
  if (segments > 0 && !(memory = memory_.TryTake(size))) return 0;
  auto encoding = std::make_unique<CompressingFile>();
  encoding->sourceSize = size;
  encoding->memory = std::move(memory);
  encoding->source = std::make_shared<SharedSource>(file.path, std::max<uint64_t>(1, segments), settings_);
  // A small file is a small job, weighed with what building its encoder
  // costs, so that a batch holds a few of them and one worker does not
  // encode a long run of files while the writer waits for the first.
  if (segments == 0) {
    encoding->ticket = pool_.SubmitSmall(EncodeJob{encoding->source, &encoding->cancel, &layout_, &shelf_, size},
                                         size + kEncoderStartWeight);
  }
  const codec::SegmentLayout cut = layout_.ForSource(size);
  for (uint64_t index = 0; index < segments; ++index) {
    encoding->segments.push_back(pool_.Submit(SegmentJob{encoding->source, index, cut, &encoding->cancel, &shelf_}));
  }
  ahead_[index] = std::move(encoding);
  return size;
}

EncodedSource VelaZipHandler::EncodeStep::EncodeInSegments(EncoderPool& pool, size_t window,
                                                           const std::shared_ptr<SharedSource>& source, uint64_t size) {
  // The segments in flight are held in memory, within the budget.
  const codec::SegmentLayout cut = layout_.ForSource(size);
  const BudgetShare memory = memory_.TakeUnits(cut.segmentSize, window);
  window = static_cast<size_t>(memory.bytes() / cut.segmentSize);
  codec::CancelFlag cancel{false};
  std::deque<EncoderPool::Ticket> inFlight;  // after cancel: dropped before it goes
  const uint64_t count = layout_.SegmentCount(size);
  uint64_t next = 0;
  return JoinSegments(inFlight, cancel, size, layout_, source->faults(), [&] {
    while (next < count && inFlight.size() < window) {
      inFlight.push_back(pool.Submit(SegmentJob{source, next++, cut, &cancel, &shelf_}));
    }
  });
}

FileData VelaZipHandler::EncodeStep::WriteEntry(size_t index, const PlannedItem& file, const FileEntryPlan& plan,
                                                OpenArchive archive) {
  const auto started = ahead_.find(index);
  CompressingFile* ahead = started == ahead_.end() ? nullptr : started->second.get();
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
    if (!ahead->segments.empty())
      source = JoinSegments(ahead->segments, ahead->cancel, ahead->sourceSize, layout_, shared->faults());
  } else {
    const uint64_t size = platform::GetFileSize(file.path).value_or(0);
    const uint64_t segments = layout_.SegmentCount(size);
    shared = std::make_shared<SharedSource>(file.path, std::max<uint64_t>(1, segments), settings_);
    source = segments > 0 ? EncodeInSegments(pool_, segmentWindow_, shared, size)
                          : EncodeJob{shared, nullptr, &layout_, &shelf_, size}();
  }
  const codec::FileEncoding& encoding = source.encoding;
  if (!encoding.encoded) {
    // The temporary folder or the memory that fails one file fails every
    // file after it: the pack ends here rather than leave them all out.
    if (source.temporaryFailed) {
      return FileData::Stops(messages::kTemporaryFileFailed, platform::TemporaryFolder(), encoding.error);
    }
    if (source.sourceOpened && encoding.error == ENOMEM) {
      return FileData::Stops(messages::kEncoderOutOfMemory, file.path, encoding.error);
    }
    if (!source.sourceOpened && shared->FoundKind() != platform::FileKind::Regular) {
      return FileData::NotRegular(shared->FoundKind());
    }
    return FileData::NotBegun(source.sourceOpened ? messages::kFileCompressFailed : messages::kFileOpenFailed,
                              encoding.error);
  }

  const std::string sizeField = SizeExtraField(encoding.consumed);
  const EntryWriteResult written =
      WriteFileEntry(archive.writer, plan, EntryFormat::Stored(sizeField), source.temporary.file(), archive.progress);
  source.temporary.Remove();
  // What is read here is the temporary file, not the source.
  if (written.readFailed) {
    return FileData::Stops(messages::kTemporaryFileFailed, platform::TemporaryFolder(), written.readError);
  }
  // The jobs compared the open file with the version opened; the path is
  // looked at once more after the last read, so that a new version moved
  // over it is told too.
  const bool sourceWhole = source.sourceWhole && (!written.complete || shared->UnchangedAfterReads());
  return FileData::Written(written, sourceWhole);
}

}  // namespace velazip::Vela
