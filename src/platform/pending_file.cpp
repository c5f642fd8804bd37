#include "platform/pending_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/counted_calls.h"
#include "platform/error.h"
#include "platform/file_internal.h"
#include "platform/file_replacement.h"
#include "platform/text.h"

namespace velazip::platform {
namespace internal {

namespace {

// Random enough that two writers in one folder do not meet by chance; a name
// taken all the same is tried again (O_EXCL). One draw from the kernel per
// thread, then a mixing counter: names cost no system call.
uint64_t NextRandom() {
  thread_local uint64_t state = [] {
    uint64_t seed = 0;
    if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed)) {
      seed = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^ reinterpret_cast<uintptr_t>(&seed);
    }
    return seed;
  }();
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

std::string NewTemporaryName() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = Utf16ToFileName(kPartialFileMarker);
  uint64_t bits = NextRandom();
  for (int i = 0; i < 10; ++i) {
    name.push_back(kAlphabet[bits % (sizeof kAlphabet - 1)]);
    bits /= sizeof kAlphabet - 1;
  }
  return name;
}

}  // namespace internal

namespace {

constexpr int kCreationAttempts = 16;

std::u16string JoinName(const std::u16string& folder, const std::u16string& name) {
  if (folder.empty() || folder.back() == kSeparator) return folder + name;
  return folder + kSeparator + name;
}

}  // namespace

PendingFile::~PendingFile() { Discard(); }

PendingFile::PendingFile(PendingFile&& other) noexcept
    : file_(std::move(other.file_)),
      folderFd_(std::exchange(other.folderFd_, -1)),
      name_(std::move(other.name_)),
      writtenUnder_(std::move(other.writtenUnder_)),
      ownName_(other.ownName_) {
  other.writtenUnder_.clear();
}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    Discard();
    file_ = std::move(other.file_);
    folderFd_ = std::exchange(other.folderFd_, -1);
    name_ = std::move(other.name_);
    writtenUnder_ = std::move(other.writtenUnder_);
    other.writtenUnder_.clear();
    ownName_ = other.ownName_;
  }
  return *this;
}

PendingFile PendingFile::Create(const Folder& folder, const std::u16string& name, uint32_t attributes,
                                PendingScheme scheme, const FileFaults* faults, Status* status) {
  PendingFile pending = Make(folder, name, attributes, scheme, faults);
  if (!pending.IsOpen() && status != nullptr)
    *status = LastCallFailed(Operation::Create, JoinName(folder.path(), name));
  return pending;
}

PendingFile PendingFile::Make(const Folder& folder, const std::u16string& name, uint32_t attributes,
                              PendingScheme scheme, const FileFaults* faults) {
  const int folderFd = internal::DescriptorOf(folder);
  if (folderFd < 0) {
    errno = EBADF;
    return PendingFile();
  }
  if (OpenRefused(faults, JoinName(folder.path(), name), FileAccess::Write)) return PendingFile();
  const std::string narrow = Utf16ToFileName(name);
  const mode_t mode = (attributes & kAttributeReadOnly) ? 0444 : 0666;
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  PendingFile pending;
  // A name that is free takes the file at once; only one that is taken is
  // looked at.
  int fd = -1;
  if (scheme == PendingScheme::OwnNameWhenNew) {
    fd = internal::OpenAt(folderFd, narrow.c_str(), kFlags, mode);
    if (fd >= 0) {
      pending.ownName_ = true;
      pending.writtenUnder_ = narrow;
    } else if (errno != EEXIST) {
      return PendingFile();
    }
  }
  if (fd < 0) {
    struct stat st {};
    if (internal::StatAt(folderFd, narrow.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return PendingFile();  // gone meanwhile: it takes the new file all the same
    } else if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return PendingFile();
    } else if (S_ISREG(st.st_mode) && !internal::MayReplace(folderFd, narrow, st)) {
      return PendingFile();
    }
  }
  for (int attempt = 0; fd < 0 && attempt < kCreationAttempts; ++attempt) {
    std::string temporary = internal::NewTemporaryName();
    fd = internal::OpenAt(folderFd, temporary.c_str(), kFlags, mode);
    if (fd >= 0) {
      pending.writtenUnder_ = std::move(temporary);
    } else if (errno != EEXIST) {
      return PendingFile();
    }
  }
  if (fd < 0) return PendingFile();  // EEXIST
  // Made just now, under O_EXCL: no writer can hold a lock on it yet.
  pending.file_ = internal::Unlocked(fd);
  pending.file_.SetFaults(faults);
  pending.folderFd_ = folderFd;
  pending.name_ = narrow;
  return pending;
}

Status PendingFile::PutInPlace() {
  if (!file_.IsOpen() || writtenUnder_.empty()) return Status::FromSystem(Operation::Rename, EBADF);
  if (ownName_) {
    // Another writer that came to replace the name meanwhile replaced it, not
    // this file: what the name shows is then not what was written here.
    struct stat held {};
    struct stat atName {};
    if (internal::DescriptorStat(internal::DescriptorOf(file_), &held) != 0 ||
        internal::StatAt(folderFd_, name_.c_str(), &atName, AT_SYMLINK_NOFOLLOW) != 0 ||
        internal::IdentityOf(held) != internal::IdentityOf(atName)) {
      Discard();
      return Status::Failed(Operation::Rename, EEXIST);
    }
  }
  // A file system may tell a failed write only when the file is closed.
  Status placed = file_.Close();
  if (placed.ok() && !ownName_ && ::renameat(folderFd_, writtenUnder_.c_str(), folderFd_, name_.c_str()) != 0) {
    placed = LastCallFailed(Operation::Rename);
  }
  if (!placed.ok()) {
    Discard();
    return placed;
  }
  writtenUnder_.clear();
  folderFd_ = -1;
  return placed;
}

void PendingFile::Discard() {
  const internal::PreservedError keep;
  if (!writtenUnder_.empty() && folderFd_ >= 0) {
    // Only the file written here goes: under its own name, another may have
    // replaced it meanwhile.
    bool ours = !file_.IsOpen();
    if (!ours) {
      struct stat held {};
      struct stat atName {};
      ours = internal::DescriptorStat(internal::DescriptorOf(file_), &held) == 0 &&
             internal::StatAt(folderFd_, writtenUnder_.c_str(), &atName, AT_SYMLINK_NOFOLLOW) == 0 &&
             internal::IdentityOf(held) == internal::IdentityOf(atName);
    }
    if (ours) ::unlinkat(folderFd_, writtenUnder_.c_str(), 0);
  }
  writtenUnder_.clear();
  file_.Close();
  folderFd_ = -1;
}

}  // namespace velazip::platform
