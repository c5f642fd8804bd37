// velazip unpack: checks the paths, tells the archive's mode from its entries,
// runs velazipDecompressFile with a progress callback that applies --exclude,
// --only, --keep and Ctrl-C, again past each entry that fails, and reports
// the result.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "archive_paths.h"
#include "archive_survey.h"
#include "commands.h"
#include "container/archive_kind.h"
#include "exclude.h"
#include "interrupt.h"
#include "library_log.h"
#include "text.h"
#include "unpack_progress.h"
#include "velazip/velazip.h"

namespace velazip_cli {
namespace {

struct UnpackPaths {
  std::string archive;
  std::string destination;  // what the library is given
  std::string into;         // where the entries land, for the summary
};

// Where an archive unpacks when no DESTINATION is named: its path without
// the extension of its name (/a/docs.zip -> /a/docs). Only the name's
// extension is cut: a dot in a folder above it does not count.
struct DefaultDestination {
  std::optional<std::string> path;
  std::string refusal;  // why there is none, when there is none

  explicit DefaultDestination(const std::string& archive) {
    const std::size_t slash = archive.rfind('/');
    const std::size_t dot = archive.rfind('.');
    if (dot == std::string::npos || dot <= slash + 1) {
      refusal = "whose name has no extension";
      return;
    }
    // Dots alone (...zip, ..zip) would name the archive's own folder or the
    // one above it: no folder of the archive's own to unpack into.
    if (archive.find_first_not_of('.', slash + 1) >= dot) {
      refusal = "whose name is only dots without its extension";
      return;
    }
    path = archive.substr(0, dot);
  }
};

std::optional<UnpackPaths> ResolveUnpackPaths(const UnpackRequest& request, Console& console) {
  const auto archive = FullPath(request.archive);
  if (!archive || !IsRegularFile(*archive)) {
    console.Error("no such archive: " + request.archive);
    return std::nullopt;
  }
  const DefaultDestination fallback(*archive);
  if (!request.destination && !fallback.path) {
    console.Error("cannot choose a destination for " + request.archive + ", " + fallback.refusal +
                  ": name the DESTINATION");
    return std::nullopt;
  }
  const auto destination = request.destination ? FullPath(*request.destination) : fallback.path;
  if (!destination || (Exists(*destination) && !IsFolder(*destination))) {
    console.Error("the destination is not a folder: " + request.destination.value_or(destination.value_or("")));
    return std::nullopt;
  }
  return UnpackPaths{*archive, *destination, *destination};
}

// The mode the archive's entries show (by the packed entry's own
// signature), unless the user chose one, which is always obeyed: the library
// refuses each entry of the other mode with a line of its own, so that no
// mode writes wrong data. An archive the look cannot read goes to the
// library as asked, which then says what is wrong with it.
std::optional<std::int32_t> ChooseMode(const UnpackRequest& request, velazip::ArchiveKind kind, Console& console) {
  using velazip::ArchiveKind;
  if (kind == ArchiveKind::Packed && request.mode == VELAZIP_MODE_PLAIN) {
    console.Warning(request.archive +
                    " is a packed archive: unpacked as a plain one, as asked, its packed entries are refused");
  }
  if (kind == ArchiveKind::Plain && request.mode == VELAZIP_MODE_PACKED) {
    console.Warning(request.archive +
                    " is a plain archive: unpacked as a packed one, as asked, its plain entries are refused");
  }
  // Either mode unpacks some of its entries wrongly: only the user can say which.
  if (kind == ArchiveKind::Mixed && !request.mode) {
    console.Error(request.archive +
                  " holds both packed and plain entries: choose how to unpack it with --packed or --plain");
    return std::nullopt;
  }
  if (request.mode) return *request.mode;
  return kind == ArchiveKind::Packed ? VELAZIP_MODE_PACKED : VELAZIP_MODE_PLAIN;
}

// With no DESTINATION named, a plain archive whose entries all lie in the
// folder the default destination names (docs.zip holding docs/...) unpacks
// beside the archive, so that its entries land in that folder, as a packed
// archive's do: docs.zip -> docs/a.txt, not docs/docs/a.txt.
void UnpackBesideTheArchive(const UnpackRequest& request, std::int32_t mode, const ArchiveSurvey& survey,
                            UnpackPaths& paths) {
  if (request.destination || mode != VELAZIP_MODE_PLAIN || !survey.sharedFolder) return;
  const std::filesystem::path into(paths.into);
  if (PathToUtf16(into.filename().string()) != *survey.sharedFolder) return;
  paths.destination = into.parent_path().string();
}

// The library gives each folder entry's mode when its pass ends: a folder
// without write permission would then take no more entries in the next.
// Between passes such folders get their owner's write permission back, and
// their own mode again when the passes are done, the deepest first.
class FoldersWritableBetweenPasses {
 public:
  FoldersWritableBetweenPasses() = default;
  FoldersWritableBetweenPasses(const FoldersWritableBetweenPasses&) = delete;
  FoldersWritableBetweenPasses& operator=(const FoldersWritableBetweenPasses&) = delete;
  ~FoldersWritableBetweenPasses() {
    std::stable_sort(changed_.begin(), changed_.end(),
                     [](const Changed& a, const Changed& b) { return a.path.size() > b.path.size(); });
    std::error_code ignored;
    for (const Changed& folder : changed_) std::filesystem::permissions(folder.path, folder.mode, ignored);
  }

  // folders: those made so far, in the order made.
  void MakeWritable(const std::vector<std::string>& folders) {
    namespace fs = std::filesystem;
    constexpr fs::perms kOwnerWrites = fs::perms::owner_write | fs::perms::owner_exec;
    for (; seen_ < folders.size(); ++seen_) {
      std::error_code error;
      const fs::file_status status = fs::symlink_status(folders[seen_], error);
      if (error || status.type() != fs::file_type::directory) continue;
      if ((status.permissions() & kOwnerWrites) == kOwnerWrites) continue;
      fs::permissions(folders[seen_], status.permissions() | kOwnerWrites, error);
      if (!error) changed_.push_back({folders[seen_], status.permissions()});
    }
  }

 private:
  struct Changed {
    std::string path;
    std::filesystem::perms mode;
  };
  std::size_t seen_ = 0;
  std::vector<Changed> changed_;
};

// How the passes of the library over the archive ended.
struct PassesEnd {
  int32_t result = 0;  // of the last pass
  unsigned passes = 0;
  std::uint64_t failed = 0;  // entries that could not be unpacked
  // Entries no pass reached: past damage in the central directory, or past
  // an entry the library refuses before its work, which no answer skips.
  std::uint64_t unreached = 0;
  bool refusedAhead = false;
  // Nothing more could be written (a full disk): the pass that met it was the last.
  bool writingStopped = false;
};

// Runs the library until the archive's end, each pass skipping the entries
// the ones before handled and the entry they failed at.
PassesEnd RunPasses(const UnpackPaths& paths, std::int32_t mode, const ArchiveSurvey& survey,
                    UnpackProgress& progress) {
  const std::u16string archive = PathToUtf16(paths.archive);
  const std::u16string destination = PathToUtf16(paths.destination);
  PassesEnd end;
  FoldersWritableBetweenPasses folders;
  std::uint64_t resumeAt = 0;
  for (;;) {
    if (end.passes > 0) folders.MakeWritable(progress.madeFolders());
    progress.BeginPass(resumeAt);
    ++end.passes;
    end.result = velazipDecompressFile(archive.c_str(), destination.c_str(), mode, &UnpackProgress::Report, &progress);
    if (end.result == 0 || InterruptHandling::Requested()) return end;
    if (TakeWritingStopped()) {
      // The entry it stopped at and every one after it.
      end.writingStopped = true;
      ++end.failed;
      end.unreached = survey.entries > progress.reached() ? survey.entries - progress.reached() : 0;
      return end;
    }
    if (const auto failed = progress.FailedEntry()) {
      ++end.failed;
      resumeAt = *failed + 1;
      // After the last entry there is nothing left to unpack, unless the
      // damaged directory's end is still to be told.
      if (resumeAt < survey.readableRecords || survey.directoryDamaged) continue;
      return end;
    }
    // The pass ended past its last report, before the next entry's.
    const std::uint64_t reached = progress.reached();
    if (reached < survey.readableRecords) {
      ++end.failed;
      end.refusedAhead = true;
      end.unreached = survey.entries - reached - 1;
    } else if (survey.entries > reached) {
      end.unreached = survey.entries - reached;
    }
    return end;
  }
}

bool LiesWithin(const std::filesystem::path& path, const std::filesystem::path& folder) {
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

// The library follows again, at the end of a pass, the links that pass made,
// and removes those that what it made after them leads outside; a link of
// an earlier pass it does not know. Once every pass is done, each link made
// must still lead inside the destination; one that does not is removed.
// Gives how many were removed. A way that loops leads nowhere and stays.
std::uint64_t RemoveLinksLeadingOut(const std::vector<std::string>& links, const std::string& destination,
                                    Console& console) {
  std::error_code error;
  const std::filesystem::path inside = std::filesystem::canonical(destination, error);
  if (error) return 0;
  std::uint64_t removed = 0;
  for (const std::string& link : links) {
    const std::filesystem::path leads = std::filesystem::weakly_canonical(link, error);
    if (error || LiesWithin(leads, inside) || !std::filesystem::is_symlink(link, error)) continue;
    std::filesystem::remove(link, error);
    console.Error("removed the symbolic link " + link +
                  ": through what was unpacked after it, it leads outside the destination folder");
    ++removed;
  }
  return removed;
}

std::string Entries(std::uint64_t count) { return CountText(count, "entry", "entries"); }

// What could not be unpacked, after the library named each failed entry.
void ReportWhatIsMissing(const PassesEnd& end, const ArchiveSurvey& survey, const std::string& archive,
                         Console& console) {
  if (end.unreached > 0 && !end.writingStopped) {
    console.Error(end.refusedAhead ? "the " + Entries(end.unreached) + " after it could not be reached"
                                   : Entries(end.unreached) + " past the damage in the central directory of " +
                                         archive + " could not be reached");
  }
  const std::uint64_t missing = end.failed + end.unreached;
  if (missing > 0) {
    console.Error(std::to_string(missing) + " of " + Entries(std::max(survey.entries, missing)) +
                  " could not be unpacked");
  }
}

// `complete` is false when some entries could not be unpacked: the summary
// then says so rather than reading as a success.
void PrintUnpackSummary(const UnpackProgress& progress, const UnpackPaths& paths, bool complete, Console& console) {
  std::string text = "unpacked " + CountText(progress.files(), "file", "files");
  if (progress.folders() > 0) text += " and " + CountText(progress.folders(), "folder", "folders");
  std::string notes;
  const auto note = [&notes](std::uint64_t count, const std::string& what) {
    if (count > 0) notes += (notes.empty() ? "" : ", ") + std::to_string(count) + " " + what;
  };
  note(progress.excluded(), "excluded");
  note(progress.notSelected(), "not matching --only");
  note(progress.kept(), "kept");
  if (!notes.empty()) text += " (" + notes + ")";
  text += ", " + FormatBytes(progress.bytes()) + " in " + FormatDuration(progress.Seconds()) + " into " + paths.into;
  if (!complete) text += "; some entries could not be unpacked (see above)";
  console.Summary(text);
}

// What the command itself learns of the archive before the library reads
// it: one reading of its end records and central directory gives it all.
struct ArchiveLook {
  ArchiveSurvey survey;
  velazip::ArchiveKind kind = velazip::ArchiveKind::Unreadable;
  // The entries' sizes, when the progress line shows the share done.
  std::optional<std::uint64_t> expectedBytes;
};

// Nothing when the archive cannot be read as a zip archive.
std::optional<ArchiveLook> LookAtArchive(const std::string& archive, bool wantsSizes) {
  std::string damage;
  const auto directory = velazip::ZipDirectory::Open(PathToUtf16(archive), damage);
  if (!directory) return std::nullopt;
  ArchiveLook look{SurveyArchive(*directory), velazip::KindOfArchive(directory), std::nullopt};
  if (wantsSizes) look.expectedBytes = ExpectedBytes(directory, look.kind == velazip::ArchiveKind::Packed);
  return look;
}

}  // namespace

int RunUnpack(const UnpackRequest& request, Console& console) {
  auto paths = ResolveUnpackPaths(request, console);
  if (!paths) return kExitUsage;
  const auto look = LookAtArchive(paths->archive, console.policy().progress);
  if (!look) {
    console.Error(UnreadableArchiveMessage(paths->archive, request.archive, "unpack"));
    return kExitFailure;
  }
  const ArchiveSurvey& survey = look->survey;
  const velazip::ArchiveKind kind = look->kind;
  const auto mode = ChooseMode(request, kind, console);
  if (!mode) return kExitUsage;
  UnpackBesideTheArchive(request, *mode, survey, *paths);

  // Patterns match the names as `list` shows them, from the archive's root,
  // but where the command drops the folder all entries share (it unpacks
  // beside the archive): there they match what lands in the destination.
  const bool dropsFirstFolder = paths->destination != paths->into;
  EntrySelection selection(
      request.excludes, request.only,
      dropsFirstFolder ? ExcludeList::EntryNames::BeginWithFolder : ExcludeList::EntryNames::RelativeToFolder,
      request.keep);
  UnpackProgress progress(console, selection, look->expectedBytes, survey.hasLinks);

  // The library makes the destination too, but cannot say why it could not.
  // Unpacking an archive without entries (which the library refuses)
  // succeeds once the destination is there.
  std::error_code error;
  std::filesystem::create_directories(paths->destination, error);
  if (error) {
    console.Error("cannot create the folder " + paths->destination + ": " + error.message());
    return kExitFailure;
  }
  // Nothing to remove on a second signal: the library puts a file under its
  // name only whole.
  const bool empty = kind == velazip::ArchiveKind::Empty;
  PassesEnd end = empty ? PassesEnd{} : RunPasses(*paths, *mode, survey, progress);
  console.ClearProgress();
  if (end.passes > 1 && !InterruptHandling::Requested()) {
    end.failed += RemoveLinksLeadingOut(progress.madeLinks(), paths->destination, console);
  }

  if (InterruptHandling::Requested()) {
    // The library drops the file it was writing: what stands at its name is
    // what stood there before, and stays.
    console.Notice("interrupted");
    return InterruptHandling::ExitStatus();
  }
  bool complete = end.result == 0 && end.failed == 0;
  if (!complete) {
    ReportWhatIsMissing(end, survey, request.archive, console);
    if (end.failed + end.unreached == 0 && console.ErrorCount() == 0) {
      console.Error("could not unpack " + paths->archive);
    }
  }
  for (const std::string& pattern : selection.UnmatchedOnlyPatterns()) {
    console.Error("no entry of " + request.archive + " matches --only " + pattern);
    complete = false;
  }
  PrintUnpackSummary(progress, *paths, complete, console);
  return complete ? kExitSuccess : kExitFailure;
}

}  // namespace velazip_cli
