#include "writer/zip_handler.h"

#include <map>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "report/messages.h"
#include "writer/entry_naming.h"
#include "writer/file_entry.h"

namespace velazip {

ZipHandler::ZipHandler()
    : walk_(
          kPlainWalk, archive_, rootFolder_,
          [this](const std::u16string& path) {
            if (plan_ == nullptr) return AddFile(path);
            plan_->push_back({PlannedItem::Kind::File, path, {}, {}});
            return true;
          },
          {},
          [this](std::function<void()> emit) {
            if (plan_ == nullptr) return emit();
            plan_->push_back({PlannedItem::Kind::Line, {}, {}, std::move(emit)});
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
  // A relative folder is made full first, so that "../x" packs the folder
  // it names, beside it, under entry names that begin with "x/".
  const std::u16string fullFolder = folder.empty() ? folder : platform::FullPath(folder);
  if (!OpenArchive(ArchivePathFor(fullFolder))) return false;
  lostFiles_ = false;
  walk_.ResetLostItems();
  // The walk first lists the files; they are then deflated ahead on every
  // core while the entries are written in turn.
  std::vector<PlannedItem> plan;
  plan_ = &plan;
  const bool added = AddFolder(fullFolder);
  plan_ = nullptr;
  WritePlan(plan);
  const bool closed = CloseArchive();
  return added && closed && !lostFiles_ && !walk_.LostItems();
}

void ZipHandler::WritePlan(const std::vector<PlannedItem>& plan) {
  DeflaterPool pool(DefaultWorkerCount());
  // Deflated files wait in memory for the writer: at most this many source
  // bytes ahead of it, and only files of a moderate size.
  constexpr uint64_t kAheadBytes = 64ull << 20;
  constexpr uint64_t kLargestFileAhead = 16ull << 20;
  std::map<size_t, DeflateAhead> ahead;
  WriteAhead(
      plan, kAheadBytes,
      [&](size_t index) -> uint64_t {
        std::u16string path = ResolvePath(rootFolder_, plan[index].path);
        const auto size = platform::GetFileSize(path);
        if (!size || *size > kLargestFileAhead) return 0;
        DeflateAhead& deflating = ahead.try_emplace(index, pool).first->second;
        deflating.ticket = pool.Submit([path = std::move(path), cancel = deflating.cancel.get()] {
          return codec::DeflateFileInBlocks(path, kBlockSize, Z_DEFAULT_COMPRESSION, cancel);
        });
        return *size;
      },
      [&](size_t index) {
        const PlannedItem& item = plan[index];
        if (item.kind == PlannedItem::Kind::Line) return item.emit();
        const auto node = ahead.extract(index);
        if (node.empty()) {
          AddFile(item.path);
        } else {
          AddFile(item.path, node.mapped());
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
  const FileAddStart start = StartFileAdd(rootFolder_, filePath, progress_, kPlainWalk.log);
  if (!start.plan) return Refused(start);
  const FileEntryPlan& plan = *start.plan;

  platform::File source =
      platform::File::Open(plan.fullPath, platform::FileAccess::Read, platform::FileCreation::OpenExisting);
  if (!source.IsOpen()) return OpenFailed(plan, platform::LastError());
  const std::string unicodePath = UnicodePathField(plan.name);
  const EntryWriteResult written =
      WriteFileEntry(archive_, plan, DeflatedFormat(unicodePath), source, progress_, kPlainWalk.log);
  source.Close();
  return FinishFileAdd(filePath, plan, written);
}

ZipHandler::DeflateAhead::~DeflateAhead() {
  // Whatever way the add ends, the deflated data is not kept; a refused
  // file's deflating stops at its next block.
  cancel->store(true, std::memory_order_relaxed);
  pool.Discard(ticket);
}

bool ZipHandler::AddFile(const std::u16string& filePath, DeflateAhead& ahead) {
  if (!archive_.IsOpen()) return false;
  const FileAddStart start = StartFileAdd(rootFolder_, filePath, progress_, kPlainWalk.log);
  if (!start.plan) return Refused(start);
  const FileEntryPlan& plan = *start.plan;

  const codec::DeflatedFile deflated = ahead.pool.Collect(ahead.ticket);
  if (!deflated.opened) return OpenFailed(plan, deflated.error);
  const std::string unicodePath = UnicodePathField(plan.name);
  const EntryWriteResult written =
      WriteDeflatedEntry(archive_, plan, DeflatedFormat(unicodePath), deflated, progress_, kPlainWalk.log);
  return FinishFileAdd(filePath, plan, written);
}

bool ZipHandler::Refused(const FileAddStart& start) {
  if (start.lost) lostFiles_ = true;
  return start.result;
}

bool ZipHandler::OpenFailed(const FileEntryPlan& plan, int error) {
  kPlainWalk.log.Error(messages::kFileOpenFailed, plan.fullPath, ErrorText{error});
  lostFiles_ = true;
  return false;
}

std::string ZipHandler::UnicodePathField(const EntryName& name) {
  // A name kept in its own bytes has no UTF-8 form to give.
  return name.localBytes ? std::string() : UnicodePathExtraField(name.bytes);
}

EntryFormat ZipHandler::DeflatedFormat(std::string_view unicodePathField) {
  return {static_cast<int>(kMethodDeflated), Z_DEFAULT_COMPRESSION, unicodePathField, unicodePathField};
}

bool ZipHandler::FinishFileAdd(const std::u16string& filePath, const FileEntryPlan& plan,
                               const EntryWriteResult& written) {
  if (written.lost) lostFiles_ = true;
  progress_.ReportItem(kPhaseFinish, filePath, plan.fullPath);
  return written.complete;
}

bool ZipHandler::CloseArchive() {
  rootFolder_.clear();
  return archive_.Close();
}

}  // namespace velazip
