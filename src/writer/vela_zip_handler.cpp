#include "writer/vela_zip_handler.h"

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "codec/lzma2_encoder.h"
#include "container/packed_entry.h"
#include "interface/logging.h"
#include "interface/messages.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "util/file_utils.h"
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

}  // namespace

// What encoding one file gives: whether it worked, and how many source bytes
// the stream holds.
struct VelaZipHandler::EncodeResult {
  bool encoded = false;
  uint64_t consumed = 0;
};

// Encodes one file into its temporary file. The paths are converted by the
// writer's thread, so that a failed conversion logs in walk order.
struct VelaZipHandler::EncodeJob {
  std::string source;
  std::string destination;

  // Nothing when there is no temporary path or a path cannot be converted.
  static std::optional<EncodeJob> For(const std::u16string& sourcePath, const std::u16string& temporaryPath) {
    EncodeJob job;
    if (temporaryPath.empty() || !WideToUtf8(sourcePath, job.source) || !WideToUtf8(temporaryPath, job.destination)) {
      return std::nullopt;
    }
    return job;
  }

  EncodeResult operator()() const {
    EncodeResult result;
    result.encoded = codec::EncodeFileToLzma2(source, destination, &result.consumed);
    return result;
  }
};

// A file encoded ahead by the pool: its temporary file and the job filling it.
struct VelaZipHandler::EncodeAhead {
  EncoderPool& pool;
  TemporaryFile temporary;
  EncoderPool::Ticket ticket = 0;
  bool submitted = false;
  uint64_t sourceSize = 0;  // as the walk saw it; bounds the temporary space

  explicit EncodeAhead(EncoderPool& encoderPool) : pool(encoderPool) {}
  ~EncodeAhead() { Discard(); }
  void Discard() {
    if (submitted) pool.Discard(ticket);
    submitted = false;
    temporary.Remove();
  }
};

VelaZipHandler::VelaZipHandler()
    : walk_(
          kPackedWalk, archive_, rootFolder_,
          [this](const std::u16string& path) {
            if (plan_ == nullptr) return AddFile(path);
            plan_->push_back({path, {}, false});
            return true;
          },
          [this](const std::u16string& fullPath, const std::u16string& relativePath) {
            if (plan_ == nullptr) return walk_.WriteFolderEntry(fullPath, relativePath);
            plan_->push_back({fullPath, relativePath, true});
          }) {}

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
  // The walk first lists what the archive will hold, in order; the files are
  // then encoded ahead on every core while the entries are written in turn.
  std::vector<PlannedItem> plan;
  plan_ = &plan;
  const bool walked = AddFolder(root, false);
  plan_ = nullptr;
  WritePlan(plan);
  const bool closed = CloseArchive();
  return walked && closed && !damagedEntries_;
}

void VelaZipHandler::WritePlan(const std::vector<PlannedItem>& plan) {
  // Each worker's encoder may take some 200 MiB for its match finder on
  // large files, which is why the pool stays at eight at most.
  EncoderPool pool(DefaultWorkerCount());
  // Encoding runs ahead of the writer by up to this many source bytes, so
  // that the workers keep busy past a large file while the temporary folder
  // never holds much more than this at once.
  constexpr uint64_t kAheadBytes = 256ull << 20;
  std::map<size_t, std::unique_ptr<EncodeAhead>> ahead;
  WriteAhead(
      plan, kAheadBytes,
      [&](size_t index) {
        auto& encoding = ahead[index] = StartEncoding(pool, plan[index].path);
        return encoding->sourceSize;
      },
      [&](size_t index) {
        const PlannedItem& item = plan[index];
        if (item.isFolder) {
          walk_.WriteFolderEntry(item.path, item.relativePath);
          return;
        }
        const auto node = ahead.extract(index);
        AddFile(item.path, node.mapped().get());
      });
}

std::unique_ptr<VelaZipHandler::EncodeAhead> VelaZipHandler::StartEncoding(EncoderPool& pool,
                                                                           const std::u16string& filePath) {
  auto encoding = std::make_unique<EncodeAhead>(pool);
  const std::u16string sourcePath = ResolvePath(rootFolder_, filePath);
  encoding->sourceSize = platform::GetFileSize(sourcePath).value_or(0);
  if (auto job = EncodeJob::For(sourcePath, encoding->temporary.path())) {
    encoding->ticket = pool.Submit(std::move(*job));
    encoding->submitted = true;
  }
  return encoding;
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

bool VelaZipHandler::AddFile(const std::u16string& filePath) { return AddFile(filePath, nullptr); }

bool VelaZipHandler::AddFile(const std::u16string& filePath, EncodeAhead* ahead) {
  if (!archive_.IsOpen()) return false;
  const FileAddStart start = StartFileAdd(rootFolder_, filePath, progress_);
  if (!start.plan) return start.result;
  const FileEntryPlan& plan = *start.plan;

  // The size text states the bytes the encoder consumed, so that it always
  // describes the stored stream, even if the file changed meanwhile.
  std::optional<TemporaryFile> ownTemporary;
  TemporaryFile& temporary = ahead != nullptr ? ahead->temporary : ownTemporary.emplace();
  EncodeResult encoding;
  if (ahead != nullptr) {
    if (!ahead->submitted) return false;
    ahead->submitted = false;
    encoding = ahead->pool.Collect(ahead->ticket);
  } else if (const auto job = EncodeJob::For(plan.fullPath, temporary.path())) {
    encoding = (*job)();
  }
  if (!encoding.encoded) return false;

  platform::File encoded = platform::File::Open(temporary.path(), platform::FileAccess::Read,
                                                platform::FileSharing::Exclusive, platform::FileCreation::OpenExisting);
  if (!encoded.IsOpen()) return false;

  const std::string sizeField = SizeExtraField(encoding.consumed);
  const EntryFormat format{static_cast<int>(kMethodStored), 0, sizeField, {}};
  const EntryWriteResult written = WriteFileEntry(archive_, plan, format, encoded, progress_);
  if (written.damaged) damagedEntries_ = true;
  encoded.Close();
  temporary.Remove();

  progress_.ReportItem(kPhaseFinish, filePath, plan.fullPath);
  return written.complete;
}

bool VelaZipHandler::CloseArchive() {
  rootFolder_.clear();
  return archive_.Close();
}

}  // namespace velazip::Vela
