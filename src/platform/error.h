// The calling thread's last system error and its description. On this
// platform the last error is errno; descriptions come from strerror_r. The
// library's own calls report their failures in a Status (platform/status.h)
// instead; these are for code that reads the error right after its own call.
#pragma once

#include <string>

namespace velazip::platform {

int LastError();
void SetLastError(int code);

// The system's description of an error code, or empty text when it has none.
std::u16string ErrorDescription(int code);

}  // namespace velazip::platform
