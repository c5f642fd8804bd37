// The text of a system error as the library's messages show it.
#pragma once

#include <string>

namespace velazip {

// "Error <code> " followed by the system's description of the error code
// (none for 0), as a failure's status carries it. Never fails.
std::u16string ErrorTextFor(int code);

}  // namespace velazip
