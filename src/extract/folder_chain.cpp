#include "extract/folder_chain.h"

#include <cerrno>

namespace velazip {

platform::Status FolderChain::Hold(const std::u16string& destination) {
  Release();
  platform::Status status;
  root_ = platform::Folder::Open(destination, &status);
  return status;
}

const platform::Folder* FolderChain::Enter(const std::vector<std::u16string>& components, size_t count,
                                           platform::Status* status) {
  if (!root_.IsOpen()) {
    if (status != nullptr) *status = platform::Status::Failed(platform::Operation::Open, EBADF);
    return nullptr;
  }
  size_t shared = 0;
  while (shared < names_.size() && shared < count && names_[shared] == components[shared]) ++shared;
  names_.resize(shared);
  folders_.resize(shared);
  madeFrom_ = count;
  while (folders_.size() < count) {
    const platform::Folder& parent = folders_.empty() ? root_ : folders_.back();
    bool made = false;
    platform::Folder child = parent.OpenOrCreateChild(components[folders_.size()], &made, status);
    if (made && madeFrom_ > folders_.size()) madeFrom_ = folders_.size();
    if (!child.IsOpen()) {
      names_.resize(folders_.size());
      RemoveMade();
      return nullptr;
    }
    names_.push_back(components[folders_.size()]);
    folders_.push_back(std::move(child));
  }
  return folders_.empty() ? &root_ : &folders_.back();
}

std::vector<const platform::Folder*> FolderChain::Held() const {
  std::vector<const platform::Folder*> held{&root_};
  for (const platform::Folder& folder : folders_) held.push_back(&folder);
  return held;
}

void FolderChain::RemoveMade() {
  while (folders_.size() > madeFrom_) {
    const size_t i = folders_.size() - 1;
    const platform::Folder& parent = i == 0 ? root_ : folders_[i - 1];
    const bool inPlace = parent.StillHolds(names_[i], folders_[i]);
    folders_.pop_back();
    if (inPlace) parent.RemoveEmptyChild(names_[i]);
    names_.pop_back();
  }
  madeFrom_ = folders_.size();
}

void FolderChain::Release() {
  folders_.clear();
  names_.clear();
  madeFrom_ = 0;
  root_ = platform::Folder();
}

bool FolderChain::StillInPlace() const {
  for (size_t i = 0; i < folders_.size(); ++i) {
    const platform::Folder& parent = i == 0 ? root_ : folders_[i - 1];
    if (!parent.StillHolds(names_[i], folders_[i])) return false;
  }
  return true;
}

}  // namespace velazip
