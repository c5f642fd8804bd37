#include "writer/zip_handler.h"

#include <map>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "report/messages.h"
#include "writer/entry_naming.h"

namespace velazip {

ZipHandler::ZipHandler() = default;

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
  // only files of a moderate size.
  constexpr uint64_t kAheadBytes = 64ull << 20;
  constexpr uint64_t kLargestFileAhead = 16ull << 20;
  DeflaterPool pool(DefaultWorkerCount());
  std::map<size_t, DeflateAhead> ahead;  // after the pool: its tickets end first
  return frame_.WriteFolder(
      fullFolder, kAheadBytes,
      [&](size_t index, const PlannedItem& file) -> uint64_t {
        std::u16string path = ResolvePath(frame_.rootFolder(), file.path);
        const auto size = platform::GetFileSize(path);
        if (!size || *size > kLargestFileAhead) return 0;
        DeflateAhead& deflating = ahead[index];
        deflating.ticket = pool.Submit([path = std::move(path), cancel = deflating.cancel.get()] {
          return DeflateSourceFile(path, kBlockSize, codec::kDefaultDeflateLevel, cancel);
        });
        return *size;
      },
      [&](size_t index, const PlannedItem& file) {
        auto node = ahead.extract(index);
        AddFile(file.path, node.empty() ? nullptr : &node.mapped());
      });
}

ZipHandler::DeflateAhead::~DeflateAhead() {
  // Whatever way the add ends, the deflated data is not kept; a refused
  // file's deflating stops at its next block, and only then is waited for.
  cancel->store(true, std::memory_order_relaxed);
  ticket.Discard();
}

bool ZipHandler::AddFile(const std::u16string& filePath, DeflateAhead* ahead) {
  const FileAddStart start = frame_.StartAdd(filePath);
  if (!start.plan) return frame_.Refused(start);
  const FileEntryPlan& plan = *start.plan;
  const std::string unicodePath = UnicodePathField(plan.name);

  if (ahead != nullptr) {
    const DeflatedSource deflated = ahead->ticket.Collect();
    if (!deflated.opened) return frame_.Lost(messages::kFileOpenFailed, plan, deflated.file.error);
    const EntryWriteResult written = WriteDeflatedEntry(frame_.archive(), plan, DeflatedFormat(unicodePath),
                                                        deflated.file, frame_.progress(), frame_.log());
    return frame_.Finish(filePath, plan, written, deflated.whole);
  }

  platform::File source =
      platform::File::Open(plan.fullPath, platform::FileAccess::Read, platform::FileCreation::OpenExisting);
  if (!source.IsOpen()) return frame_.Lost(messages::kFileOpenFailed, plan, platform::LastError());
  // minizip deflates and sums what it is given, so the entry always holds
  // exactly what was read; a source that changed meanwhile is still said.
  const int64_t sizeAtStart = source.Size();
  const EntryWriteResult written =
      WriteFileEntry(frame_.archive(), plan, DeflatedFormat(unicodePath), source, frame_.progress(), frame_.log());
  const bool whole = SourceStayedWhole(source, plan.fullPath, sizeAtStart, written.sourceBytes);
  source.Close();
  return frame_.Finish(filePath, plan, written, whole);
}

std::string ZipHandler::UnicodePathField(const EntryName& name) {
  // A name kept in its own bytes has no UTF-8 form to give.
  return name.localBytes ? std::string() : UnicodePathExtraField(name.bytes);
}

EntryFormat ZipHandler::DeflatedFormat(std::string_view unicodePathField) {
  return EntryFormat::Deflated(codec::kDefaultDeflateLevel, unicodePathField);
}

}  // namespace velazip
