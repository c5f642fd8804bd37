#include "writer/vela_zip_handler.h"

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "codec/lzma2_encoder.h"
#include "container/packed_entry.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "report/logging.h"
#include "report/messages.h"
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

// Writes the stored entry, without data, of a folder.
void WriteFolderEntry(ZipArchiveWriter& archive, const std::u16string& fullPath, const std::u16string& relativePath) {
  auto name = StoredEntryName(relativePath);
  if (!name) return;
  name->bytes = FolderEntryName(name->bytes);
  const EntryInfo info = EntryFileInfoFor(fullPath, *name);
  // Without data the entry is complete at once; the results change nothing.
  archive.BeginEntry(*name, info, {}, kMethodStored, 0, 0);
  archive.EndEntry();
}

}  // namespace

// Encodes one file into its temporary file; cancel stops it early.
struct VelaZipHandler::EncodeJob {
  std::u16string source;
  std::u16string destination;
  const codec::CancelFlag* cancel = nullptr;

  EncodedSource operator()() const { return EncodeSourceFile(source, destination, cancel); }
};

// A file encoded ahead by the pool: its temporary file, the job filling it
// (none when there is no temporary path) and the flag that stops the job.
struct VelaZipHandler::EncodeAhead {
  TemporaryFile temporary;
  EncoderPool::Ticket ticket;
  uint64_t sourceSize = 0;  // as the walk saw it; bounds the temporary space
  codec::CancelFlag cancel{false};

  EncodeAhead() = default;
  // Stops the job at its next read, waits for it and only then removes what
  // it wrote.
  ~EncodeAhead() {
    cancel.store(true, std::memory_order_relaxed);
    ticket.Discard();
    temporary.Remove();
  }
  EncodeAhead(const EncodeAhead&) = delete;
  EncodeAhead& operator=(const EncodeAhead&) = delete;
};

VelaZipHandler::VelaZipHandler() = default;

VelaZipHandler::~VelaZipHandler() { CloseArchive(); }

bool VelaZipHandler::CompressFolder(const std::u16string& folder, const std::u16string& archive) {
  // A relative folder is walked through its full path, so that the walk does
  // not join it to itself.
  const std::u16string root = folder.empty() ? folder : platform::FullPath(folder);
  if (!OpenArchive(archive, &root)) {
    LogMessage(LogRoute::Handler, kLevelError, messages::kVelazipHandler, messages::kOpeningZipFailed, archive);
    return false;
  }
  lostFiles_ = false;
  // The walk first lists what the archive will hold, in order; the files are
  // then encoded ahead on every core while the entries are written in turn.
  const FolderListing listing = ListFolder(rootFolder_, root, kPackedWalk);
  WritePlan(listing.items);
  const bool closed = CloseArchive();
  return listing.walked && closed && !lostFiles_ && !listing.lost;
}

void VelaZipHandler::WritePlan(const std::vector<PlannedItem>& plan) {
  // Each worker's encoder may take some 200 MiB for its match finder on
  // large files, which is why the pool stays at eight at most.
  EncoderPool pool(DefaultWorkerCount());
  // Encoding runs ahead of the writer by up to this many source bytes, so
  // that the workers keep busy past a large file while the temporary folder
  // never holds much more than this at once. A file larger than that is
  // encoded in its turn, once the host has said it wants it.
  constexpr uint64_t kAheadBytes = 256ull << 20;
  std::map<size_t, std::unique_ptr<EncodeAhead>> ahead;  // after the pool: its tickets end first
  WriteAhead(
      plan, kAheadBytes,
      [&](size_t index) -> uint64_t {
        auto encoding = StartEncoding(pool, plan[index].path, kAheadBytes);
        if (encoding == nullptr) return 0;
        const uint64_t size = encoding->sourceSize;
        ahead[index] = std::move(encoding);
        return size;
      },
      [&](size_t index) {
        const PlannedItem& item = plan[index];
        if (item.kind == PlannedItem::Kind::Line) return item.emit();
        if (item.kind == PlannedItem::Kind::Folder) return WriteFolderEntry(archive_, item.path, item.relativePath);
        const auto node = ahead.extract(index);
        AddFile(item.path, node.empty() ? nullptr : node.mapped().get());
      });
}

std::unique_ptr<VelaZipHandler::EncodeAhead> VelaZipHandler::StartEncoding(EncoderPool& pool,
                                                                           const std::u16string& filePath,
                                                                           uint64_t largestSize) {
  const std::u16string sourcePath = ResolvePath(rootFolder_, filePath);
  const uint64_t size = platform::GetFileSize(sourcePath).value_or(0);
  if (size > largestSize) return nullptr;
  auto encoding = std::make_unique<EncodeAhead>();
  encoding->sourceSize = size;
  if (!encoding->temporary.path().empty()) {
    encoding->ticket = pool.Submit(EncodeJob{sourcePath, encoding->temporary.path(), &encoding->cancel});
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
  const FileAddStart start = StartFileAdd(rootFolder_, filePath, progress_, kPackedWalk.log);
  if (!start.plan) {
    if (start.Lost()) lostFiles_ = true;
    return start.Result();  // work started ahead for the file stops with its owner
  }
  const FileEntryPlan& plan = *start.plan;

  // The size text states the bytes the encoder consumed, so that it always
  // describes the stored stream, even if the file changed meanwhile.
  std::optional<TemporaryFile> ownTemporary;
  TemporaryFile& temporary = ahead != nullptr ? ahead->temporary : ownTemporary.emplace();
  EncodedSource source;
  source.encoding.error = ENAMETOOLONG;  // when there is no temporary path
  if (ahead != nullptr) {
    if (ahead->ticket) source = ahead->ticket.Collect();
  } else if (!temporary.path().empty()) {
    source = EncodeJob{plan.fullPath, temporary.path()}();
  }
  const codec::FileEncoding& encoding = source.encoding;
  if (!encoding.encoded) {
    return Lost(source.sourceOpened ? messages::kFileCompressFailed : messages::kFileOpenFailed, plan,
                encoding.error);
  }

  platform::File encoded =
      platform::File::Open(temporary.path(), platform::FileAccess::Read, platform::FileCreation::OpenExisting);
  if (!encoded.IsOpen()) return Lost(messages::kFileCompressFailed, plan, platform::LastError());

  const std::string sizeField = SizeExtraField(encoding.consumed);
  const EntryWriteResult written =
      WriteFileEntry(archive_, plan, EntryFormat::Stored(sizeField), encoded, progress_, kPackedWalk.log);
  if (written.lost) lostFiles_ = true;
  encoded.Close();
  temporary.Remove();

  progress_.ReportItem(kPhaseFinish, filePath, plan.fullPath);
  return written.complete;
}

bool VelaZipHandler::Lost(const char16_t* format, const FileEntryPlan& plan, int error) {
  kPackedWalk.log.Error(format, plan.fullPath, ErrorText{error});
  lostFiles_ = true;
  return false;
}

bool VelaZipHandler::CloseArchive() {
  rootFolder_.clear();
  return archive_.Close();
}

}  // namespace velazip::Vela
