// A file written for a name in a held folder that appears under that name
// only once it is whole. What stood at the name stays as it was until then:
// a failure, a stop or a kill part way leaves it byte for byte.
//
// Two ways to get there (PendingScheme):
//   TemporaryName    the data go to a file under a temporary name in the same
//                    folder (kPartialFileMarker and random characters, made
//                    with O_EXCL), renamed over the name in one step.
//   OwnNameWhenNew   where nothing stands at the name, the file is made under
//                    the name itself with O_EXCL and removed again when it is
//                    not put in place; otherwise as TemporaryName.
//
// The file work (Create, writing, times and mode, Close) touches nothing but
// the new file and may run on any thread; PutInPlace is the one step that
// changes what the name shows. The folder is the caller's: it must stay open
// until the pending file is put in place or discarded (a descriptor of its
// own would cost every file two more system calls).
// Nothing is ever written through a symbolic link: a link at the name is
// replaced, not followed, and every name is looked up relative to the folder.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"
#include "platform/folder.h"

namespace velazip::platform {

enum class PendingScheme { TemporaryName, OwnNameWhenNew };

class PendingFile {
 public:
  PendingFile() = default;
  // A pending file neither put in place nor discarded is discarded.
  ~PendingFile();
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Checks that name in folder may take a new file, refusing what
  // Folder::CreateFile refuses (a folder there, EISDIR; a read-only file,
  // EACCES; a file another writer holds locked, EWOULDBLOCK), then opens the
  // file that is to take the name, with the mode attributes give (as
  // File::Open). Not open on failure, status (when given) telling why;
  // nothing is then changed. faults, when given, may refuse the open and are
  // asked by the file's writes.
  static PendingFile Create(const Folder& folder, const std::u16string& name, uint32_t attributes, PendingScheme scheme,
                            const FileFaults* faults = nullptr, Status* status = nullptr);

  bool IsOpen() const { return file_.IsOpen(); }
  // The file to write, and to give its times and mode, before PutInPlace.
  File& file() { return file_; }

  // Closes the file and makes it what the name shows, in one step, whatever
  // stands there now (a folder or a read-only file put there meanwhile is
  // still refused, as by Create). A failure says why (EEXIST: a file made
  // under its own name was replaced there meanwhile); the file is then
  // discarded and the name keeps what it had.
  Status PutInPlace();
  // Removes the file; the name keeps what it had.
  void Discard();

 private:
  static PendingFile Make(const Folder& folder, const std::u16string& name, uint32_t attributes, PendingScheme scheme,
                          const FileFaults* faults);

  File file_;
  int folderFd_ = -1;         // the folder's, which outlives this
  std::string name_;          // the name it is for, as the file system spells it
  std::string writtenUnder_;  // the name the data are written under (name_ when made there)
  bool ownName_ = false;      // made under name_ itself
};

}  // namespace velazip::platform
