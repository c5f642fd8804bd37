#include "extract/entry_output.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "extract/entry_modes.h"
#include "extract/entry_times.h"
#include "platform/error.h"
#include "platform/links.h"

namespace velazip {

bool StopsEveryWrite(int error) { return error == ENOSPC || error == EDQUOT || error == EROFS || error == EFBIG; }

bool EntryOutput::Fail(Failure failure) {
  failure_ = failure;
  error_ = platform::LastError();
  pending_.Discard();
  platform::SetLastError(error_);
  return false;
}

void EntryOutput::Discard() {
  pending_.Discard();
  if (entered_ && !placed_ && !(failure_ != Failure::None && StopsEveryWrite(error_))) folders_.RemoveMade();
  entered_ = false;
}

bool EntryOutput::EnterFolder() {
  if (failure_ != Failure::None) {
    platform::SetLastError(error_);
    return false;
  }
  folder_ = folders_.Enter(target_.components, target_.components.size() - 1);
  if (folder_ == nullptr) return Fail(platform::LastError() == ELOOP ? Failure::ThroughLink : Failure::Folders);
  entered_ = true;
  // Folders held from an entry before this one may have been moved while the
  // host had the entry's report.
  if (!folders_.StillInPlace()) {
    platform::SetLastError(ELOOP);
    return Fail(Failure::ThroughLink);
  }
  return true;
}

bool EntryOutput::Open() {
  if (pending_.IsOpen() || placed_) return true;
  if (!EnterFolder()) return false;
  pending_ = platform::PendingFile::Create(*folder_, target_.components.back(), attributes_, kEntryFileScheme, faults_);
  if (!pending_.IsOpen()) return Fail(Failure::Creation);
  return true;
}

bool EntryOutput::WriteAll(const void* data, size_t size) {
  if (!Open()) return false;
  if (pending_.file().WriteAll(data, size)) return true;
  return Fail(Failure::Write);
}

bool EntryOutput::CheckNameAhead() {
  if (pending_.IsOpen() || placed_) return true;
  if (!EnterFolder()) return false;
  if (!platform::MayTakeNewFile(*folder_, target_.components.back())) return Fail(Failure::Creation);
  return true;
}

bool EntryOutput::TakeWrittenAhead(platform::FileWrittenAhead& file) {
  if (pending_.IsOpen() || placed_ || !file.IsReady()) {
    platform::SetLastError(EINVAL);
    return Fail(Failure::Write);
  }
  if (!EnterFolder()) return false;
  using Placing = platform::FileWrittenAhead::Placing;
  const Placing placing = file.PutInPlace(*folder_, target_.components.back());
  if (placing == Placing::Refused) return Fail(Failure::Creation);
  if (placing == Placing::OtherFileSystem) {
    // A folder of the entry is a mount of another file system: no rename
    // reaches it, so the file is made there as one written in turn.
    pending_ =
        platform::PendingFile::Create(*folder_, target_.components.back(), attributes_, kEntryFileScheme, faults_);
    if (!pending_.IsOpen()) return Fail(Failure::Creation);
    if (!file.CopyTo(pending_.file())) return Fail(Failure::Write);
    file.Discard();
    if (!PutInPlace()) return false;
  }
  placed_ = true;
  return true;
}

void FinishEntryFile(platform::File& file, const ZipEntryInfo& entry, uint32_t umask) {
  // On the open file, never by path: a link put at the path meanwhile is
  // not followed.
  SetEntryModificationTime(file, entry);
  if (EntryModeKind(entry) == ModeKind::File) {
    platform::SetFileMode(file, PermissionsToApply(entry, umask));
  } else if ((entry.externalAttributes & platform::kAttributeReadOnly) != 0) {
    file.ApplyReadOnlyAttribute(entry.externalAttributes & 0xFFFF);
  }
}

std::optional<FilesAhead> MakeFilesAhead(const platform::Folder& destination, uint32_t umask, unsigned workers) {
  std::shared_ptr<platform::AheadFolders> folders = platform::AheadFolders::In(destination, workers);
  if (!folders) return std::nullopt;
  return FilesAhead{std::move(folders), umask};
}

platform::FileWrittenAhead WriteFileAhead(const FilesAhead& ahead, const ZipEntryInfo& entry, const uint8_t* data,
                                          uint64_t size) {
  // Made writable, as a file written in turn is, and read-only once its
  // data and date are set.
  const uint32_t attributes = entry.externalAttributes & 0xFFFF & ~platform::kAttributeReadOnly;
  // Each thread keeps to one folder, so that threads seldom share one.
  static std::atomic<unsigned> threadsSeen{0};
  thread_local const unsigned slot = threadsSeen.fetch_add(1, std::memory_order_relaxed);
  platform::FileWrittenAhead file = platform::FileWrittenAhead::Create(ahead.folders->ForSlot(slot), attributes);
  if (!file.IsOpen()) return file;
  if (size > 0 && !file.file().WriteAll(data, static_cast<size_t>(size))) {
    file.Discard();
    return file;
  }
  FinishEntryFile(file.file(), entry, ahead.umask);
  file.Finish();
  return file;
}

bool EntryOutput::PutInPlace() {
  if (placed_) return true;
  if (!Open()) return false;
  // What the name shows must be put in the folders the entry was planned
  // into, not wherever they were moved meanwhile.
  if (!folders_.StillInPlace()) {
    platform::SetLastError(ELOOP);
    return Fail(Failure::ThroughLink);
  }
  if (!pending_.PutInPlace()) return Fail(Failure::Placing);
  return true;
}

}  // namespace velazip
