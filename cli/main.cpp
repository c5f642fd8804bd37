// velazip: the command-line host of libvelazip.
//
//   velazip pack   [--plain|--packed] [--force] FOLDER [ARCHIVE]
//   velazip unpack [--plain|--packed] ARCHIVE DESTINATION
#include <unistd.h>

#include <clocale>

#include "commands.h"
#include "console.h"
#include "interrupt.h"
#include "library_log.h"
#include "options.h"

int main(int argc, char** argv) {
  using namespace velazip_cli;
  // The user's character set, for fnmatch and for the width of names on the terminal.
  std::setlocale(LC_CTYPE, "");

  const ParsedCommandLine parsed = ParseCommandLine(argc, argv);
  if (!parsed.commandLine) return parsed.exitStatus;
  const CommandLine& line = *parsed.commandLine;

  const bool interactive = ::isatty(STDOUT_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1;
  Console console(OutputPolicy::Choose(line.quiet, line.verbose, interactive));
  RouteLibraryLogTo(console);
  const InterruptHandling interrupts(console.policy().progress);

  return line.kind == CommandKind::Pack ? RunPack(line.pack, console) : RunUnpack(line.unpack, console);
}
