/*
 * Turns a Status into text and builds one from errno; the description is looked up from the code
 * on request, so a Status carries only the number.
 */
#include "platform/status.h"

#include <cerrno>

#include "platform/error.h"

namespace velazip::platform {

// Returns string literals, which the caller must not free.
const char* OperationName(Operation operation) {
  switch (operation) {
    case Operation::None: return "none";
    case Operation::Open: return "open";
    case Operation::Read: return "read";
    case Operation::Write: return "write";
    case Operation::Seek: return "seek";
    case Operation::Examine: return "examine";
    case Operation::Lock: return "lock";
    case Operation::Flush: return "flush";
    case Operation::Close: return "close";
    case Operation::Create: return "create";
    case Operation::Rename: return "rename";
    case Operation::Remove: return "remove";
    case Operation::SetTime: return "set time";
    case Operation::SetMode: return "set mode";
    case Operation::List: return "list";
    case Operation::Encode: return "encode";
    case Operation::Archive: return "archive";
    case Operation::Memory: return "memory";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "unknown";
}

std::u16string Status::Reason() const { return ok() ? std::u16string() : ErrorDescription(code_); }

// Reads errno on entry, after the path argument is built, so neither that nor any call in between
// may change errno.
Status LastCallFailed(Operation operation, std::u16string path) {
  return Status::FromSystem(operation, errno, std::move(path));
}

}  // namespace velazip::platform
