// The calling thread's last system error and its description. On this
// platform the last error is errno; descriptions come from strerror_r.
#pragma once

#include <string>

namespace velazip::platform {

int LastError();
void SetLastError(int code);

// The system's description of an error code, or empty text when it has none.
std::u16string ErrorDescription(int code);

// Keeps errno as it was while cleanup code (closing files, freeing memory)
// runs between a failing call and the report of its error.
class PreservedError {
 public:
  PreservedError() : code_(LastError()) {}
  ~PreservedError() { SetLastError(code_); }
  PreservedError(const PreservedError&) = delete;
  PreservedError& operator=(const PreservedError&) = delete;

 private:
  int code_;
};

}  // namespace velazip::platform
