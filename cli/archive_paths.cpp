#include "archive_paths.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>
#include <utility>
#include <vector>

namespace velazip_cli {

namespace fs = std::filesystem;

std::optional<std::string> FullPath(const std::string& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(fs::path(path), error);
  if (error) return std::nullopt;
  std::string normal = absolute.lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

std::string PlainArchivePath(const std::string& folder) {
  const std::size_t slash = folder.rfind('/');
  const std::string directory = folder.substr(0, slash + 1);
  std::string name = folder.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return directory + name + ".zip";
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::optional<FileStamp> StampOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const auto nanoseconds = [](const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
  };
  return FileStamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                   static_cast<std::int64_t>(info.st_size), nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

namespace {

// A file descriptor closed with its owner.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  // Keeps errno, which may still tell why the work with the file failed.
  ~Descriptor() {
    const int saved = errno;
    if (fd_ >= 0) ::close(fd_);
    errno = saved;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now; false (errno set) when the close reports an error.
  bool Close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Copies every byte of from into the new file to and flushes it to the disk.
// False with errno set on any failure.
bool CopyContents(const std::string& from, const std::string& to) {
  const Descriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return false;
  Descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (out.get() < 0) return false;
  std::vector<char> buffer(1u << 20);
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    if (!WriteAll(out.get(), buffer.data(), static_cast<std::size_t>(got))) {
      if (errno == 0) errno = ENOSPC;  // a write that took nothing
      return false;
    }
  }
  return ::fsync(out.get()) == 0 && out.Close();
}

bool CopyIntoPlace(const std::string& from, const std::string& to, std::string& error) {
  // The copy goes to a hidden name beside the target and takes the target's
  // name only when it is whole, so that a failure (a full disk, say) never
  // leaves a truncated file under that name, nor touches a file already there.
  const std::size_t slash = to.rfind('/');
  const std::string stem =
      to.substr(0, slash + 1) + "." + to.substr(slash + 1) + ".velazip-copy-" + std::to_string(::getpid());
  std::string temporary = stem;
  for (int attempt = 1; Exists(temporary) && attempt < 100; ++attempt) temporary = stem + "-" + std::to_string(attempt);
  errno = 0;
  if (CopyContents(from, temporary) && ::rename(temporary.c_str(), to.c_str()) == 0) return true;
  error = std::strerror(errno);
  const int saved = errno;
  if (errno != EEXIST) ::unlink(temporary.c_str());
  errno = saved;
  return false;
}

}  // namespace

bool MoveFile(const std::string& from, const std::string& to, std::string& error) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno != EXDEV) {
    error = std::strerror(errno);
    return false;
  }
  if (!CopyIntoPlace(from, to, error)) return false;
  ::unlink(from.c_str());
  return true;
}

namespace {

// Gives home a hidden second name beside it, ".NAME" + tag + the process id
// (and "-N" while that is taken), through place, which makes the name or
// fails with errno; the name, or empty with errno telling why.
std::string PlaceUnderHiddenName(const std::string& home, const char* tag,
                                 const std::function<bool(const std::string&)>& place) {
  const std::size_t slash = home.rfind('/');
  const std::string stem = home.substr(0, slash + 1) + "." + home.substr(slash + 1) + tag + std::to_string(::getpid());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = attempt == 0 ? stem : stem + "-" + std::to_string(attempt);
    if (place(candidate)) return candidate;
    if (errno != EEXIST) break;
  }
  return {};
}

}  // namespace

ParkedFile::ParkedFile(std::string home) : home_(std::move(home)) {
  parkedAt_ = PlaceUnderHiddenName(home_, ".velazip-kept-", [this](const std::string& candidate) {
    return ::renameat2(AT_FDCWD, home_.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0;
  });
  if (!Parked()) error_ = std::strerror(errno);
}

ParkedFile::~ParkedFile() { Restore(); }

void ParkedFile::Restore() {
  if (Parked()) ::rename(parkedAt_.c_str(), home_.c_str());
  parkedAt_.clear();
}

KeptOriginal::KeptOriginal(std::string home) : home_(std::move(home)) {
  keptAt_ = PlaceUnderHiddenName(home_, ".velazip-original-", [this](const std::string& candidate) {
    return ::link(home_.c_str(), candidate.c_str()) == 0;
  });
}

KeptOriginal::~KeptOriginal() {
  if (Kept()) ::unlink(keptAt_.c_str());
}

void KeptOriginal::Restore() {
  if (!Kept()) return;
  // Where home is still the same file the rename does nothing; the second
  // name then goes by the unlink.
  ::rename(keptAt_.c_str(), home_.c_str());
  ::unlink(keptAt_.c_str());
  keptAt_.clear();
}

void RemoveOwnPartialArchives(const std::string& archive) {
  const std::string prefix = archive + ".velazip-partial-";
  std::error_code error;
  for (const auto& item : fs::directory_iterator("/proc/self/fd", error)) {
    const fs::path target = fs::read_symlink(item.path(), error);
    if (!error && target.string().rfind(prefix, 0) == 0) ::unlink(target.c_str());
  }
}

namespace {

// Whether the folder takes files without a name (O_TMPFILE), which the
// library then uses for its temporary files: nothing of them outlives the
// process, however it ends.
bool TakesUnnamedFiles(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

PrivateTempFolder::PrivateTempFolder() {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string base = tmpdir != nullptr && IsFolder(tmpdir) ? tmpdir : "/tmp";
  if (TakesUnnamedFiles(base)) return;
  if (tmpdir != nullptr) previousTmpdir_ = tmpdir;
  std::string pattern = base + "/velazip-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return;
  path_ = pattern;
  ::setenv("TMPDIR", path_.c_str(), 1);
}

PrivateTempFolder::~PrivateTempFolder() {
  if (path_.empty()) return;
  if (previousTmpdir_) {
    ::setenv("TMPDIR", previousTmpdir_->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  Remove();
}

void PrivateTempFolder::Remove() const {
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

}  // namespace velazip_cli
