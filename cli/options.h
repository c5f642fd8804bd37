// The command line of velazip, parsed with CLI11.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands.h"

namespace velazip_cli {

enum class CommandKind { Pack, Unpack, List, Test, Cat };

struct CommandLine {
  CommandKind kind = CommandKind::Pack;
  PackRequest pack;
  UnpackRequest unpack;
  ListRequest list;
  TestRequest test;
  CatRequest cat;
  bool quiet = false;
  bool verbose = false;
  bool debug = false;
  // Worker threads for the library: 0 its default; none: as the environment says.
  std::optional<unsigned> threads;
};

// Either a command to run, or the exit status to end with at once: 0 after
// --help or --version, kExitUsage after a message about a wrong command line
// (or the usage, for a bare command).
struct ParsedCommandLine {
  std::optional<CommandLine> commandLine;
  int exitStatus = kExitSuccess;
};

ParsedCommandLine ParseCommandLine(int argc, char** argv);

}  // namespace velazip_cli
