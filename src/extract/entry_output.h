// Where a data step writes an entry's content, and how a file entry's file
// comes to stand under its name: only whole.
//
// An EntryOutput makes nothing until the first byte is to be written (or the
// entry turns out whole and empty): its folders are made then, below the
// held destination (FolderChain), and its data go to a
// platform::PendingFile, which puts the file under its name in one step once
// the frame has checked the entry and given the file its date and mode.
// Whatever ends the entry before that (damaged data, a refusal found in the
// stored bytes, the host's stop, a full disk) leaves no file under the name
// and whatever stood there as it was, and takes away again the folders made
// for it; an entry that fails before its first byte makes no folder at all.
//
// The file work (making the pending file, writing it, its times and mode) is
// apart from the one step that changes what the name shows (PutInPlace), so
// that the first may run elsewhere while the second is made in archive order.
// Small entries decoded ahead have it so: a worker writes the file with no
// name, or a temporary one, in the destination (WriteFileAhead), and the
// output, in the entry's turn, links or renames it into its folder
// (TakeWrittenAhead).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "container/zip_reader.h"
#include "extract/entry_target.h"
#include "extract/folder_chain.h"
#include "platform/file.h"
#include "platform/file_ahead.h"
#include "platform/folder.h"
#include "platform/pending_file.h"
#include "platform/status.h"

namespace velazip {

// What a data step writes an entry's content into.
class EntrySink {
 public:
  virtual ~EntrySink() = default;
  // Writes all of it or fails.
  virtual platform::Status WriteAll(const void* data, size_t size) = 0;
  // Takes a file written ahead, whole and with its date and mode, as the
  // entry's content, or fails.
  virtual platform::Status TakeWrittenAhead(platform::FileWrittenAhead& /*file*/) {
    return platform::Status::Failed(platform::Operation::Write, EINVAL);
  }
  // Before the data of an entry written ahead are reported, meets what a
  // file written in turn meets when it is made: its folders, and what stands
  // at its name; a failure when they refuse it.
  virtual platform::Status CheckNameAhead() { return platform::Status::Ok(); }
};

// Where workers write the files of entries decoded ahead: temporary folders
// in the held destination, one a worker, and the umask the modes are made
// with.
struct FilesAhead {
  std::shared_ptr<platform::AheadFolders> folders;
  uint32_t umask = 0;
};

// Nothing when the destination's descriptor could not be had (the files are
// then written in turn).
std::optional<FilesAhead> MakeFilesAhead(const platform::Folder& destination, uint32_t umask, unsigned workers);

// A data step's place for the files it writes ahead in the current archive:
// the destination the driver holds once it has entered it, and the files
// ahead made there when the step's prefetch starts.
class FilesAheadPlace {
 public:
  void Aim(const platform::Folder& destination, uint32_t umask) {
    destination_ = &destination;
    umask_ = umask;
  }
  void Reset() {
    filesAhead_.reset();
    destination_ = nullptr;
  }
  // The files ahead for a prefetch starting now; null where the destination
  // is not held (or has no descriptor to be had): files are then written in turn.
  const FilesAhead* Start(unsigned workers) {
    if (destination_ != nullptr) filesAhead_ = MakeFilesAhead(*destination_, umask_, workers);
    return filesAhead_ ? &*filesAhead_ : nullptr;
  }

 private:
  const platform::Folder* destination_ = nullptr;
  uint32_t umask_ = 0;
  std::optional<FilesAhead> filesAhead_;
};

// Gives the open file of a whole entry its date and then its mode (a Unix
// mode wins over the read-only bit; last, so that a file without write
// permission still gets its date).
void FinishEntryFile(platform::File& file, const ZipEntryInfo& entry, uint32_t umask);

// On a worker: the entry's whole data as a file under a temporary name in
// the destination, with its date and mode, closed. Not ready when anything
// fails: the entry is then written in its turn, which meets the failure and
// tells it there.
platform::FileWrittenAhead WriteFileAhead(const FilesAhead& ahead, const ZipEntryInfo& entry, const uint8_t* data,
                                          uint64_t size);

// A sink over a file already open (the memory file a link's target is read into).
class FileSink final : public EntrySink {
 public:
  explicit FileSink(platform::File& file) : file_(file) {}
  platform::Status WriteAll(const void* data, size_t size) override { return file_.WriteAll(data, size); }

 private:
  platform::File& file_;
};

// How a file written in turn is made; see platform/pending_file.h. Under a
// temporary name always: a process killed while it is written leaves no part
// of it under the real name. (The files of small entries, written ahead,
// take that name only when whole as well.)
inline constexpr platform::PendingScheme kEntryFileScheme = platform::PendingScheme::TemporaryName;

class EntryOutput final : public EntrySink {
 public:
  // What went wrong, for the frame's message.
  enum class Failure {
    None,
    Folders,      // the folders above the file could not be made
    ThroughLink,  // a symbolic link stands on the way, or a folder was moved
    Creation,     // the file could not be made (or what stands at its name refuses it)
    Write,        // a write failed
    Placing,      // the whole file could not be put under its name
  };

  // target: a file entry's; attributes: the Windows bits its file is made with.
  // The chain must outlive the output. faults: the call's, which the file's
  // open and writes ask.
  EntryOutput(FolderChain& folders, const EntryTarget& target, uint32_t attributes, const platform::FileFaults* faults)
      : folders_(folders), target_(target), attributes_(attributes), faults_(faults) {}

  platform::Status WriteAll(const void* data, size_t size) override;
  // Renames the file into the entry's folder (made now) under its name;
  // on another file system than the destination, copies it there.
  platform::Status TakeWrittenAhead(platform::FileWrittenAhead& file) override;
  platform::Status CheckNameAhead() override;
  // The file stands under its name: a file written ahead was taken.
  bool placed() const { return placed_; }
  // Makes the folders and the file unless that is done; false with failure()
  // telling why.
  bool Open();
  bool IsOpen() const { return pending_.IsOpen(); }
  // The file being written, once open: its date and mode are set on it.
  platform::File& file() { return pending_.file(); }
  // The folder the file goes into, once open.
  const platform::Folder* folder() const { return folder_; }
  // Makes the written file what its name shows; false with failure() telling
  // why, the name then keeping what it had.
  bool PutInPlace();
  // Drops what was written: the name keeps what it had, and the folders
  // made for the entry are taken away again (not when the disk took no more:
  // the stop's line names the folder, which then stays).
  void Discard();

  Failure failure() const { return failure_; }
  // The system error of the failure.
  int error() const { return reason_.code(); }
  const platform::Status& reason() const { return reason_; }

 private:
  // Records the failure and drops what was written; gives the reason back.
  platform::Status Fail(Failure failure, platform::Status reason);
  // Makes the folders above the file; false with failure() telling why.
  bool EnterFolder();
  // Makes the pending file in the entered folder; false with failure() telling why.
  bool CreatePending();

  FolderChain& folders_;
  bool entered_ = false;  // the chain was entered for this entry
  const EntryTarget& target_;
  const uint32_t attributes_;
  const platform::FileFaults* faults_;
  const platform::Folder* folder_ = nullptr;
  platform::PendingFile pending_;
  Failure failure_ = Failure::None;
  platform::Status reason_;
  bool placed_ = false;
};

// Errors after which no further file can be written either (a full disk, a
// quota, a read-only file system, the process's file size limit): the
// extraction stops at once.
bool StopsEveryWrite(int error);

}  // namespace velazip
