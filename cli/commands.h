// The commands of velazip.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "velazip/velazip.h"

namespace velazip_cli {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;  // the library reported failure, a file could not be moved, or test found damage
                                 // (or an entry it could not check), or cat could not write an entry whole
constexpr int kExitUsage = 2;    // the command line or its paths are wrong

struct PackRequest {
  std::string folder;
  std::optional<std::string> archive;
  std::int32_t mode = VELAZIP_MODE_PLAIN;
  std::vector<std::string> excludes;
  bool force = false;  // accepted for scripts that pass it; nothing depends on it
};

struct UnpackRequest {
  std::string archive;
  std::optional<std::string> destination;  // none: the archive's path without its extension
  std::optional<std::int32_t> mode;        // none: the archive's entries tell
  std::vector<std::string> excludes;
  std::vector<std::string> only;  // none: every entry
  bool keep = false;              // never replace a file that exists: such entries are skipped
};

struct ListRequest {
  std::string archive;
  bool json = false;
};

struct TestRequest {
  std::string archive;
  bool quiet = false;  // name only the entries that are damaged
};

struct CatRequest {
  std::string archive;
  std::vector<std::string> entries;  // names as stored, written in this order
};

// Each returns the exit status of the command.
int RunPack(const PackRequest& request, Console& console);
int RunUnpack(const UnpackRequest& request, Console& console);
int RunList(const ListRequest& request, Console& console);
int RunTest(const TestRequest& request, Console& console);
int RunCat(const CatRequest& request, Console& console);

}  // namespace velazip_cli
