#include "writer/vela_zip_handler.h"

#include "codec/lzma2_encoder.h"
#include "container/packed_entry.h"
#include "interface/logging.h"
#include "interface/messages.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "util/file_utils.h"
#include "util/string_utils.h"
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

}  // namespace

VelaZipHandler::VelaZipHandler()
    : walk_(kPackedWalk, archive_, rootFolder_, [this](const std::u16string& path) { return AddFile(path); }) {}

VelaZipHandler::~VelaZipHandler() { CloseArchive(); }

bool VelaZipHandler::CompressFolder(const std::u16string& folder, const std::u16string& archive) {
  // A relative folder is walked through its full path, so that the walk does
  // not join it to itself.
  const std::u16string root = folder.empty() ? folder : platform::FullPath(folder);
  if (!OpenArchive(archive, &root)) {
    LogMessage(LogRoute::Handler, kLevelError, messages::kVelazipHandler, messages::kOpeningZipFailed, archive);
    return false;
  }
  damagedEntries_ = false;
  const bool added = AddFolder(root, false);
  const bool closed = CloseArchive();
  return added && closed && !damagedEntries_;
}

bool VelaZipHandler::OpenArchive(const std::u16string& archivePath, const std::u16string* rootPath) {
  rootFolder_.clear();
  std::u16string fullPath;
  if (!OpenArchiveForWriting(archive_, archivePath, fullPath)) return false;
  if (rootPath == nullptr) {
    rootFolder_ = fullPath.substr(0, fullPath.rfind(platform::kSeparator) + 1);
  } else if (!rootPath->empty()) {
    rootFolder_ = *rootPath;
    if (rootFolder_.back() != platform::kSeparator) rootFolder_.push_back(platform::kSeparator);
  }
  return true;
}

bool VelaZipHandler::AddFile(const std::u16string& filePath) {
  if (!archive_.IsOpen()) return false;
  const auto plan = PlanFileEntry(rootFolder_, filePath);
  if (!plan) return false;
  switch (AskToStart(progress_, filePath, plan->fullPath)) {
    case StartAnswer::LeaveOutAsFailure: return false;
    case StartAnswer::LeaveOutAsSuccess: return true;
    case StartAnswer::Proceed: break;
  }

  TemporaryFile temporary;
  std::string sourceUtf8, temporaryUtf8;
  if (temporary.path().empty() || !WideToUtf8(plan->fullPath, sourceUtf8) ||
      !WideToUtf8(temporary.path(), temporaryUtf8)) {
    return false;
  }
  // The size text states the bytes the encoder consumed, so that it always
  // describes the stored stream, even if the file changed meanwhile.
  uint64_t encodedSourceBytes = 0;
  if (!codec::EncodeFileToLzma2(sourceUtf8, temporaryUtf8, &encodedSourceBytes)) return false;

  platform::File encoded = platform::File::Open(temporary.path(), platform::FileAccess::Read,
                                                platform::FileSharing::Exclusive, platform::FileCreation::OpenExisting);
  if (!encoded.IsOpen()) return false;

  const std::string sizeField = SizeExtraField(encodedSourceBytes);
  const EntryFormat format{static_cast<int>(kMethodStored), 0, sizeField, {}};
  const EntryWriteResult written = WriteFileEntry(archive_, *plan, format, encoded, progress_);
  if (written.damaged) damagedEntries_ = true;
  encoded.Close();
  temporary.Remove();

  progress_.ReportItem(kPhaseFinish, filePath, plan->fullPath);
  return written.complete;
}

bool VelaZipHandler::CloseArchive() {
  rootFolder_.clear();
  return archive_.Close();
}

}  // namespace velazip::Vela
