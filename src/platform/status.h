// What a platform call came to: success, or what failed, the system's error
// number taken right after the call that failed, and the path or entry the
// failure concerns. The reason travels in the value, so a later call that
// sets errno (a close, a free) never changes what is reported.
//
// Success costs nothing: no text is held, and a path is captured only when
// a failure is made. A failure always carries a reason: where no system
// call failed (a parameter, a malformed record, memory), the code is the
// one the library chose for it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace velazip::platform {

// The kind of call that failed.
enum class Operation : uint8_t {
  None,  // nothing failed
  Open,
  Read,
  Write,
  Seek,
  Examine,  // stat, fstat, a listing's look at an item
  Lock,
  Flush,
  Close,
  Create,  // a folder, a link or a temporary file made
  Rename,
  Remove,
  SetTime,
  SetMode,
  List,
  Encode,   // an encoder's own failure, which has no system error
  Archive,  // the archive's structure, as its writer or reader found it
  Memory,
};

// A short name of the operation ("open", "read"), for tests and diagnostics.
const char* OperationName(Operation operation);

class Status {
 public:
  Status() = default;
  static Status Ok() { return Status(); }
  // A failed system call: code is the errno it left, read right after it.
  static Status FromSystem(Operation operation, int code, std::u16string path = {}) {
    return Status(operation, code, std::move(path));
  }
  // A failure that no system call reports, with the code that tells it.
  static Status Failed(Operation operation, int code, std::u16string path = {}) {
    return Status(operation, code, std::move(path));
  }

  bool ok() const { return operation_ == Operation::None; }
  explicit operator bool() const { return ok(); }
  Operation operation() const { return operation_; }
  // The system's error number of the failure (0 for success, and for a
  // failure that has no number of its own, such as an encoder's).
  int code() const { return code_; }
  // The path or entry name the failure concerns; empty when the call knew none.
  const std::u16string& path() const { return path_; }
  // The system's description of the code; empty for success.
  std::u16string Reason() const;

  // The same failure, concerning path: for a call that works on a
  // descriptor, whose caller knows the name. Success stays as it is.
  Status& About(const std::u16string& path) & {
    if (!ok() && path_.empty()) path_ = path;
    return *this;
  }
  Status&& About(const std::u16string& path) && { return std::move(About(path)); }

 private:
  Status(Operation operation, int code, std::u16string path)
      : operation_(operation == Operation::None ? Operation::Archive : operation),
        code_(code),
        path_(std::move(path)) {}

  Operation operation_ = Operation::None;
  int code_ = 0;
  std::u16string path_;
};

// The failure of the system call just made, from the errno it left.
Status LastCallFailed(Operation operation, std::u16string path = {});

}  // namespace velazip::platform
