#include "archive_paths.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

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

bool MoveFile(const std::string& from, const std::string& to, std::string& error) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno != EXDEV) {
    error = std::strerror(errno);
    return false;
  }
  std::error_code code;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, code);
  if (code) {
    error = code.message();
    return false;
  }
  fs::remove(from, code);
  return true;
}

ParkedFile::ParkedFile(std::string home) : home_(std::move(home)) {
  const std::size_t slash = home_.rfind('/');
  const std::string stem =
      home_.substr(0, slash + 1) + "." + home_.substr(slash + 1) + ".velazip-kept-" + std::to_string(::getpid());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = attempt == 0 ? stem : stem + "-" + std::to_string(attempt);
    if (::renameat2(AT_FDCWD, home_.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
      parkedAt_ = candidate;
      return;
    }
    if (errno != EEXIST) break;
  }
  error_ = std::strerror(errno);
}

ParkedFile::~ParkedFile() { Restore(); }

void ParkedFile::Restore() {
  if (Parked()) ::rename(parkedAt_.c_str(), home_.c_str());
  parkedAt_.clear();
}

PrivateTempFolder::PrivateTempFolder() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr) previousTmpdir_ = tmpdir;
  const std::string base = tmpdir != nullptr && IsFolder(tmpdir) ? tmpdir : "/tmp";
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
