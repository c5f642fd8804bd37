// Receives the library's log calls and shows them through a Console.
#pragma once

#include "console.h"

namespace velazip_cli {

// Installs the receiver with velazipSetLogger. Messages go to `console` from
// then on: level 50 and above as errors, 40 as warnings, below that as trace
// (shown only with --debug). Without --debug the library's component names
// are left out and its texts in its own terms are said in plain words. The
// console must outlive every library call.
void RouteLibraryLogTo(Console& console);

}  // namespace velazip_cli
