#include "extract/entry_output.h"

#include <cerrno>

#include "platform/error.h"

namespace velazip {

bool StopsEveryWrite(int error) { return error == ENOSPC || error == EDQUOT || error == EROFS || error == EFBIG; }

bool EntryOutput::Fail(Failure failure) {
  failure_ = failure;
  error_ = platform::LastError();
  pending_.Discard();
  platform::SetLastError(error_);
  return false;
}

bool EntryOutput::Open() {
  if (pending_.IsOpen()) return true;
  if (failure_ != Failure::None) {
    platform::SetLastError(error_);
    return false;
  }
  folder_ = folders_.Enter(target_.components, target_.components.size() - 1);
  if (folder_ == nullptr) return Fail(platform::LastError() == ELOOP ? Failure::ThroughLink : Failure::Folders);
  // Folders held from an entry before this one may have been moved while the
  // host had the entry's report.
  if (!folders_.StillInPlace()) {
    platform::SetLastError(ELOOP);
    return Fail(Failure::ThroughLink);
  }
  pending_ = platform::PendingFile::Create(*folder_, target_.components.back(), attributes_, kEntryFileScheme);
  if (!pending_.IsOpen()) return Fail(Failure::Creation);
  return true;
}

bool EntryOutput::WriteAll(const void* data, size_t size) {
  if (!Open()) return false;
  if (pending_.file().WriteAll(data, size)) return true;
  return Fail(Failure::Write);
}

bool EntryOutput::PutInPlace() {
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
