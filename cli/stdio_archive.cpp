/*
 * Carries an archive between a standard stream and one file in a private temporary folder. The
 * constructor makes the folder and sets path_; after that either standard input is copied into the
 * file, or a file written there by other code is copied to standard output, both through CopyAll.
 * A failing step leaves its reason in error_, and the destructor removes the file and then the
 * folder.
 */
#include "stdio_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "archive_paths.h"

namespace velazip_cli {
namespace {

// Copies everything from one descriptor to the other; false with errno set.
bool CopyAll(int from, int to) {
  std::vector<char> buffer(1u << 20);
  for (;;) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t done = 0; done < got;) {
      // A write may take fewer bytes than asked: of 1000 read, a first write of 600 leaves 400 to
      // send from offset 600.
      const ssize_t put = ::write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += put;
    }
  }
}

}  // namespace

StdioArchive::StdioArchive(const char* fileName) {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string base = tmpdir != nullptr && IsFolder(tmpdir) ? tmpdir : "/tmp";
  std::string pattern = base + "/velazip-stdio-XXXXXX";
  // mkdtemp fills in the X's in place, so it needs a writable string. folder_ and path_ are set
  // only after it succeeds, which is how Remove and HoldsFile know there is nothing to look at.
  if (::mkdtemp(pattern.data()) == nullptr) {
    error_ = "cannot create a temporary folder in " + base + ": " + std::strerror(errno);
    return;
  }
  folder_ = pattern;
  path_ = folder_ + "/" + fileName;
}

StdioArchive::~StdioArchive() { Remove(); }

void StdioArchive::Remove() const {
  if (folder_.empty()) return;
  ::unlink(path_.c_str());
  ::rmdir(folder_.c_str());
}

bool StdioArchive::FillFromStandardInput() {
  // O_EXCL refuses a path that already exists, so a second fill of the same object fails.
  const int out = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    error_ = "cannot create " + path_ + ": " + std::strerror(errno);
    return false;
  }
  const bool copied = CopyAll(STDIN_FILENO, out);
  // Saved here because close may overwrite errno. A failed close counts as a failed copy, since a
  // write error can surface that late.
  const int copyError = errno;
  const bool closed = ::close(out) == 0;
  if (copied && closed) return true;
  error_ = std::string("cannot read the archive from standard input: ") + std::strerror(copied ? errno : copyError);
  return false;
}

bool StdioArchive::HoldsFile() const {
  struct stat info {};
  return !path_.empty() && ::lstat(path_.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool StdioArchive::CopyToStandardOutput() {
  const int in = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    error_ = "cannot open " + path_ + ": " + std::strerror(errno);
    return false;
  }
  const bool copied = CopyAll(in, STDOUT_FILENO);
  const int copyError = errno;
  ::close(in);
  if (copied) return true;
  // EPIPE is seen here only when SIGPIPE does not end the process first.
  readerGone_ = copyError == EPIPE;
  error_ = std::string("cannot write the archive to standard output: ") + std::strerror(copyError);
  return false;
}

}  // namespace velazip_cli
