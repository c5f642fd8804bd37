#include "writer/source_encoding.h"

#include <cerrno>
#include <utility>

#include "platform/file.h"
#include "platform/filesystem.h"
#include "util/file_utils.h"

namespace velazip {
namespace {

std::atomic<SourcePieceHook> g_pieceHook{nullptr};
std::atomic<uint64_t> g_largestFileAhead{0};

// What an unnamed temporary file's open fails with where the file system,
// or the kernel, has no such files; any other failure is a failure.
bool UnnamedFilesRefused(const platform::Status& opened) {
  const int error = opened.code();
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

}  // namespace

void PieceRead(const SharedSource& source, uint64_t index) {
  const SourcePieceHook hook = g_pieceHook.load(std::memory_order_relaxed);
  if (hook != nullptr) hook(source.path(), index);
}

void SetSourcePieceHook(SourcePieceHook hook) { g_pieceHook.store(hook, std::memory_order_relaxed); }

void OverrideLargestFileAhead(uint64_t bytes) { g_largestFileAhead.store(bytes, std::memory_order_relaxed); }

uint64_t LargestFileAhead(uint64_t writersOwn) {
  const uint64_t set = g_largestFileAhead.load(std::memory_order_relaxed);
  return set != 0 ? set : writersOwn;
}

TemporaryEncoding::TemporaryEncoding(TemporaryEncoding&& other) noexcept
    : file_(std::move(other.file_)), path_(std::exchange(other.path_, {})) {}

TemporaryEncoding& TemporaryEncoding::operator=(TemporaryEncoding&& other) noexcept {
  if (this != &other) {
    Remove();
    file_ = std::move(other.file_);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TemporaryEncoding TemporaryEncoding::Create(platform::Status* status) {
  TemporaryEncoding temporary;
  const std::u16string folder = platform::TemporaryFolder();
  platform::Status opened;
  temporary.file_ = platform::File::Open(folder, platform::FileAccess::ReadWrite,
                                         platform::FileCreation::UnnamedTemporary, 0, &opened);
  if (temporary.IsOpen()) return temporary;
  if (UnnamedFilesRefused(opened)) {
    std::u16string path = folder;
    std::u16string guid;
    NewGuidText(guid);
    if (!AppendPath(path, guid)) {
      opened = platform::Status::Failed(platform::Operation::Create, ENAMETOOLONG, folder);
    } else {
      temporary.file_ = platform::File::Open(path, platform::FileAccess::ReadWrite,
                                             platform::FileCreation::CreateNewPrivate, 0, &opened);
      if (temporary.IsOpen()) temporary.path_ = std::move(path);
    }
  }
  if (!temporary.IsOpen() && status != nullptr) *status = std::move(opened);
  return temporary;
}

void TemporaryEncoding::Remove() {
  file_.Close();
  if (!path_.empty()) DeleteFileIfExists(path_);
  path_.clear();
}

}  // namespace velazip
