// The command line of velazip, parsed with CLI11.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands.h"

namespace velazip_cli {

enum class CommandKind { Pack, Unpack };

struct CommandLine {
  CommandKind kind = CommandKind::Pack;
  PackRequest pack;
  UnpackRequest unpack;
  bool quiet = false;
  bool verbose = false;
};

// Either a command to run, or the exit status to end with at once: 0 after
// --help or --version, kExitUsage after a message about a wrong command line.
struct ParsedCommandLine {
  std::optional<CommandLine> commandLine;
  int exitStatus = kExitSuccess;
};

ParsedCommandLine ParseCommandLine(int argc, char** argv);

}  // namespace velazip_cli
