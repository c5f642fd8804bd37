#include "writer/zip_handler.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "report/messages.h"
#include "writer/entry_naming.h"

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

bool ZipHandler::CompressFolder(const std::u16string& folder) {
  // A relative folder is made full first, so that "../x" packs the folder
  // it names, beside it, under entry names that begin with "x/".
  const std::u16string fullFolder = folder.empty() ? folder : platform::FullPath(folder);
  if (!frame_.Open(ArchivePathFor(fullFolder))) return false;
  // The walk first lists the files; they are then deflated ahead on every
  // core while the entries are written in turn. Deflated files wait in
  // memory for the writer: at most this many source bytes ahead of it, and
  // only files of a moderate size; a larger one is deflated in its turn,
  // with four parts a worker in flight (some 100 KiB of deflated bytes
  // each), so that a part that runs late leaves the other workers enough to
  // do while the writer waits for it. The parts waiting ahead are held
  // within the memory budget, in whole parts' worth.
  constexpr uint64_t kAheadBytes = 64ull << 20;
  const BudgetShare aheadMemory = settings_.memory->TakeUnits(kPartSize, kAheadBytes / kPartSize);
  const unsigned workers = settings_.workers;
  const uint64_t partsInFlight = uint64_t{workers} * 4 + 2;
  const uint64_t largestFileAhead = LargestFileAhead(kLargestFileAhead);
  DeflaterPool pool(workers);
  std::map<size_t, DeflatingFile> ahead;  // after the pool: its tickets end first
  const bool written = frame_.WriteFolder(
      fullFolder, aheadMemory.bytes(),
      [&](size_t index, const PlannedItem& file) -> uint64_t {
        std::u16string path = ResolvePath(frame_.rootFolder(), file.path);
        // The walk's own look at the file, when it took one, spares another.
        const auto size = file.HasStatus() ? std::optional<uint64_t>(file.status.size) : platform::GetFileSize(path);
        if (!size || *size > largestFileAhead) return 0;
        ahead.try_emplace(index, pool, std::move(path), *size, std::numeric_limits<uint64_t>::max());
        return *size;
      },
      [&](size_t index, const PlannedItem& file) {
        auto node = ahead.extract(index);
        AddFile(file.path, node.empty() ? nullptr : &node.mapped(), pool, partsInFlight);
      });
  // However the walk ended, every file still ahead is told to stop and
  // nothing queued starts before the running parts are waited for.
  for (auto& [index, file] : ahead) file.Cancel();
  pool.DropQueued();
  return written;
}

namespace {
// How many collected (empty) tickets a file in many parts keeps before they go.
constexpr size_t kPartsCollectedBeforeTrim = 64;
}  // namespace

ZipHandler::DeflatingFile::DeflatingFile(DeflaterPool& pool, std::u16string path, uint64_t size, uint64_t partsInFlight)
    : pool_(pool),
      size_(size),
      partSize_(PartSizeFor(size)),
      partCount_(std::max<uint64_t>(1, (size + partSize_ - 1) / partSize_)),
      source_(std::make_shared<SharedSource>(std::move(path), partCount_)) {
  while (submitted_ < partCount_ && submitted_ < partsInFlight) SubmitNext();
}

ZipHandler::DeflatingFile::~DeflatingFile() { Stop(); }

void ZipHandler::DeflatingFile::Stop() {
  Cancel();
  DeflaterPool::DiscardAll(tickets_);
  tickets_.clear();
}

void ZipHandler::DeflatingFile::SubmitNext() {
  // Every part but the last has its fixed size; the last reads to the end
  // of the file, as a file read whole would be.
  SourcePart part;
  part.index = submitted_;
  part.offset = submitted_ * partSize_;
  if (submitted_ + 1 < partCount_) part.size = partSize_;
  tickets_.push_back(pool_.Submit([source = source_, part, cancel = cancel_.get()] {
    return DeflateSourceFile(*source, kBlockSize, codec::kDefaultDeflateLevel, cancel, part);
  }));
  ++submitted_;
}

DeflatedSource ZipHandler::DeflatingFile::Next() {
  if (collected_ == tickets_.size()) {
    DeflatedSource none;
    none.opened = true;  // opened, but holding no dictionary: it continues no part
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

bool ZipHandler::AddFile(const std::u16string& filePath, DeflatingFile* ahead, DeflaterPool& pool,
                         uint64_t partsInFlight) {
  const FileAddStart start = frame_.StartAdd(filePath);
  if (!start.plan) return frame_.Refused(start);
  const FileEntryPlan& plan = *start.plan;
  const std::string unicodePath = UnicodePathField(plan.name);

  // Parts read ahead were read before the host was asked about the file: one
  // that changed meanwhile is read again, as the host leaves it.
  if (ahead != nullptr && !ahead->source().StillAsReadAhead()) {
    ahead->Stop();
    ahead = nullptr;
  }
  // A file whose size is not known is deflated as one part, read to its end.
  std::optional<DeflatingFile> inTurn;
  if (ahead == nullptr) {
    ahead = &inTurn.emplace(pool, plan.fullPath, platform::GetFileSize(plan.fullPath).value_or(0), partsInFlight);
  }
  const DeflatedSource first = ahead->Next();
  if (!first.opened) return frame_.Lost(messages::kFileOpenFailed, plan, first.file.error);
  const DeflatedEntryResult written = WriteDeflatedEntry(
      frame_.archive(), plan, DeflatedFormat(unicodePath), ahead->size(), first, [ahead] { return ahead->Next(); },
      frame_.progress(), frame_.log());
  // Each part compared the open file with the version opened; the path is
  // looked at once more after the last read, so that a new version moved
  // over it is told too.
  const bool sourceWhole = written.sourceWhole && (!written.written.complete || ahead->source().UnchangedAfterReads());
  return frame_.Finish(filePath, plan, written.written, sourceWhole);
}

std::string ZipHandler::UnicodePathField(const EntryName& name) {
  // A name kept in its own bytes has no UTF-8 form to give.
  return name.localBytes ? std::string() : UnicodePathExtraField(name.bytes);
}

EntryFormat ZipHandler::DeflatedFormat(std::string_view unicodePathField) {
  return EntryFormat::Deflated(codec::kDefaultDeflateLevel, unicodePathField);
}

}  // namespace velazip
