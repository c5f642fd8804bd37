#include "writer/zip_handler.h"

#include "platform/file.h"
#include "platform/filesystem.h"
#include "writer/file_entry.h"

namespace velazip {

ZipHandler::ZipHandler()
    : walk_(kPlainWalk, archive_, rootFolder_, [this](const std::u16string& path) { return AddFile(path); }) {}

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
  const bool added = AddFolder(folder);
  const bool closed = CloseArchive();
  return added && closed && !damagedEntries_;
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
  const auto plan = PlanFileEntry(rootFolder_, filePath);
  if (!plan) return false;
  switch (AskToStart(progress_, filePath, plan->fullPath)) {
    case StartAnswer::LeaveOutAsFailure: return false;
    case StartAnswer::LeaveOutAsSuccess: return true;
    case StartAnswer::Proceed: break;
  }

  // Exclusive: no other program may change the file while it is read.
  platform::File source = platform::File::Open(plan->fullPath, platform::FileAccess::Read,
                                               platform::FileSharing::Exclusive, platform::FileCreation::OpenExisting);
  if (!source.IsOpen()) return false;

  const std::string unicodePath = UnicodePathExtraField(plan->name);
  const EntryFormat format{static_cast<int>(kMethodDeflated), Z_DEFAULT_COMPRESSION, unicodePath, unicodePath};
  const EntryWriteResult written = WriteFileEntry(archive_, *plan, format, source, progress_);
  if (written.damaged) damagedEntries_ = true;
  source.Close();

  progress_.ReportItem(kPhaseFinish, filePath, plan->fullPath);
  return written.complete;
}

bool ZipHandler::CloseArchive() {
  rootFolder_.clear();
  return archive_.Close();
}

}  // namespace velazip
