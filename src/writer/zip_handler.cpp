#include "writer/zip_handler.h"

#include <map>

#include "platform/file.h"
#include "platform/filesystem.h"
#include "writer/entry_naming.h"
#include "writer/file_entry.h"

namespace velazip {

ZipHandler::ZipHandler()
    : walk_(kPlainWalk, archive_, rootFolder_, [this](const std::u16string& path) {
        if (plan_ == nullptr) return AddFile(path);
        plan_->push_back({path, {}, false});
        return true;
      }) {}

ZipHandler::~ZipHandler() { CloseArchive(); }

std::u16string ZipHandler::ArchivePathFor(const std::u16string& folder) {
  const size_t slash = folder.rfind(platform::kSeparator);
  const size_t nameStart = slash == std::u16string::npos ? 0 : slash + 1;
  const size_t dot = folder.rfind(u'.');
  const size_t nameEnd = dot != std::u16string::npos && dot >= nameStart ? dot : folder.size();
  return folder.substr(0, nameEnd) + u".zip";
}

bool ZipHandler::CompressFolder(const std::u16string& folder) {
  if (!OpenArchive(ArchivePathFor(folder))) return false;
  damagedEntries_ = false;
  // The walk first lists the files; they are then deflated ahead on every
  // core while the entries are written in turn.
  std::vector<PlannedItem> plan;
  plan_ = &plan;
  const bool added = AddFolder(folder);
  plan_ = nullptr;
  WritePlan(plan);
  const bool closed = CloseArchive();
  return added && closed && !damagedEntries_;
}

void ZipHandler::WritePlan(const std::vector<PlannedItem>& plan) {
  DeflaterPool pool(DefaultWorkerCount());
  // Deflated files wait in memory for the writer: at most this many source
  // bytes ahead of it, and only files of a moderate size.
  constexpr uint64_t kAheadBytes = 64ull << 20;
  constexpr uint64_t kLargestFileAhead = 16ull << 20;
  std::map<size_t, DeflaterPool::Ticket> tickets;
  WriteAhead(
      plan, kAheadBytes,
      [&](size_t index) -> uint64_t {
        std::u16string path = ResolvePath(rootFolder_, plan[index].path);
        const auto size = platform::GetFileSize(path);
        if (!size || *size > kLargestFileAhead) return 0;
        tickets[index] = pool.Submit([path = std::move(path)] {
          return codec::DeflateFileInBlocks(path, kBlockSize, Z_DEFAULT_COMPRESSION);
        });
        return *size;
      },
      [&](size_t index) {
        const auto node = tickets.extract(index);
        if (node.empty()) {
          AddFile(plan[index].path);
        } else {
          AddFile(plan[index].path, pool, node.mapped());
        }
      });
}

bool ZipHandler::OpenArchive(const std::u16string& archivePath) {
  rootFolder_.clear();
  std::u16string fullPath;
  if (!OpenArchiveForWriting(archive_, archivePath, fullPath)) return false;
  rootFolder_ = fullPath.substr(0, fullPath.rfind(platform::kSeparator) + 1);
  return true;
}

bool ZipHandler::AddFile(const std::u16string& filePath) {
  if (!archive_.IsOpen()) return false;
  const FileAddStart start = StartFileAdd(rootFolder_, filePath, progress_);
  if (!start.plan) return start.result;
  const FileEntryPlan& plan = *start.plan;

  // Exclusive: no other program may change the file while it is read.
  platform::File source = platform::File::Open(plan.fullPath, platform::FileAccess::Read,
                                               platform::FileSharing::Exclusive, platform::FileCreation::OpenExisting);
  if (!source.IsOpen()) return false;
  const std::string unicodePath = UnicodePathExtraField(plan.name);
  const EntryWriteResult written = WriteFileEntry(archive_, plan, DeflatedFormat(unicodePath), source, progress_);
  source.Close();
  return FinishFileAdd(filePath, plan, written);
}

bool ZipHandler::AddFile(const std::u16string& filePath, DeflaterPool& pool, DeflaterPool::Ticket ticket) {
  // Whatever way the add ends, the deflated data is not kept.
  struct Release {
    DeflaterPool& pool;
    DeflaterPool::Ticket ticket;
    ~Release() { pool.Discard(ticket); }
  } release{pool, ticket};

  if (!archive_.IsOpen()) return false;
  const FileAddStart start = StartFileAdd(rootFolder_, filePath, progress_);
  if (!start.plan) return start.result;
  const FileEntryPlan& plan = *start.plan;

  const codec::DeflatedFile deflated = pool.Collect(ticket);
  if (!deflated.opened) return false;
  const std::string unicodePath = UnicodePathExtraField(plan.name);
  const EntryWriteResult written =
      WriteDeflatedEntry(archive_, plan, DeflatedFormat(unicodePath), deflated, progress_);
  return FinishFileAdd(filePath, plan, written);
}

EntryFormat ZipHandler::DeflatedFormat(std::string_view unicodePathField) {
  return {static_cast<int>(kMethodDeflated), Z_DEFAULT_COMPRESSION, unicodePathField, unicodePathField};
}

bool ZipHandler::FinishFileAdd(const std::u16string& filePath, const FileEntryPlan& plan,
                               const EntryWriteResult& written) {
  if (written.damaged) damagedEntries_ = true;
  progress_.ReportItem(kPhaseFinish, filePath, plan.fullPath);
  return written.complete;
}

bool ZipHandler::CloseArchive() {
  rootFolder_.clear();
  return archive_.Close();
}

}  // namespace velazip
