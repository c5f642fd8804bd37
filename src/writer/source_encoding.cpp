/*
 * Makes, moves and removes the temporary file that holds an encoding, and applies two of the
 * call's probes for the writers. Create asks for a file without a name first and falls back to a
 * named one. From then on path_ alone tells the two apart, and Remove deletes a name only when
 * path_ holds one.
 */
#include "writer/source_encoding.h"

#include <cerrno>
#include <utility>

#include "platform/file.h"
#include "platform/filesystem.h"
#include "util/file_utils.h"

namespace velazip {
namespace {

// What an unnamed temporary file's open fails with where the file system,
// or the kernel, has no such files; any other failure is a failure.
bool UnnamedFilesRefused(const platform::Status& opened) {
  const int error = opened.code();
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

}  // namespace

void PieceRead(const SharedSource& source, uint64_t index) {
  const CallProbes& probes = source.probes();
  if (probes.pieceRead != nullptr) probes.pieceRead(probes.context, source.path(), index);
}

uint64_t LargestFileAhead(uint64_t writersOwn, const CallProbes& probes) {
  // Zero means no limit was set, so a probe cannot ask for a limit of zero.
  return probes.largestFileAhead != 0 ? probes.largestFileAhead : writersOwn;
}

// Emptying the other's path keeps its destructor from deleting the file now owned here.
TemporaryEncoding::TemporaryEncoding(TemporaryEncoding&& other) noexcept
    : file_(std::move(other.file_)), path_(std::exchange(other.path_, {})) {}

TemporaryEncoding& TemporaryEncoding::operator=(TemporaryEncoding&& other) noexcept {
  if (this != &other) {
    // The old file goes first, since its name is lost once path_ is overwritten.
    Remove();
    file_ = std::move(other.file_);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TemporaryEncoding TemporaryEncoding::Create(const platform::FileFaults* faults, platform::Status* status) {
  TemporaryEncoding temporary;
  const std::u16string folder = platform::TemporaryFolder();
  platform::Status opened;
  temporary.file_ = platform::File::Open(folder, platform::FileAccess::ReadWrite,
                                         platform::FileCreation::UnnamedTemporary, 0, faults, &opened);
  if (temporary.IsOpen()) return temporary;
  // EISDIR, for one, leads to a named file, while ENOSPC is reported as it is.
  if (UnnamedFilesRefused(opened)) {
    std::u16string path = folder;
    std::u16string guid;
    NewGuidText(guid);
    if (!AppendPath(path, guid)) {
      opened = platform::Status::Failed(platform::Operation::Create, ENAMETOOLONG, folder);
    } else {
      temporary.file_ = platform::File::Open(path, platform::FileAccess::ReadWrite,
                                             platform::FileCreation::CreateNewPrivate, 0, faults, &opened);
      // Kept only after the open succeeds, so that a failed create leaves Remove no name to
      // delete.
      if (temporary.IsOpen()) temporary.path_ = std::move(path);
    }
  }
  if (!temporary.IsOpen() && status != nullptr) *status = std::move(opened);
  return temporary;
}

void TemporaryEncoding::Remove() {
  file_.Close();
  if (!path_.empty()) DeleteFileIfExists(path_);
  // The destructor runs Remove again after an explicit call, and must not delete by this name
  // twice.
  path_.clear();
}

}  // namespace velazip
