#include "options.h"

#include <CLI/CLI.hpp>

#include "text.h"

#ifndef VELAZIP_VERSION
#define VELAZIP_VERSION "unknown"
#endif

namespace velazip_cli {
namespace {

constexpr const char* kExamples = R"(Examples:
  velazip pack ~/docs                    write the plain archive ~/docs.zip
  velazip pack ~/docs /backup/docs.zip   the same archive, written to /backup
  velazip pack --packed ~/docs docs.vz   a packed archive (LZMA2 entries, dot-names kept)
  velazip pack --exclude '*.o' --exclude build/ ~/src
  velazip unpack ~/docs.zip ~/restored   recreates ~/restored/docs/...
  velazip unpack docs.vz ~/docs          a packed archive, told by its entries

Modes: --plain (the default when packing) writes an ordinary zip file that
any zip tool reads; its entries start with the folder's own name, and names
beginning with '.' are left out. --packed stores each file as an LZMA2 stream
and keeps every name and folder. unpack tells the two apart by the entries
and refuses a mode option that contradicts the archive.

Without ARCHIVE, pack writes FOLDER.zip, the folder's whole name with ".zip"
added (v1.3 -> v1.3.zip). Plain mode first writes the archive under the
folder's name with its last extension replaced (v1.3 -> v1.zip); when another
file has that name, pack refuses, or with --force sets it aside and back.

--exclude GLOB leaves out each item whose path (relative to FOLDER when
packing, the entry name when unpacking), base name or any folder above it
matches the fnmatch(3) pattern; '*' also matches '/'. A pattern ending in
'/' matches folders only. Quote patterns so that the shell leaves them alone.
Excluded folders may still appear, empty: a packed archive keeps their
entries, and unpacking creates them.

Output: on a terminal a progress line and a closing summary; when stdout or
stderr is not a terminal, or with --quiet, only warnings and errors (on
stderr). --verbose adds the library's trace and prints the summary anyway.

Exit status: 0 success; 1 failure, also when some files could not be packed
(the archive then holds all the others) or unpacked; 2 wrong command line or
paths, a mode that contradicts the archive, or a file that pack would replace
unasked; 130 interrupted by Ctrl-C (143 by SIGTERM).)";

std::string FailureMessage(const CLI::App* app, const CLI::Error& error) {
  std::string command = app->get_name();
  const std::vector<CLI::App*> parsed = app->get_subcommands();
  if (!parsed.empty()) command += " " + parsed.front()->get_name();
  return "velazip: error: " + std::string(error.what()) + "\nRun '" + command + " --help' for more information.\n";
}

// Options that mean the same in both commands.
struct CommonOptions {
  bool packed = false;
  bool plain = false;
  std::vector<std::string> excludes;
};

void AddCommonOptions(CLI::App& command, CommonOptions& common, CommandLine& line, bool unpacking) {
  command.add_flag("--plain", common.plain,
                   unpacking ? "Unpack as a plain zip archive (default: the mode the entries show)"
                             : "Plain zip archive (the default)");
  command.add_flag("--packed", common.packed,
                   unpacking ? "Unpack as a packed archive (default: the mode the entries show)"
                             : "Packed archive: LZMA2 entries, every name kept");
  command.add_option("-x,--exclude", common.excludes, "Leave out items matching GLOB (repeatable)")
      ->type_name("GLOB")
      ->allow_extra_args(false);
  command.add_flag("-q,--quiet", line.quiet, "Show only warnings and errors");
  command.add_flag("-v,--verbose", line.verbose, "Also show the library's trace and a summary");
}

// The pairs of options that contradict each other. Checked by hand rather than
// with CLI11's excludes(), which would clutter every help line.
void RejectContradictions(const CommonOptions& common, const CommandLine& line) {
  if (common.plain && common.packed) throw CLI::ExcludesError("--plain", "--packed");
  if (line.quiet && line.verbose) throw CLI::ExcludesError("--quiet", "--verbose");
}

// A first argument that is no option and no command: say so, rather than
// CLI11's "A subcommand is required".
void RejectUnknownCommand(int argc, char** argv) {
  if (argc < 2) return;
  const std::string first = argv[1];
  if (first.empty() || first.front() == '-' || first == "pack" || first == "unpack") return;
  throw CLI::ValidationError("unknown command '" + Printable(first) + "' (use pack or unpack)");
}

// An empty path would silently mean the current folder. Paths need not be
// UTF-8: file names are bytes, and the library takes them all.
void RequireUsablePaths(const std::vector<std::pair<const char*, const std::string*>>& paths) {
  for (const auto& [what, text] : paths) {
    if (text->empty()) throw CLI::ValidationError(std::string(what) + " is empty");
  }
}

}  // namespace

ParsedCommandLine ParseCommandLine(int argc, char** argv) {
  CLI::App app("velazip " VELAZIP_VERSION " - packs folder trees into zip archives and unpacks them", "velazip");
  app.footer(kExamples);
  app.set_version_flag("--version", "velazip " VELAZIP_VERSION);
  app.require_subcommand(1);
  app.failure_message(FailureMessage);
  app.get_formatter()->label("SUBCOMMAND", "COMMAND");

  CommandLine line;
  CommonOptions common;
  std::string packArchive;

  auto* pack = app.add_subcommand("pack", "Pack FOLDER into a zip archive");
  pack->group("Commands");
  pack->add_option("FOLDER", line.pack.folder, "Folder to pack")->required()->type_name("");
  pack->add_option("ARCHIVE", packArchive, "Archive to write (default: FOLDER.zip beside the folder)")->type_name("");
  AddCommonOptions(*pack, common, line, false);
  pack->add_flag("--force", line.pack.force, "Pack even if another file is where plain mode first writes (kept)");
  pack->footer("Example: velazip pack --exclude '*.tmp' ~/docs /backup/docs.zip");

  auto* unpack = app.add_subcommand("unpack", "Unpack ARCHIVE into the folder DESTINATION");
  unpack->group("Commands");
  unpack->add_option("ARCHIVE", line.unpack.archive, "Archive to read")->required()->type_name("");
  unpack->add_option("DESTINATION", line.unpack.destination, "Folder to unpack into (created if needed)")
      ->required()
      ->type_name("");
  AddCommonOptions(*unpack, common, line, true);
  unpack->footer("Example: velazip unpack docs.vz ~/restored");

  try {
    RejectUnknownCommand(argc, argv);
    app.parse(argc, argv);
    RejectContradictions(common, line);
    if (pack->parsed()) {
      RequireUsablePaths({{"FOLDER", &line.pack.folder}});
      if (pack->count("ARCHIVE") > 0) RequireUsablePaths({{"ARCHIVE", &packArchive}});
    } else {
      RequireUsablePaths({{"ARCHIVE", &line.unpack.archive}, {"DESTINATION", &line.unpack.destination}});
    }
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);
    return {std::nullopt, status == 0 ? kExitSuccess : kExitUsage};
  }

  const std::int32_t mode = common.packed ? VELAZIP_MODE_PACKED : VELAZIP_MODE_PLAIN;
  if (pack->parsed()) {
    line.kind = CommandKind::Pack;
    line.pack.mode = mode;
    line.pack.excludes = common.excludes;
    if (pack->count("ARCHIVE") > 0) line.pack.archive = packArchive;
  } else {
    line.kind = CommandKind::Unpack;
    if (common.plain || common.packed) line.unpack.mode = mode;
    line.unpack.excludes = common.excludes;
  }
  return {line, kExitSuccess};
}

}  // namespace velazip_cli
