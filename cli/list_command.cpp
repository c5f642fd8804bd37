// velazip list and velazip test: look into an archive through the library's
// reading layers, writing nothing to the disk.
#include <cstdio>
#include <string>

#include "archive_check.h"
#include "archive_listing.h"
#include "archive_paths.h"
#include "archive_survey.h"
#include "commands.h"
#include "text.h"

namespace velazip_cli {
namespace {

// Written by length, so a NUL byte inside the text does not cut it short. The text may wait in
// stdout's buffer, which is why RunList and RunTest flush before they report errors.
void WriteOut(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// These words appear both in the table's last line and as the JSON field "kind", so rewording one
// also changes what scripts read.
const char* KindName(velazip::ArchiveKind kind) {
  switch (kind) {
    case velazip::ArchiveKind::Packed: return "packed";
    case velazip::ArchiveKind::Plain: return "plain";
    case velazip::ArchiveKind::Mixed: return "mixed";
    case velazip::ArchiveKind::FoldersOnly: return "folders only";
    case velazip::ArchiveKind::Empty: return "empty";
    case velazip::ArchiveKind::Unreadable: break;
  }
  // Reached for Unreadable, and for a value that is none of the enumerators.
  return "unreadable";
}

// Right-aligns the text: "1234" at width 12 gets eight spaces before it. A longer text widens the
// column instead of being cut, up to the 63 characters the buffer holds; a 64-bit number has at
// most 20 digits.
std::string Column(const std::string& text, int width) {
  char line[64];
  std::snprintf(line, sizeof line, "%*s", width, text.c_str());
  return line;
}

// Headings, rules, entries and totals all pass through here, which keeps their columns aligned.
// The name comes last because its length has no bound, and it alone goes through Printable, as it
// comes from the archive.
std::string TableLine(const std::string& mode, const std::string& size, const std::string& packed,
                      const std::string& method, const std::string& modified, const std::string& name) {
  char start[32];
  std::snprintf(start, sizeof start, "%-10s  ", mode.c_str());
  char methodColumn[32];
  std::snprintf(methodColumn, sizeof methodColumn, "%-10s  ", method.c_str());
  return start + Column(size, 12) + "  " + Column(packed, 12) + "  " + methodColumn + modified + "  " +
         Printable(name) + "\n";
}

// "deflate", or "deflate*" for an encrypted entry, as zipinfo marks one.
std::string MethodColumn(const ListedEntry& entry) { return MethodName(entry.method) + (entry.encrypted ? "*" : ""); }

void PrintTable(const ArchiveListing& listing) {
  std::string text = TableLine("Mode", "Size", "Packed", "Method", "Modified        ", "Name");
  // The dashes are as wide as the columns: 10, 12, 12, 10 and 16 characters.
  const std::string rule =
      TableLine("----------", "------------", "------------", "----------", "----------------", "----");
  text += rule;
  for (const ListedEntry& entry : listing.entries) {
    text += TableLine(entry.mode, std::to_string(entry.size), std::to_string(entry.packedSize), MethodColumn(entry),
                      FormatEntryTime(entry, false), entry.name);
  }
  text += rule;
  // Whatever FileCount leaves out is reported as a folder: with 5 entries and a count of 3, the
  // line speaks of 2 folders.
  const std::uint64_t files = listing.FileCount();
  const std::string counts = CountText(files, "file", "files") + ", " +
                             CountText(listing.entries.size() - files, "folder", "folders") + " (" +
                             KindName(listing.kind) + ")";
  // The 16 spaces stand in for the date, so that the counts begin in the name column.
  text += TableLine("", std::to_string(listing.TotalSize()), std::to_string(listing.TotalPackedSize()), "",
                    std::string(16, ' '), counts);
  WriteOut(text);
}

// A name that is not UTF-8 is lossy as a JSON string: its bytes go beside it.
std::string NameBytesField(const std::string& name) {
  // The fragment brings its own leading comma, so it can be appended after the name or vanish
  // without leaving the JSON malformed.
  return IsValidUtf8(name) ? "" : ", \"name_bytes\": \"" + HexBytes(name) + "\"";
}

// The folder test comes first, so an entry flagged both as folder and as link is given as a
// folder.
std::string JsonType(const ListedEntry& entry) {
  if (entry.isFolder) return "\"folder\"";
  return entry.isLink ? "\"link\"" : "\"file\"";
}

// A link's target (with its bytes too when it is not UTF-8), or null and why.
std::string LinkFields(const ListedEntry& entry) {
  // Entries that are not links get no target fields at all, so a null target means a link whose
  // target could not be had.
  if (!entry.isLink) return {};
  if (!entry.linkTarget) return ", \"target\": null, \"target_problem\": " + JsonString(entry.linkProblem);
  const std::string bytes =
      IsValidUtf8(*entry.linkTarget) ? "" : ", \"target_bytes\": \"" + HexBytes(*entry.linkTarget) + "\"";
  return ", \"target\": " + JsonString(*entry.linkTarget) + bytes;
}

// "complete" is false when the listing was cut short, which lets a script tell a partial list from
// a whole one without looking at the exit status.
void PrintJson(const ArchiveListing& listing, const std::string& archive) {
  std::string text = "{\"archive\": " + JsonString(archive) + ", \"kind\": " + JsonString(KindName(listing.kind)) +
                     ", \"complete\": " + (listing.truncated ? "false" : "true") + ",\n \"entries\": [";
  // The comma goes before each entry but the first, so none trails after the last, and an archive
  // without entries gives "entries": [].
  const char* separator = "\n  ";
  for (const ListedEntry& entry : listing.entries) {
    text += separator;
    separator = ",\n  ";
    text += "{\"name\": " + JsonString(entry.name) + NameBytesField(entry.name) + ", \"type\": " + JsonType(entry) +
            LinkFields(entry) + ", \"mode\": " + JsonString(entry.mode) + ", \"size\": " + std::to_string(entry.size) +
            ", \"packed_size\": " + std::to_string(entry.packedSize) +
            ", \"method\": " + JsonString(MethodName(entry.method)) +
            ", \"method_number\": " + std::to_string(entry.method) +
            ", \"encrypted\": " + (entry.encrypted ? "true" : "false") +
            ", \"modified\": " + JsonString(FormatEntryTime(entry, true)) + "}";
  }
  const std::uint64_t files = listing.FileCount();
  text += "],\n \"totals\": {\"files\": " + std::to_string(files) +
          ", \"folders\": " + std::to_string(listing.entries.size() - files) +
          ", \"size\": " + std::to_string(listing.TotalSize()) +
          ", \"packed_size\": " + std::to_string(listing.TotalPackedSize()) + "}}\n";
  WriteOut(text);
}

}  // namespace

// A truncated listing is still printed as far as it goes, and only then reported as a failure. The
// messages name the archive as the request spells it, while the reading uses the path that
// ExistingArchive returned.
int RunList(const ListRequest& request, Console& console) {
  const auto archive = ExistingArchive(request.archive, console);
  if (!archive) return kExitUsage;
  const auto listing = ListArchive(*archive);
  if (!listing) {
    console.Error(UnreadableArchiveMessage(*archive, request.archive, "list"));
    return kExitFailure;
  }
  request.json ? PrintJson(*listing, request.archive) : PrintTable(*listing);
  // Without the flush, the error below could appear ahead of the listing that it refers to when
  // both streams go to the same place.
  std::fflush(stdout);
  if (listing->truncated) {
    console.Error("cannot list all of " + request.archive + ": its central directory is damaged");
    return kExitFailure;
  }
  return kExitSuccess;
}

// CheckArchive calls the lambda for the entries it checks, which prints their verdicts and keeps
// the three counts; its return value then tells how the walk through the archive ended. The
// closing messages combine the two.
int RunTest(const TestRequest& request, Console& console) {
  const auto archive = ExistingArchive(request.archive, console);
  if (!archive) return kExitUsage;
  std::uint64_t entries = 0;
  std::uint64_t damaged = 0;
  std::uint64_t refused = 0;
  const CheckEnd end = CheckArchive(*archive, [&](const EntryCheck& check) {
    ++entries;
    // An entry with a problem adds to just one of the two counts, and an entry with none to
    // neither, so the sound ones are entries - damaged - refused.
    if (!check.problem.empty()) ++(check.refused ? refused : damaged);
    if (!check.notice.empty()) console.Warning(Printable(check.name) + ": " + check.notice);
    // Placed after the counting and the notice: --quiet drops only the "OK" lines, not the
    // warnings about entries that are otherwise whole.
    if (check.problem.empty() && request.quiet) return;
    const std::string verdict = check.problem.empty() ? "OK" : (check.refused ? "skipped: " : "") + check.problem;
    WriteOut(Printable(check.name) + ": " + verdict + "\n");
  });
  std::fflush(stdout);
  // Unreadable and Cut end the command at once, since totals over an unfinished walk would
  // mislead. The messages further down do not return, so several of them can appear for one
  // archive.
  if (end == CheckEnd::Unreadable) {
    console.Error(UnreadableArchiveMessage(*archive, request.archive, "test"));
    return kExitFailure;
  }
  if (end == CheckEnd::Cut) {
    console.Error("cannot test all of " + request.archive + ": its central directory is damaged after " +
                  CountText(entries, "entry", "entries"));
    return kExitFailure;
  }
  if (damaged > 0) {
    console.Error(request.archive + ": " + std::to_string(damaged) + " of " + CountText(entries, "entry", "entries") +
                  (damaged == 1 ? " is" : " are") + " damaged");
  }
  if (refused > 0) {
    console.Error(request.archive + ": " + std::to_string(refused) + " of " + CountText(entries, "entry", "entries") +
                  (refused == 1 ? " was" : " were") +
                  " skipped, not checked: encrypted, or of a compression method velazip does not read");
  }
  if (end == CheckEnd::Miscounted) {
    console.Error(request.archive + ": its end record counts other than the " + CountText(entries, "entry", "entries") +
                  " its central directory holds, which is damaged");
  }
  if (end == CheckEnd::Mixed) {
    console.Error(request.archive + ": it holds both packed and plain entries, which neither mode unpacks all of");
  }
  // Miscounted and Mixed fail the test even when no entry is damaged or refused.
  if (damaged > 0 || refused > 0 || end != CheckEnd::Complete) return kExitFailure;
  if (!request.quiet) {
    WriteOut("no errors in " + CountText(entries, "entry", "entries") + " of " + request.archive + "\n");
  }
  return kExitSuccess;
}

}  // namespace velazip_cli
