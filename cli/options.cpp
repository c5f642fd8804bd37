/*
 * Turns argv into a CommandLine, or into an exit status when there is nothing to run.
 * ParseCommandLine describes the commands to CLI11, whose options write straight into its local
 * variables during app.parse. Checks that CLI11 is not asked to make throw its own exception
 * types, so one catch reports every kind of wrong command line alike. Only after that are the
 * shared options copied into the part of the CommandLine that belongs to the command given. The
 * caller has to look at commandLine first: when it is empty, exitStatus says how to end.
 */
#include "options.h"

#include <CLI/CLI.hpp>
#include <cstdio>

#include "text.h"

#ifndef VELAZIP_VERSION
// Has to be a string literal, because ParseCommandLine joins it to its neighbours at compile time.
#define VELAZIP_VERSION "unknown"
#endif

namespace velazip_cli {
namespace {

// The defaults described here are set in code, such as the plain mode in ParseCommandLine, so both
// have to change together. The raw literal ends at the first closing parenthesis directly followed
// by a double quote, so the text must not contain that pair.
constexpr const char* kExamples = R"(Examples:
  velazip pack ~/docs                    write the plain archive ~/docs.zip
  velazip pack ~/docs /backup/docs.zip   the same archive, written to /backup
  velazip pack --packed ~/docs           a packed archive ~/docs.vz (LZMA2 entries, dot-names kept)
  velazip pack --exclude '*.o' --exclude build/ ~/src
  velazip unpack ~/docs.zip ~/restored   recreates ~/restored/docs/...
  velazip unpack docs.vz ~/docs          a packed archive, told by its entries
  velazip unpack --keep docs.zip         into ./docs, leaving existing files alone
  velazip unpack docs.zip --only '*.txt' only the entries that match
  velazip list docs.zip                  one line per entry, then the totals
  velazip test docs.vz                   decode every entry, write nothing
  velazip cat docs.zip docs/a.txt        an entry's bytes on standard output
  velazip pack docs - | ssh host velazip unpack - /srv/docs

Modes: --plain (the default when packing) writes an ordinary zip file that
any zip tool reads; its entries start with the folder's own name, and names
beginning with '.' are left out. --packed stores each file as an LZMA2 stream
and keeps every name and folder. unpack tells the two apart by the packed
entries' own signature; --plain or --packed is always obeyed, each entry of
the other mode being refused (exit 1), and an archive holding both kinds
needs one of them (exit 2).

Without ARCHIVE, pack writes FOLDER.zip, the folder's whole name with ".zip"
added (v1.3 -> v1.3.zip), or FOLDER.vz with --packed. The archive is made in a
private folder beside ARCHIVE and renamed into place once whole: nothing else
is written anywhere, and an archive already there stays as it was until then.
A plain pack says how many dot-names and empty folders it left out. --force
changes nothing.

--exclude GLOB leaves out each item whose path inside FOLDER matches, the
same way when packing and unpacking, in both modes (when unpacking, the
entry's name as list shows it, less only the folder that unpack drops when
it unpacks a plain docs.zip beside itself). Patterns
follow gitignore's rules, without '!': with no '/' a pattern matches a name
at any depth ('*.o', 'build'); a '/' at the start or in the middle anchors it
at the top of FOLDER ('/build', 'sub/*.o'); a trailing '/' matches folders
only ('build/'); '*' and '?' never match '/'; '**/' matches in all folders,
'/**/' zero or more folders, a trailing '/**' everything inside. Everything
inside an excluded folder is left out, when packing its folders too. Quote
patterns so that the shell leaves them alone.

Without DESTINATION, unpack writes into the archive's path without the
extension of its name (docs.zip -> docs); a plain archive whose entries all
lie in a folder of that name, as pack makes them, unpacks beside the archive
(docs.zip -> docs/a.txt, not docs/docs/a.txt). --keep never replaces a file
that exists: its entry is skipped, and the summary counts it as kept.
--only GLOB unpacks only the entries matching one of its patterns, read as
--exclude reads its own (a pattern matching nothing is an error); only the
folders of what it unpacks are made. An entry that cannot be
unpacked is named with the reason and the entries after it are unpacked
all the same: unpack then ends with "N of M entries could not be unpacked".

ARCHIVE '-' reads the archive from standard input, or when packing writes it
to standard output, through a temporary file that is removed afterwards.

Output: on a terminal a progress line and a closing summary; when stdout or
stderr is not a terminal, or with --quiet, only warnings and errors (on
stderr). --verbose also names each file as it is packed or unpacked and
prints the summary anyway; --debug adds the library's trace and the names of
its components to its messages.

Environment: VELAZIP_THREADS sets the number of worker threads (--threads
sets it for one command); VELAZIP_MEMORY_MIB the memory budget in MiB.

Exit status: 0 success; 1 failure, also when some files could not be packed
(the archive then holds all the others) or unpacked, or when test finds a
damaged entry or one it cannot check, or cat cannot write an entry whole;
2 wrong command line or paths, or a mixed archive without a mode option;
128 + the signal's number when a signal stops it: 130 Ctrl-C, 143 SIGTERM,
129 SIGHUP, 131 SIGQUIT, 141 a reader of '-' gone.)";

// Points to the help of the command that was being parsed: a bad option of pack gives "Run
// 'velazip pack --help'". With an unknown command nothing has been parsed yet, so the hint names
// plain 'velazip --help'.
std::string FailureMessage(const CLI::App* app, const CLI::Error& error) {
  std::string command = app->get_name();
  const std::vector<CLI::App*> parsed = app->get_subcommands();
  if (!parsed.empty()) command += " " + parsed.front()->get_name();
  return "velazip: " + std::string(error.what()) + "\nRun '" + command + " --help' for more information.\n";
}

// Options that mean the same in both commands.
struct CommonOptions {
  // Both flags stay false when no mode is named, a case that unpack needs to tell apart from
  // --plain. RejectContradictions rules out that both are true.
  bool packed = false;
  bool plain = false;
  std::vector<std::string> excludes;
};

// Options of every command that runs the library.
void AddOutputOptions(CLI::App& command, CommandLine& line) {
  // These flags land in the CommandLine itself, not in the part of one command, since main reads
  // them before it knows which command runs.
  command.add_flag("-q,--quiet", line.quiet, "Show only warnings and errors");
  command.add_flag("-v,--verbose", line.verbose, "Name each file as it is done, and show a summary");
  command.add_flag("--debug", line.debug, "Also show the library's trace and its component names");
  // Stays empty when the option is not given, which differs from 0: main leaves VELAZIP_THREADS
  // alone in the first case and removes it in the second, while 8 sets it to "8". The empty
  // description keeps the range out of the help line.
  command.add_option("--threads", line.threads, "Worker threads (default: VELAZIP_THREADS, else every core)")
      ->type_name("N")
      ->check(CLI::Range(0u, 4096u).description(""));
}

// The `unpacking` argument changes only the help texts. Pack and unpack bind to the same `common`
// and `line`, which works because a single command is parsed per run.
void AddCommonOptions(CLI::App& command, CommonOptions& common, CommandLine& line, bool unpacking) {
  command.add_flag("--plain", common.plain,
                   unpacking ? "Unpack as a plain zip archive (default: the mode the entries show)"
                             : "Plain zip archive (the default)");
  command.add_flag("--packed", common.packed,
                   unpacking ? "Unpack as a packed archive (default: the mode the entries show)"
                             : "Packed archive: LZMA2 entries, every name kept");
  // An option that fills a vector would otherwise take all the values after it: in "pack -x '*.o'
  // ~/src" the folder would become a second pattern. So each -x takes one GLOB and is repeated for
  // more. --only needs the same setting.
  command.add_option("-x,--exclude", common.excludes, "Leave out items matching GLOB (repeatable)")
      ->type_name("GLOB")
      ->allow_extra_args(false);
  AddOutputOptions(command, line);
}

// The pairs of options that contradict each other. Checked by hand rather than
// with CLI11's excludes(), which would clutter every help line.
void RejectContradictions(const CommonOptions& common, const CommandLine& line) {
  // Both exceptions derive from CLI::ParseError, so they reach the same catch as CLI11's own
  // errors. The --quiet of test is stored in line.test.quiet and plays no part here.
  if (common.plain && common.packed) throw CLI::ExcludesError("--plain", "--packed");
  if (line.quiet && line.verbose) throw CLI::ExcludesError("--quiet", "--verbose");
}

// A first argument that is no option and no command: say so, rather than
// CLI11's "A subcommand is required".
void RejectUnknownCommand(int argc, char** argv) {
  if (argc < 2) return;
  const std::string first = argv[1];
  // An option in first place, such as --help or --version, is left for CLI11 to handle.
  if (first.empty() || first.front() == '-') return;
  // Has to match the add_subcommand calls below: a command added there but not here would be
  // refused before CLI11 sees it.
  for (const char* command : {"pack", "unpack", "list", "test", "cat"}) {
    if (first == command) return;
  }
  throw CLI::ValidationError("unknown command '" + Printable(first) + "' (use pack, unpack, list, test or cat)");
}

// An empty path would silently mean the current folder. Paths need not be
// UTF-8: file names are bytes, and the library takes them all.
void RequireUsablePaths(const std::vector<std::pair<const char*, const std::string*>>& paths) {
  // The first of each pair is the argument's name as the help shows it, giving messages such as
  // "ARCHIVE is empty". Only pointers to the texts are held, so those must live through the call.
  for (const auto& [what, text] : paths) {
    if (text->empty()) throw CLI::ValidationError(std::string(what) + " is empty");
  }
}

}  // namespace

// Runs in a fixed order: describe the commands, handle a bare call, parse and check, then fill in
// what the command needs. The values in `line` and `common` mean nothing before app.parse has
// returned.
ParsedCommandLine ParseCommandLine(int argc, char** argv) {
  CLI::App app("velazip " VELAZIP_VERSION " - packs folder trees into zip archives and unpacks them", "velazip");
  app.footer(kExamples);
  app.set_version_flag("--version", "velazip " VELAZIP_VERSION);
  // Exactly one command has to be given; the if-else chains below rely on it.
  app.require_subcommand(1);
  app.failure_message(FailureMessage);
  app.get_formatter()->label("SUBCOMMAND", "COMMAND");

  // CLI11 keeps references to these variables and writes through them while parsing, so they have
  // to stay in place until app.parse is done.
  CommandLine line;
  CommonOptions common;
  // These two are plain strings, in which an omitted argument looks the same as an empty one. The
  // calls to count() below tell the two apart.
  std::string packArchive;
  std::string unpackDestination;

  auto* pack = app.add_subcommand("pack", "Pack FOLDER into a zip archive");
  pack->group("Commands");
  pack->add_option("FOLDER", line.pack.folder, "Folder to pack")->required()->type_name("");
  pack->add_option(
          "ARCHIVE", packArchive,
          "Archive to write (default: FOLDER.zip, or FOLDER.vz when packed, beside the folder; '-': standard output)")
      ->type_name("");
  AddCommonOptions(*pack, common, line, false);
  pack->add_flag("--force", line.pack.force, "Accepted for old scripts; changes nothing");
  // A subcommand takes over the footer of its parent, so each sets its own; otherwise its help
  // would end with the whole of kExamples.
  pack->footer("Example: velazip pack --exclude '*.tmp' ~/docs /backup/docs.zip");

  auto* unpack = app.add_subcommand("unpack", "Unpack ARCHIVE into the folder DESTINATION");
  unpack->group("Commands");
  unpack->add_option("ARCHIVE", line.unpack.archive, "Archive to read ('-': standard input)")
      ->required()
      ->type_name("");
  unpack
      ->add_option("DESTINATION", unpackDestination,
                   "Folder to unpack into (created if needed; default: ARCHIVE without its extension)")
      ->type_name("");
  AddCommonOptions(*unpack, common, line, true);
  unpack->add_flag("-k,--keep", line.unpack.keep, "Never replace an existing file: skip its entry");
  unpack->add_option("--only", line.unpack.only, "Unpack only the entries matching GLOB (repeatable), as -x matches")
      ->type_name("GLOB")
      ->allow_extra_args(false);
  unpack->footer("Example: velazip unpack docs.vz ~/restored");

  auto* list = app.add_subcommand("list", "List the entries of ARCHIVE with their sizes and dates");
  list->group("Commands");
  list->add_option("ARCHIVE", line.list.archive, "Archive to read ('-': standard input)")->required()->type_name("");
  list->add_flag("--json", line.list.json, "Print the listing as JSON, for scripts");
  list->footer("Example: velazip list --json docs.zip");

  auto* test = app.add_subcommand("test", "Decode and check every entry of ARCHIVE, writing nothing");
  test->group("Commands");
  test->add_option("ARCHIVE", line.test.archive, "Archive to read ('-': standard input)")->required()->type_name("");
  // Bound to line.test.quiet and not to line.quiet, so it silences the verdicts of sound entries
  // without changing the output policy that main chooses.
  test->add_flag("-q,--quiet", line.test.quiet, "Name only the entries that are damaged");
  test->footer(
      "Exit status: 0 when every entry was checked and is whole; 1 when one is damaged or was skipped, not checked "
      "(encrypted, or of a compression method velazip does not read). Example: velazip test docs.zip");

  auto* cat = app.add_subcommand("cat", "Write the bytes of the entries named ENTRY to standard output");
  cat->group("Commands");
  cat->add_option("ARCHIVE", line.cat.archive, "Archive to read ('-': standard input)")->required()->type_name("");
  // Takes all the positional arguments after ARCHIVE: "cat docs.zip a b" yields the entries a and
  // b in that order. At least one is required.
  cat->add_option("ENTRY", line.cat.entries, "Entry name as list shows it (repeatable; written in this order)")
      ->required()
      ->type_name("");
  cat->footer(
      "Each entry is decoded and checked as test checks it. An entry that is missing, damaged, a folder or a link "
      "ends the command with a message (exit status 1): nothing after it is written, and its own bytes that went "
      "out before the damage showed are counted in the message. A reader that goes away early ends it quietly "
      "(status 141, as SIGPIPE would). Example: velazip cat docs.zip docs/a.txt | less");

  if (argc < 2) {
    // A bare command: how to use it, on stderr, as for any other wrong command line.
    app.footer("Run 'velazip --help' for more information, or 'velazip COMMAND --help'.");
    // Handled before parsing, as CLI11 would only complain that a subcommand is missing. The short
    // footer set just above replaces kExamples, so the usage stays in view.
    std::fputs(app.help().c_str(), stderr);
    return {std::nullopt, kExitUsage};
  }
  try {
    // Has to come before app.parse, which would otherwise report the unknown word in its own
    // terms.
    RejectUnknownCommand(argc, argv);
    app.parse(argc, argv);
    RejectContradictions(common, line);
    if (pack->parsed()) {
      RequireUsablePaths({{"FOLDER", &line.pack.folder}});
      // An omitted ARCHIVE is fine and selects the default name; only one that was given as an
      // empty text is refused.
      if (pack->count("ARCHIVE") > 0) RequireUsablePaths({{"ARCHIVE", &packArchive}});
    } else if (unpack->parsed()) {
      RequireUsablePaths({{"ARCHIVE", &line.unpack.archive}});
      if (unpack->count("DESTINATION") > 0) RequireUsablePaths({{"DESTINATION", &unpackDestination}});
    } else if (cat->parsed()) {
      RequireUsablePaths({{"ARCHIVE", &line.cat.archive}});
    } else {
      RequireUsablePaths({{"ARCHIVE", list->parsed() ? &line.list.archive : &line.test.archive}});
    }
  } catch (const CLI::ParseError& error) {
    // --help and --version also arrive here as exceptions: app.exit prints their text and returns
    // 0. For real errors it prints FailureMessage's text and returns one of CLI11's own codes, all
    // of which become kExitUsage.
    const int status = app.exit(error);
    return {std::nullopt, status == 0 ? kExitSuccess : kExitUsage};
  }

  // Plain unless --packed was given, so naming no mode counts as plain. That is the default for
  // pack; unpack uses this value only under the condition below.
  const std::int32_t mode = common.packed ? VELAZIP_MODE_PACKED : VELAZIP_MODE_PLAIN;
  if (pack->parsed()) {
    line.kind = CommandKind::Pack;
    line.pack.mode = mode;
    line.pack.excludes = common.excludes;
    // Left empty when ARCHIVE was omitted. main checks for that before it compares the path with
    // "-".
    if (pack->count("ARCHIVE") > 0) line.pack.archive = packArchive;
  } else if (unpack->parsed()) {
    line.kind = CommandKind::Unpack;
    // Without a mode option the field keeps its initial value, so that the mode can be told from
    // the archive's entries; assigning `mode` regardless would make plain look like the user's
    // choice.
    if (common.plain || common.packed) line.unpack.mode = mode;
    line.unpack.excludes = common.excludes;
    if (unpack->count("DESTINATION") > 0) line.unpack.destination = unpackDestination;
  } else if (cat->parsed()) {
    line.kind = CommandKind::Cat;
  } else {
    // One command is certain to have been parsed, so with pack, unpack, cat and list ruled out it
    // is test.
    line.kind = list->parsed() ? CommandKind::List : CommandKind::Test;
  }
  // Hands over a copy of `line`, so the result does not depend on the app or on the locals bound
  // to it.
  return {line, kExitSuccess};
}

}  // namespace velazip_cli
