// A file written ahead of its turn, on any thread, under a temporary name in
// a folder the extraction holds, and put under its own name later, in one
// rename, by the thread that takes the entries in order.
//
// Where the file system can, the file is made with no name at all
// (O_TMPFILE) and given its own name by one link: a new name then costs the
// placing thread no lookup and no lock of the folder the file was made in,
// and a process killed before that leaves nothing behind. Elsewhere the
// file has a temporary name (kPartialFileMarker and random characters, made
// with O_EXCL and O_NOFOLLOW relative to the folder's descriptor) and is
// renamed. Either way nothing stands under a real name until PutInPlace, so
// a process killed at any point leaves at most such temporaries. A file
// never put in place is removed when it goes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/folder.h"

namespace velazip::platform {

// A folder the files written ahead are made in, shared by them, so that it
// stays open until the last of them is placed or removed: a temporary folder
// (kPartialFileMarker and random characters, mode 0700) made in a held one,
// removed again when it goes. Each worker writing into a folder of its own,
// the workers' creations do not wait for one another on one folder's lock,
// nor the renames out of it on theirs.
class AheadFolder {
 public:
  ~AheadFolder();
  AheadFolder(const AheadFolder&) = delete;
  AheadFolder& operator=(const AheadFolder&) = delete;

  int fd() const { return fd_; }

 private:
  friend class AheadFolders;
  AheadFolder(std::shared_ptr<const int> parentFd, int fd, std::string name)
      : parentFd_(std::move(parentFd)), fd_(fd), name_(std::move(name)) {}
  std::shared_ptr<const int> parentFd_;  // the folder it is made in
  int fd_;
  std::string name_;
};

// Up to a number of AheadFolders in one held folder, each made when first
// asked for: a call that writes few files ahead makes few.
class AheadFolders {
 public:
  // Null when the folder's descriptor could not be duplicated.
  static std::shared_ptr<AheadFolders> In(const Folder& folder, unsigned count);
  // The folder of slot (taken modulo the count); null when it could not be made.
  std::shared_ptr<const AheadFolder> ForSlot(unsigned slot);

 private:
  AheadFolders(std::shared_ptr<const int> parentFd, unsigned count) : parentFd_(std::move(parentFd)), made_(count) {}
  const std::shared_ptr<const int> parentFd_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<const AheadFolder>> made_;  // guarded by mutex_
};

// Whether name in folder may take a new file: a failure where
// PendingFile::Create refuses, the name keeping what it had.
Status MayTakeNewFile(const Folder& folder, const std::u16string& name);

class FileWrittenAhead {
 public:
  enum class Placing { Placed, Refused, OtherFileSystem };

  FileWrittenAhead() = default;
  ~FileWrittenAhead() { Discard(); }
  FileWrittenAhead(FileWrittenAhead&& other) noexcept;
  FileWrittenAhead& operator=(FileWrittenAhead&& other) noexcept;
  FileWrittenAhead(const FileWrittenAhead&) = delete;
  FileWrittenAhead& operator=(const FileWrittenAhead&) = delete;

  // A new temporary in folder, with the mode attributes give (as File::Open).
  // Not open on failure, status (when given) telling why.
  static FileWrittenAhead Create(std::shared_ptr<const AheadFolder> folder, uint32_t attributes,
                                 Status* status = nullptr);

  bool IsOpen() const { return file_.IsOpen(); }
  // Holds a file ready to be placed.
  bool IsReady() const { return ready_; }
  // The file to write and to give its times and mode, before Finish.
  File& file() { return file_; }
  // Closes the file, which is then ready; a failure (and the file
  // discarded) when the close tells of a failed write.
  Status Finish();

  // Makes the finished file what name in folder shows, in one link or
  // rename (a taken name: linked under a temporary name there, then renamed
  // over it).
  // Refused (status, when given, telling why, the name keeping what it had) where
  // PendingFile::Create refuses: a folder there (EISDIR), a read-only file
  // (EACCES), a file another writer holds locked (EWOULDBLOCK).
  // OtherFileSystem: the folder is on another file system than the
  // temporary; nothing is changed and the file stays to be copied.
  Placing PutInPlace(const Folder& folder, const std::u16string& name, Status* status = nullptr);
  // Copies the finished file's bytes, modification time and mode onto to.
  Status CopyTo(File& to) const;
  // Removes the temporary.
  void Discard();

 private:
  // The steps themselves, errno telling why they failed.
  static FileWrittenAhead MakeIn(std::shared_ptr<const AheadFolder> folder, uint32_t attributes);
  Placing Place(const Folder& folder, const std::u16string& name);
  // The finished file's bytes, read from the start.
  int OpenForReading() const;
  Placing LinkInPlace(int to, const std::string& name);

  File file_;
  std::shared_ptr<const AheadFolder> folder_;
  std::string writtenUnder_;  // empty for a file made with no name
  int unnamed_ = -1;          // a file with no name, once finished: an O_PATH descriptor of it
  bool ready_ = false;
};

}  // namespace velazip::platform
