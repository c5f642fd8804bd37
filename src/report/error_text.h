// The text of a system error as the library's messages show it.
#pragma once

#include <string>

namespace velazip {

// "Error <code> " followed by the system's description of the calling
// thread's last error (none for 0). Never fails.
std::u16string LastErrorText();
// The same for an error code read earlier.
std::u16string ErrorTextFor(int code);

}  // namespace velazip
