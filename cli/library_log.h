// Receives the library's log calls and shows them through a Console.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "console.h"

namespace velazip_cli {

// Installs the receiver with velazipSetLogger. Messages go to `console` from
// then on: level 50 and above as errors, 40 as warnings, below that as trace
// (shown only with --debug). Without --debug the library's component names
// are left out and its texts in its own terms are said in plain words. The
// console must outlive every library call.
void RouteLibraryLogTo(Console& console);

// Whether the library has said, since this was last asked, that it stopped
// because nothing more can be written (a full disk, a quota, a read-only
// file system, the file size limit); going on past it would only fail again.
bool TakeWritingStopped();

// While it lives, the library's messages name each path that begins with a
// staged path by the user's path instead (longest first), as the command
// hands the library stand-ins for the user's folder and archive.
class LibraryPathAliases {
 public:
  explicit LibraryPathAliases(std::vector<std::pair<std::string, std::string>> stagedToUser);
  ~LibraryPathAliases();
  LibraryPathAliases(const LibraryPathAliases&) = delete;
  LibraryPathAliases& operator=(const LibraryPathAliases&) = delete;
};

// While it lives, the library's error lines are not shown: the command says
// itself what is wrong (its listing, which reads the archive through the
// library, tells an unreadable archive in its own words).
class LibraryErrorsUnshown {
 public:
  LibraryErrorsUnshown();
  ~LibraryErrorsUnshown();
  LibraryErrorsUnshown(const LibraryErrorsUnshown&) = delete;
  LibraryErrorsUnshown& operator=(const LibraryErrorsUnshown&) = delete;
};

}  // namespace velazip_cli
