// `-` as ARCHIVE: the archive is read from standard input or written to
// standard output through a temporary file of the command's own, since the
// library reads and writes archives as files it can seek in.
#pragma once

#include <string>

namespace velazip_cli {

// A private folder (mode 0700, in $TMPDIR when that names a folder, else
// /tmp) holding the one file path(), named `fileName` so that messages about
// it say which stream it stands for; both go when this object ends.
class StdioArchive {
 public:
  explicit StdioArchive(const char* fileName);
  ~StdioArchive();
  StdioArchive(const StdioArchive&) = delete;
  StdioArchive& operator=(const StdioArchive&) = delete;

  // Empty when the folder could not be made; error() then says why.
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }

  // Copies all of standard input into path(); false with error() set.
  bool FillFromStandardInput();
  // Whether path() names a regular file: the command wrote an archive there.
  bool HoldsFile() const;
  // Copies path() to standard output; false with error() set.
  bool CopyToStandardOutput();
  // Whether the copy failed because the reader had gone (a closed pipe).
  bool ReaderGone() const { return readerGone_; }
  // Removes the file and its folder; safe to call more than once, also from
  // the emergency cleanup of a second Ctrl-C.
  void Remove() const;

 private:
  std::string folder_;
  std::string path_;
  std::string error_;
  bool readerGone_ = false;
};

}  // namespace velazip_cli
