// velazip: the command-line host of libvelazip.
//
//   velazip pack   [--plain|--packed] [--force] FOLDER [ARCHIVE]
//   velazip unpack [--plain|--packed] [--keep] ARCHIVE [DESTINATION]
//   velazip list   [--json] ARCHIVE
//   velazip test   [--quiet] ARCHIVE
//   velazip cat    ARCHIVE ENTRY...
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

#include "commands.h"
#include "console.h"
#include "interrupt.h"
#include "library_log.h"
#include "options.h"
#include "stdio_archive.h"

namespace {

using namespace velazip_cli;

constexpr const char* kStandardStream = "-";

// The library reads VELAZIP_THREADS when each call begins.
void ApplyThreadCount(const std::optional<unsigned>& threads) {
  if (!threads) return;
  if (*threads == 0) {
    ::unsetenv("VELAZIP_THREADS");
  } else {
    ::setenv("VELAZIP_THREADS", std::to_string(*threads).c_str(), 1);
  }
}

// The archive path the command names, which `-` stands for.
std::string& ArchiveOf(CommandLine& line) {
  switch (line.kind) {
    case CommandKind::Pack: return *line.pack.archive;
    case CommandKind::Unpack: return line.unpack.archive;
    case CommandKind::List: return line.list.archive;
    case CommandKind::Cat: return line.cat.archive;
    case CommandKind::Test: break;
  }
  return line.test.archive;
}

int RunCommand(const CommandLine& line, Console& console) {
  switch (line.kind) {
    case CommandKind::Pack: return RunPack(line.pack, console);
    case CommandKind::Unpack: return RunUnpack(line.unpack, console);
    case CommandKind::List: return RunList(line.list, console);
    case CommandKind::Cat: return RunCat(line.cat, console);
    case CommandKind::Test: break;
  }
  return RunTest(line.test, console);
}

// `-` as ARCHIVE: the command runs on a temporary copy of standard input, or
// packs into a temporary file that then goes to standard output.
int RunThroughStandardStream(CommandLine line, Console& console) {
  const bool writing = line.kind == CommandKind::Pack;
  if (!writing && line.kind == CommandKind::Unpack && !line.unpack.destination) {
    console.Error("an archive read from standard input has no name to unpack into: name the DESTINATION");
    return kExitUsage;
  }
  if (::isatty(writing ? STDOUT_FILENO : STDIN_FILENO) == 1) {
    console.Error(writing ? "will not write an archive to a terminal" : "will not read an archive from a terminal");
    return kExitUsage;
  }
  StdioArchive temporary(writing ? "standard-output.zip" : "standard-input.zip");
  if (temporary.path().empty()) {
    console.Error(temporary.error());
    return kExitFailure;
  }
  const EmergencyCleanup removeTemporary([&temporary] { temporary.Remove(); });
  ArchiveOf(line) = temporary.path();
  if (writing) {
    // A reader that goes away must end the copy with an error, not the
    // process with SIGPIPE, so that the temporary file is still removed.
    std::signal(SIGPIPE, SIG_IGN);
    console.KeepStdoutForData();
    const int status = RunCommand(line, console);
    // A pack that had to leave files out (status 1) still wrote the archive
    // of all the others: it goes out as it would stay in a file, and the
    // status still says that files are missing.
    const bool written = status == kExitSuccess || (status == kExitFailure && temporary.HoldsFile());
    if (!written) return status;
    if (!temporary.CopyToStandardOutput()) {
      console.Error(temporary.error());
      // As a process that SIGPIPE ends, once the temporary file is gone.
      return temporary.ReaderGone() ? 128 + SIGPIPE : kExitFailure;
    }
    return status;
  }
  if (!temporary.FillFromStandardInput()) {
    console.Error(temporary.error());
    return kExitFailure;
  }
  return RunCommand(line, console);
}

bool NamesStandardStream(CommandLine& line) {
  if (line.kind == CommandKind::Pack && !line.pack.archive) return false;
  return ArchiveOf(line) == kStandardStream;
}

}  // namespace

int main(int argc, char** argv) {
  // The user's character set, for fnmatch and for the width of names on the terminal.
  std::setlocale(LC_CTYPE, "");

  ParsedCommandLine parsed = ParseCommandLine(argc, argv);
  if (!parsed.commandLine) return parsed.exitStatus;
  CommandLine& line = *parsed.commandLine;
  ApplyThreadCount(line.threads);

  const bool interactive = ::isatty(STDOUT_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1;
  Console console(OutputPolicy::Choose(line.quiet, line.verbose, line.debug, interactive));
  RouteLibraryLogTo(console);
  const InterruptHandling interrupts(console.policy().progress);

  return NamesStandardStream(line) ? RunThroughStandardStream(line, console) : RunCommand(line, console);
}
