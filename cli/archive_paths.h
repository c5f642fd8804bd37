// Path work of the command around the library: full paths, where plain mode
// puts its archive, and the private folder of the library's temporary files.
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

// A folder of the command's own for the library's temporary files, handed to
// it through TMPDIR for the time of one pack; whatever is left in it (after a
// second signal, say) goes when it is removed. Where the temporary folder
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
