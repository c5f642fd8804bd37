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

VelaZipHandler::~VelaZipHandler() = default;

bool VelaZipHandler::CompressFolder(const std::u16string& folder, const std::u16string& archive) {
  // A relative folder is walked through its full path, so that the walk does
  // not join it to itself.
  const std::u16string root = folder.empty() ? folder : platform::FullPath(folder);
  if (!frame_.Open(archive, &root)) {
    LogMessage(LogRoute::Handler, kLevelError, messages::kVelazipHandler, messages::kOpeningZipFailed, archive);
    return false;
  }
  // The walk first lists what the archive will hold, in order; the files are
  // then encoded ahead on every core while the entries are written in turn.
  // Each worker's encoder may take some 200 MiB for its match finder on
  // large files, which is why the pool stays at eight at most.
  EncoderPool pool(DefaultWorkerCount());
  // Encoding runs ahead of the writer by up to this many source bytes, so
  // that the workers keep busy past a large file while the temporary folder
  // never holds much more than this at once. A file larger than that is
  // encoded in its turn, once the host has said it wants it.
  constexpr uint64_t kAheadBytes = 256ull << 20;
  std::map<size_t, std::unique_ptr<EncodeAhead>> ahead;  // after the pool: its tickets end first
  return frame_.WriteFolder(
      root, kAheadBytes,
      [&](size_t index, const PlannedItem& file) -> uint64_t {
        auto encoding = StartEncoding(pool, file.path, kAheadBytes);
        if (encoding == nullptr) return 0;
        const uint64_t size = encoding->sourceSize;
        ahead[index] = std::move(encoding);
        return size;
      },
      [&](size_t index, const PlannedItem& item) {
        if (item.kind == PlannedItem::Kind::Folder) {
          return WriteFolderEntry(frame_.archive(), item.path, item.relativePath);
        }
        const auto node = ahead.extract(index);
        AddFile(item.path, node.empty() ? nullptr : node.mapped().get());
      });
}

std::unique_ptr<VelaZipHandler::EncodeAhead> VelaZipHandler::StartEncoding(EncoderPool& pool,
                                                                           const std::u16string& filePath,
                                                                           uint64_t largestSize) {
  const std::u16string sourcePath = ResolvePath(frame_.rootFolder(), filePath);
  const uint64_t size = platform::GetFileSize(sourcePath).value_or(0);
  if (size > largestSize) return nullptr;
  auto encoding = std::make_unique<EncodeAhead>();
  encoding->sourceSize = size;
  if (!encoding->temporary.path().empty()) {
    encoding->ticket = pool.Submit(EncodeJob{sourcePath, encoding->temporary.path(), &encoding->cancel});
  }
  return encoding;
}

bool VelaZipHandler::AddFile(const std::u16string& filePath, EncodeAhead* ahead) {
  const FileAddStart start = frame_.StartAdd(filePath);
  // Work started ahead for a file that does not go on stops with its owner.
  if (!start.plan) return frame_.Refused(start);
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
    return frame_.Lost(source.sourceOpened ? messages::kFileCompressFailed : messages::kFileOpenFailed, plan,
                       encoding.error);
  }

  platform::File encoded =
      platform::File::Open(temporary.path(), platform::FileAccess::Read, platform::FileCreation::OpenExisting);
  if (!encoded.IsOpen()) return frame_.Lost(messages::kFileCompressFailed, plan, platform::LastError());

  const std::string sizeField = SizeExtraField(encoding.consumed);
  const EntryWriteResult written =
      WriteFileEntry(frame_.archive(), plan, EntryFormat::Stored(sizeField), encoded, frame_.progress(), frame_.log());
  encoded.Close();
  temporary.Remove();
  return frame_.Finish(filePath, plan, written, source.sourceWhole);
}

}  // namespace velazip::Vela
