/*
 * Answers questions about paths and files for the command, and manages the temporary folder lent
 * to the library. The path functions work on text alone, apart from FullPath, which may need the
 * current folder; the file queries ask the system afresh at each call. PrivateTempFolder changes
 * TMPDIR for the whole process, so it must live as long as the work that relies on it.
 */
#include "archive_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace velazip_cli {

namespace fs = std::filesystem;

std::optional<std::string> FullPath(const std::string& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(fs::path(path), error);
  if (error) return std::nullopt;
  // Normalizing keeps a trailing '/': in /home, "x/../docs/" becomes "/home/docs/", which the loop
  // trims to "/home/docs".
  std::string normal = absolute.lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

// The dot is looked for in the last component only, so /a.b/docs gives /a.b/docs.zip.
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

// lstat does not follow links, so a symbolic link whose target is gone still exists here, though
// IsRegularFile denies it.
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
    // Widened before multiplying, so that the product is computed in 64 bits: 2 s and 5 ns give
    // 2000000005.
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
  };
  return FileStamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                   static_cast<std::int64_t>(info.st_size), nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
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
  // Kept even when it names no folder, so that the destructor restores the exact value; left
  // empty, it means TMPDIR was not set.
  if (tmpdir != nullptr) previousTmpdir_ = tmpdir;
  std::string pattern = base + "/velazip-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return;
  // Set only once mkdtemp has succeeded, so an empty path_ tells the destructor that TMPDIR was
  // not changed.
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
  // Removed after TMPDIR is restored, so that the variable never names a folder already gone.
  Remove();
}

void PrivateTempFolder::Remove() const {
  std::error_code ignored;
  // path_ is kept, so a second call finds nothing left to remove; errors go to ignored instead of
  // being thrown out of the destructor.
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

}  // namespace velazip_cli
