#include "extract/entry_output.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "extract/entry_modes.h"
#include "extract/entry_times.h"
#include "platform/links.h"

namespace velazip {

bool StopsEveryWrite(int error) { return error == ENOSPC || error == EDQUOT || error == EROFS || error == EFBIG; }

platform::Status EntryOutput::Fail(Failure failure, platform::Status reason) {
  failure_ = failure;
  reason_ = std::move(reason);
  pending_.Discard();
  return reason_;
}

void EntryOutput::Discard() {
  pending_.Discard();
  if (entered_ && !placed_ && !(failure_ != Failure::None && StopsEveryWrite(reason_.code()))) folders_.RemoveMade();
  entered_ = false;
}

bool EntryOutput::EnterFolder() {
  if (failure_ != Failure::None) return false;
  platform::Status entered;
  folder_ = folders_.Enter(target_.components, target_.components.size() - 1, &entered);
  if (folder_ == nullptr) {
    const Failure failure = entered.code() == ELOOP ? Failure::ThroughLink : Failure::Folders;
    Fail(failure, std::move(entered));
    return false;
  }
  entered_ = true;
  // Folders held from an entry before this one may have been moved while the
  // host had the entry's report.
  if (!folders_.StillInPlace()) {
    Fail(Failure::ThroughLink, platform::Status::Failed(platform::Operation::Open, ELOOP));
    return false;
  }
  return true;
}

bool EntryOutput::Open() {
  if (pending_.IsOpen() || placed_) return true;
  return EnterFolder() && CreatePending();
}

bool EntryOutput::CreatePending() {
  platform::Status created;
  pending_ = platform::PendingFile::Create(*folder_, target_.components.back(), attributes_, kEntryFileScheme, faults_,
                                           &created);
  if (pending_.IsOpen()) return true;
  Fail(Failure::Creation, std::move(created));
  return false;
}

platform::Status EntryOutput::WriteAll(const void* data, size_t size) {
  if (!Open()) return reason_;
  platform::Status written = pending_.file().WriteAll(data, size);
  if (written.ok()) return written;
  return Fail(Failure::Write, std::move(written));
}

platform::Status EntryOutput::CheckNameAhead() {
  if (pending_.IsOpen() || placed_) return platform::Status::Ok();
  if (!EnterFolder()) return reason_;
  platform::Status free = platform::MayTakeNewFile(*folder_, target_.components.back());
  if (!free.ok()) return Fail(Failure::Creation, std::move(free));
  return free;
}

platform::Status EntryOutput::TakeWrittenAhead(platform::FileWrittenAhead& file) {
  if (pending_.IsOpen() || placed_ || !file.IsReady()) {
    return Fail(Failure::Write, platform::Status::Failed(platform::Operation::Write, EINVAL));
  }
  if (!EnterFolder()) return reason_;
  using Placing = platform::FileWrittenAhead::Placing;
  platform::Status placedStatus;
  const Placing placing = file.PutInPlace(*folder_, target_.components.back(), &placedStatus);
  if (placing == Placing::Refused) return Fail(Failure::Creation, std::move(placedStatus));
  if (placing == Placing::OtherFileSystem) {
    // A folder of the entry is a mount of another file system: no rename
    // reaches it, so the file is made there as one written in turn.
    if (!CreatePending()) return reason_;
    if (platform::Status copied = file.CopyTo(pending_.file()); !copied.ok()) {
      return Fail(Failure::Write, std::move(copied));
    }
    file.Discard();
    if (!PutInPlace()) return reason_;
  }
  placed_ = true;
  return platform::Status::Ok();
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
  if (size > 0 && !file.file().WriteAll(data, static_cast<size_t>(size)).ok()) {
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
    Fail(Failure::ThroughLink, platform::Status::Failed(platform::Operation::Rename, ELOOP));
    return false;
  }
  if (platform::Status placed = pending_.PutInPlace(); !placed.ok()) {
    Fail(Failure::Placing, std::move(placed));
    return false;
  }
  return true;
}

}  // namespace velazip
