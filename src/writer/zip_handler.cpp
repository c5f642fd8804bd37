#include "writer/zip_handler.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>

#include "platform/file.h"
#include "platform/filesystem.h"
#include "report/messages.h"
#include "util/memory_budget.h"
#include "writer/deflated_entry.h"

namespace velazip {

ZipHandler::ZipHandler(const Settings& settings) : settings_(settings) {}

ZipHandler::~ZipHandler() = default;

std::u16string ZipHandler::ArchivePathFor(const std::u16string& folder) {
  const size_t slash = folder.rfind(platform::kSeparator);
  const size_t nameStart = slash == std::u16string::npos ? 0 : slash + 1;
  const size_t dot = folder.rfind(u'.');
  const size_t nameEnd = dot != std::u16string::npos && dot >= nameStart ? dot : folder.size();
  return folder.substr(0, nameEnd) + u".zip";
}

namespace {

std::string UnicodePathField(const EntryName& name) {
  // A name kept in its own bytes has no UTF-8 form to give.
  return name.localBytes ? std::string() : UnicodePathExtraField(name.bytes);
}

}  // namespace

// Deflated files wait in memory for the writer: at most kAheadBytes source
// bytes ahead of it, and only files of a moderate size; a larger one is
// deflated in its turn, with four parts a worker in flight (some 100 KiB of
// deflated bytes each), so that a part that runs late leaves the other
// workers enough to do while the writer waits for it. The parts waiting
// ahead are held within the memory budget, in whole parts' worth.
class ZipHandler::DeflateStep final : public FileDataStep {
 public:
  static constexpr uint64_t kAheadBytes = 64ull << 20;

  explicit DeflateStep(const Settings& settings)
      : settings_(settings),
        aheadMemory_(settings.memory->TakeUnits(kPartSize, kAheadBytes / kPartSize)),
        workers_(settings.workers),
        partsInFlight_(uint64_t{workers_} * 4 + 2),
        largestFileAhead_(LargestFileAhead(kLargestFileAhead, settings.probes)),
        pool_(workers_, settings.probes) {}
  // However the walk ended, every file still ahead is told to stop and
  // nothing queued starts before the running parts are waited for.
  ~DeflateStep() override {
    for (auto& [index, file] : ahead_) file.Cancel();
    pool_.DropQueued();
  }
  DeflateStep(const DeflateStep&) = delete;
  DeflateStep& operator=(const DeflateStep&) = delete;

  // The source bytes that may wait deflated ahead of the writer.
  uint64_t aheadBytes() const { return aheadMemory_.bytes(); }

  uint64_t StartAhead(size_t index, const PlannedItem& file) override {
    const std::optional<uint64_t> size = file.Size();
    if (!size || *size > largestFileAhead_) return 0;
    ahead_.try_emplace(index, pool_, file.path, *size, std::numeric_limits<uint64_t>::max(), settings_);
    return *size;
  }

  FileData WriteEntry(size_t index, const PlannedItem& file, const FileEntryPlan& plan, OpenArchive archive) override;

  void Drop(size_t index) override { ahead_.erase(index); }
  void StartedListed() override { pool_.HandOverSmallJobs(); }

 private:
  const Settings settings_;  // the call's: its sources are opened with its faults
  const BudgetShare aheadMemory_;
  const unsigned workers_;
  const uint64_t partsInFlight_;
  const uint64_t largestFileAhead_;
  DeflaterPool pool_;
  std::map<size_t, CompressingFile> ahead_;  // after the pool: its tickets end first
  SourceFolder sourceFolder_;
};

bool ZipHandler::CompressFolder(const std::u16string& folder) {
  // A relative folder is made full first, so that "../x" packs the folder
  // it names, beside it, under entry names that begin with "x/".
  const std::u16string fullFolder = folder.empty() ? folder : platform::FullPath(folder);
  if (!frame_.Open(ArchivePathFor(fullFolder))) return false;
  // The walk first lists the files; they are then deflated ahead on every
  // core while the entries are written in turn.
  DeflateStep step(settings_);
  return frame_.WriteFolder(fullFolder, step.aheadBytes(), step);
}

namespace {
// How many collected (empty) tickets a file in many parts keeps before they go.
constexpr size_t kPartsCollectedBeforeTrim = 64;
}  // namespace

ZipHandler::CompressingFile::CompressingFile(DeflaterPool& pool, std::u16string path, uint64_t size,
                                             uint64_t partsInFlight, const Settings& settings)
    : pool_(pool),
      size_(size),
      partSize_(PartSizeFor(size)),
      partCount_(std::max<uint64_t>(1, (size + partSize_ - 1) / partSize_)),
      source_(std::make_shared<SharedSource>(std::move(path), partCount_, settings)) {
  while (submitted_ < partCount_ && submitted_ < partsInFlight) SubmitNext();
}

ZipHandler::CompressingFile::~CompressingFile() { Stop(); }

void ZipHandler::CompressingFile::Stop() {
  Cancel();
  DeflaterPool::DiscardAll(tickets_);
  tickets_.clear();
}

void ZipHandler::CompressingFile::SubmitNext() {
  // Every part but the last has its fixed size; the last reads to the end
  // of the file, as a file read whole would be.
  SourcePart part;
  part.index = submitted_;
  part.offset = submitted_ * partSize_;
  if (submitted_ + 1 < partCount_) part.size = partSize_;
  auto job = [source = source_, part, cancel = cancel_.get()] {
    return DeflateSourceFile(*source, kBlockSize, codec::kDefaultDeflateLevel, cancel, part);
  };
  // A file of one part is a small job, handed to a worker with its neighbours.
  tickets_.push_back(partCount_ == 1 ? pool_.SubmitSmall(std::move(job), size_) : pool_.Submit(std::move(job)));
  ++submitted_;
}

DeflatedSource ZipHandler::CompressingFile::Next() {
  if (collected_ == tickets_.size()) {
    DeflatedSource none;
    none.sourceOpened = true;  // opened, but holding no dictionary: it continues no part
    return none;
  }
  DeflatedSource part = tickets_[collected_++].Collect();
  if (collected_ == kPartsCollectedBeforeTrim) {
    tickets_.erase(tickets_.begin(), tickets_.begin() + static_cast<std::ptrdiff_t>(collected_));
    collected_ = 0;
  }
  if (submitted_ < partCount_) SubmitNext();
  return part;
}

FileData ZipHandler::DeflateStep::WriteEntry(size_t index, const PlannedItem& file, const FileEntryPlan& plan,
                                             OpenArchive archive) {
  const auto started = ahead_.find(index);
  CompressingFile* deflating = started == ahead_.end() ? nullptr : &started->second;
  // Parts read ahead were read before the host was asked about the file: one
  // that changed meanwhile is read again, as the host leaves it.
  if (deflating != nullptr && !sourceFolder_.StillAsReadAhead(deflating->source())) {
    deflating->Stop();
    deflating = nullptr;
  }
  // A file whose size is not known is deflated as one part, read to its end.
  std::optional<CompressingFile> inTurn;
  if (deflating == nullptr) {
    deflating =
        &inTurn.emplace(pool_, file.path, platform::GetFileSize(file.path).value_or(0), partsInFlight_, settings_);
  }
  const DeflatedSource first = deflating->Next();
  if (!first.sourceOpened) {
    const platform::FileKind found = deflating->source().FoundKind();
    if (found != platform::FileKind::Regular) return FileData::NotRegular(found);
    return FileData::NotBegun(messages::kFileOpenFailed, first.file.error);
  }
  // Every entry is deflated, with the name's Unicode Path field in both headers.
  const std::string unicodePath = UnicodePathField(plan.name);
  const DeflatedEntryResult written = WriteDeflatedEntry(
      archive.writer, plan, EntryFormat::Deflated(codec::kDefaultDeflateLevel, unicodePath), deflating->size(), first,
      [deflating] { return deflating->Next(); }, archive.progress);
  // Each part compared the open file with the version opened; the path is
  // looked at once more after the last read, so that a new version moved
  // over it is told too.
  const bool sourceWhole =
      written.sourceWhole && (!written.written.complete || deflating->source().UnchangedAfterReads());
  return FileData::Written(written.written, sourceWhole);
}

}  // namespace velazip
