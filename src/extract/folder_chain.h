#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/folder.h"

namespace velazip {

// The folders an entry is written into, held open from the destination
// down, each made and opened relative to the one above it without following
// a link. The destination is opened once, by its path, and never looked up
// again: whatever is moved or put at that path meanwhile, entries keep going
// into the folder that was opened. Consecutive entries in the same folders
// share them: only the part of the chain that differs is closed and opened
// again.
class FolderChain {
 public:
  // Opens the folder at destination as the chain's top; a failure says why.
  // What was held before is released.
  platform::Status Hold(const std::u16string& destination);
  // True when the chain holds the folder opened for destination (the text
  // alone is compared: the path is not looked at again).
  bool Holds(const std::u16string& destination) const { return root_.IsOpen() && root_.path() == destination; }
  // The folder of components[0, count) below the held destination, made
  // where missing; null on failure with status (when given) telling why
  // (ELOOP for a symbolic link on the way).
  const platform::Folder* Enter(const std::vector<std::u16string>& components, size_t count,
                                platform::Status* status = nullptr);
  // The held destination (closed when nothing is held).
  const platform::Folder& destination() const { return root_; }
  // The held destination, then each folder down to the one entered last.
  std::vector<const platform::Folder*> Held() const;
  // True when every folder of the chain entered last still stands where it
  // was opened: not removed, moved or swapped for a link meanwhile.
  bool StillInPlace() const;
  // Closes every folder held.
  void Release();
  // Takes away, deepest first, the folders that the last Enter made, each
  // only while it is empty and still stands where it was made.
  void RemoveMade();

 private:
  platform::Folder root_;
  std::vector<std::u16string> names_;
  std::vector<platform::Folder> folders_;  // folders_[i] is names_[i] below its predecessor
  size_t madeFrom_ = 0;                    // folders_[madeFrom_, size) were made by the last Enter
};

}  // namespace velazip
