// Path work of the command around the library: full paths, where plain mode
// puts its archive, and moving files into place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velazip_cli {

// The full, lexically normal form of a path from the command line (joined to
// the current folder, "." and ".." folded, no trailing '/' except for "/").
// Symbolic links are not resolved, as the library does not resolve them.
std::optional<std::string> FullPath(const std::string& path);

// Where the library writes the plain archive of `folder` (a full path without
// a trailing '/'): beside it, named after it with its last extension replaced
// by "zip" (/a/docs -> /a/docs.zip, /a/docs.old -> /a/docs.zip).
std::string PlainArchivePath(const std::string& folder);

bool IsFolder(const std::string& path);
bool IsRegularFile(const std::string& path);
bool Exists(const std::string& path);
// The folder part of a full path ("/a/b.zip" -> "/a", "/b.zip" -> "/").
std::string ParentOf(const std::string& path);

// What tells one state of a file from another: which file it is, its size,
// and the times of its last change. Equal stamps mean the file was left alone.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNanoseconds = 0;
  std::int64_t changedNanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
};
// The stamp of a regular file (symbolic links followed); none for anything else.
std::optional<FileStamp> StampOf(const std::string& path);

// Renames `from` to `to`, replacing `to`; copies and removes when the two are
// on different file systems. On failure `error` says why.
bool MoveFile(const std::string& from, const std::string& to, std::string& error);

// A file moved out of the way under a hidden name in its own folder, and put
// back when this object ends. Plain mode writes its archive at a fixed place;
// a file already there that the user did not ask to replace is kept this way.
class ParkedFile {
 public:
  explicit ParkedFile(std::string home);
  ~ParkedFile();
  ParkedFile(const ParkedFile&) = delete;
  ParkedFile& operator=(const ParkedFile&) = delete;

  bool Parked() const { return !parkedAt_.empty(); }
  // Puts the file back now; the destructor then does nothing.
  void Restore();
  const std::string& home() const { return home_; }
  const std::string& parkedAt() const { return parkedAt_; }
  const std::string& error() const { return error_; }

 private:
  std::string home_;
  std::string parkedAt_;
  std::string error_;
};

// A second name, hidden beside it, for the file at the library's archive
// path, for the time of one pack. The library replaces that file only once
// the new archive is whole; a pack the user interrupts must not replace it
// at all, so Restore puts it back under its own name over whatever the
// library put there. Where the file system has no hard links nothing is kept.
class KeptOriginal {
 public:
  explicit KeptOriginal(std::string home);
  // Drops the second name: the file at home is what the pack left there.
  ~KeptOriginal();
  KeptOriginal(const KeptOriginal&) = delete;
  KeptOriginal& operator=(const KeptOriginal&) = delete;

  bool Kept() const { return !keptAt_.empty(); }
  // Puts the file back at home now; the destructor then does nothing.
  void Restore();

 private:
  std::string home_;
  std::string keptAt_;
};

// Removes the temporary files (velazip.h: the archive's name followed by
// ".velazip-partial-" and six characters) that this process holds open for
// an archive the library is writing at `archive`: a second Ctrl-C ends the
// process before the library can remove them itself. Another process's are
// not open here and stay.
void RemoveOwnPartialArchives(const std::string& archive);

// A folder of the command's own for the library's temporary files, handed to
// it through TMPDIR for the time of one pack; whatever is left in it (after a
// second Ctrl-C, say) goes when it is removed. Where the temporary folder
// takes unnamed files the library's temporary files have no name to leave
// behind, and no folder is made (a kill -9 would leave it).
class PrivateTempFolder {
 public:
  // Created inside $TMPDIR (when that names a folder) or /tmp, unless that
  // folder takes unnamed files. When it is not created, TMPDIR stays as it
  // was and path() is empty.
  PrivateTempFolder();
  ~PrivateTempFolder();
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

  const std::string& path() const { return path_; }
  // Removes the folder and everything in it; safe to call more than once.
  void Remove() const;

 private:
  std::string path_;
  std::optional<std::string> previousTmpdir_;
};

}  // namespace velazip_cli
