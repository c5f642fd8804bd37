// velazip pack: checks the paths, stages the pack in a private folder beside
// the target, runs velazipCompressFolder there with a progress callback that
// applies --exclude and the signals, moves the archive into place and reports
// the result.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "archive_paths.h"
#include "commands.h"
#include "exclude.h"
#include "interrupt.h"
#include "library_log.h"
#include "pack_staging.h"
#include "text.h"
#include "tree_scan.h"
#include "velazip/velazip.h"

namespace velazip_cli {
namespace {

std::uint64_t SizeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// Follows the library's reports for one pack. The library reports files only
// (never folders): phase 1 before a file, phase 2 per block, phase 3 after it.
// A file that gets phase 1 but no phase 3 could not be opened or encoded and
// is missing from the archive; the library does not always say so itself.
class PackProgress {
 public:
  PackProgress(Console& console, std::string folder, const ScanRules& rules, bool packed,
               std::optional<TreeTotals> expected)
      : console_(console),
        folder_(std::move(folder)),
        folderPrefix_(folder_ + "/"),
        rules_(rules),
        packed_(packed),
        expected_(expected) {}

  static int32_t Report(ProgressInfo* info) {
    InterruptHandling::AtProgressReport();
    auto* self = static_cast<PackProgress*>(info->context);
    switch (info->phase) {
      case VELAZIP_PHASE_START: return self->OnFileStart(*info);
      case VELAZIP_PHASE_BLOCK: return self->OnBlock(*info);
      case VELAZIP_PHASE_FINISH: self->OnFileEnd(); return VELAZIP_ANSWER_CONTINUE;
      default: return VELAZIP_ANSWER_CONTINUE;
    }
  }

  // Settles the last file once the library has returned.
  void Finish() { SettleUnfinished(); }

  std::uint64_t files() const { return files_; }
  std::uint64_t excluded() const { return excluded_; }
  std::uint64_t leftOut() const { return leftOut_; }
  std::uint64_t inputBytes() const { return inputBytes_; }
  double Seconds() const { return clock_.Seconds(); }

 private:
  struct CurrentFile {
    std::string relative;
    std::uint64_t size = 0;
    std::size_t errorsBefore = 0;
  };

  int32_t OnFileStart(const ProgressInfo& info) {
    SettleUnfinished();
    // Stop and skip both leave just this file out; the walk goes on, so
    // after Ctrl-C every remaining file is answered the same way.
    if (InterruptHandling::Requested()) return VELAZIP_ANSWER_STOP;
    const std::string path = Utf16ToPath(info.path);
    const std::string_view relative = RelativeToFolder(path);
    // The archive being replaced may lie inside the folder: never packed.
    if (rules_.archive && IdOf(path) == rules_.archive) return VELAZIP_ANSWER_SKIP;
    if (rules_.excludes.Excludes(relative, false)) {
      ++excluded_;
      return VELAZIP_ANSWER_SKIP;
    }
    // Only packed mode counts a file by its size (plain counts its blocks):
    // plain packing spares a look at every file.
    current_ = CurrentFile{std::string(relative), packed_ ? SizeOf(path) : 0, console_.ErrorCount()};
    shownName_ = relative;  // into the room it has, which a tree of short names reuses
    currentBytes_ = 0;
    Redraw();
    return VELAZIP_ANSWER_CONTINUE;
  }

  int32_t OnBlock(const ProgressInfo& info) {
    if (InterruptHandling::Requested()) return VELAZIP_ANSWER_STOP;
    // Plain mode counts source bytes; packed mode counts encoded bytes,
    // so there the file's size is counted when it is done.
    if (!packed_) currentBytes_ += info.byteCount;
    Redraw();
    return VELAZIP_ANSWER_CONTINUE;
  }

  void OnFileEnd() {
    if (!current_) return;
    ++files_;
    console_.Item(current_->relative);
    inputBytes_ += packed_ ? current_->size : currentBytes_;
    currentBytes_ = 0;
    current_.reset();
    Redraw();
  }

  void SettleUnfinished() {
    if (!current_) return;
    ++leftOut_;
    inputBytes_ += currentBytes_;
    if (console_.ErrorCount() == current_->errorsBefore && !InterruptHandling::Requested()) {
      console_.Warning("left out " + current_->relative + ": it could not be opened or read");
    }
    current_.reset();
    currentBytes_ = 0;
  }

  std::string_view RelativeToFolder(const std::string& path) const {
    const std::string_view whole(path);
    return whole.starts_with(folderPrefix_) ? whole.substr(folderPrefix_.size()) : whole;
  }

  // Share of the pre-walk's bytes done (of its files when it found no bytes).
  int PercentDone(std::uint64_t bytesDone) const {
    const bool byBytes = expected_->bytes > 0;
    const double whole = byBytes ? static_cast<double>(expected_->bytes)
                                 : static_cast<double>(std::max<std::uint64_t>(expected_->files, 1));
    const double part = static_cast<double>(byBytes ? bytesDone : files_);
    return static_cast<int>(std::min(100.0, 100.0 * part / whole));
  }

  void Redraw() {
    if (!console_.ProgressDue()) return;
    const std::uint64_t done = inputBytes_ + currentBytes_;
    std::string status;
    if (expected_) {
      char percent[16];
      std::snprintf(percent, sizeof percent, "[%3d%%] ", PercentDone(done));
      status = percent + std::to_string(files_) + "/" + std::to_string(expected_->files) + " files, " +
               FormatBytes(done) + " of " + FormatBytes(expected_->bytes);
    } else {
      status = std::to_string(files_) + " files, " + FormatBytes(done);
    }
    status += ", " + FormatRate(done, clock_.Seconds());
    console_.DrawProgress(status, shownName_);
  }

  Console& console_;
  const std::string folder_;
  const std::string folderPrefix_;  // folder_ and a separator
  const ScanRules& rules_;
  const bool packed_;
  const std::optional<TreeTotals> expected_;
  Stopwatch clock_;
  std::optional<CurrentFile> current_;
  std::string shownName_;  // the file last started, still shown after it ends
  std::uint64_t currentBytes_ = 0;
  std::uint64_t files_ = 0;
  std::uint64_t excluded_ = 0;
  std::uint64_t leftOut_ = 0;
  std::uint64_t inputBytes_ = 0;
};

// The paths of one pack, checked before anything is written.
struct PackPaths {
  std::string folder;  // full path of the folder, no trailing '/'
  std::string target;  // where the user wants the archive
};

// Without ARCHIVE the archive takes the folder's whole name (v1.3 -> v1.3.zip),
// with ".vz" for a packed one, which no one should take for a plain zip.
std::optional<PackPaths> ResolvePackPaths(const PackRequest& request, Console& console) {
  const auto folder = FullPath(request.folder);
  if (!folder || !IsFolder(*folder)) {
    console.Error("no such folder: " + request.folder);
    return std::nullopt;
  }
  if (*folder == "/") {
    console.Error("will not pack the root folder /");
    return std::nullopt;
  }
  const bool packed = request.mode == VELAZIP_MODE_PACKED;
  PackPaths paths{*folder, *folder + (packed ? ".vz" : ".zip")};
  if (request.archive) {
    const auto archive = FullPath(*request.archive);
    if (!archive || archive->empty() || *archive == "/") {
      console.Error("not a valid archive path: " + *request.archive);
      return std::nullopt;
    }
    paths.target = *archive;
  }
  // The library names a plain archive after the folder, its last extension
  // replaced by ".zip": for a folder named so, that is the folder's own name.
  if (!packed && PlainArchivePath(*folder) == *folder) {
    console.Error("plain mode cannot pack a folder whose name ends in .zip (" + *folder +
                  "): its archive would take the folder's own name; use --packed");
    return std::nullopt;
  }
  if (IsFolder(paths.target)) {
    console.Error("the archive path names a folder: " + paths.target);
    return std::nullopt;
  }
  if (!IsFolder(ParentOf(paths.target))) {
    console.Error("no such folder for the archive: " + ParentOf(paths.target));
    return std::nullopt;
  }
  return paths;
}

std::string LastComponent(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// `complete` is false when some files could not be added: the summary then
// says so rather than reading as a success.
// `excluded` counts what --exclude left out, an excluded folder as one item.
void PrintPackSummary(const PackProgress& progress, const PackPaths& paths, std::uint64_t excluded,
                      std::uint64_t specialFiles, bool complete, Console& console) {
  std::string text = "packed " + CountText(progress.files(), "file", "files");
  std::string notes;
  if (excluded > 0) notes += std::to_string(excluded) + " excluded";
  if (specialFiles > 0) {
    notes += (notes.empty() ? "" : ", ") + CountText(specialFiles, "special file", "special files") + " skipped";
  }
  if (progress.leftOut() > 0) notes += (notes.empty() ? "" : ", ") + std::to_string(progress.leftOut()) + " left out";
  if (!notes.empty()) text += " (" + notes + ")";
  std::error_code error;
  const auto archiveBytes = std::filesystem::file_size(paths.target, error);
  text += ", " + FormatBytes(progress.inputBytes()) + " -> " + FormatBytes(error ? 0 : archiveBytes);
  text += " in " + FormatDuration(progress.Seconds()) + " into " + paths.target;
  if (!complete) text += "; some files could not be added (see above)";
  console.Summary(text);
}

// What the pack left out of its own accord, unless --quiet: the special
// files no archive holds, and what a plain archive cannot hold, which a
// packed one would.
void PrintLeftOut(const TreeTotals& totals, bool packed, Console& console) {
  if (totals.specialFiles > 0) {
    console.Note("left out " + CountText(totals.specialFiles, "special file", "special files") +
                 " (FIFOs, sockets and devices are not packed)");
  }
  if (packed) return;
  std::vector<std::string> parts;
  if (totals.dotNames > 0) {
    parts.push_back(CountText(totals.dotNames, "item whose name begins", "items whose names begin") + " with '.'");
  }
  if (totals.emptyFolders > 0) parts.push_back(CountText(totals.emptyFolders, "empty folder", "empty folders"));
  if (parts.empty()) return;
  const bool both = parts.size() == 2;
  console.Note("left out " + parts.front() +
               (both ? " and " + parts.back() + " (plain archives keep neither; --packed keeps them)"
                     : " (plain archives do not keep them; --packed does)"));
}

// What the library is given: the folder to walk and where to write the
// archive, both in the staging folder.
struct LibraryPaths {
  std::string folder;
  std::string archive;
};

// A plain archive's entries begin with the name of the folder the library
// walks, and the archive is written beside it; a packed one's are relative
// to it, and the archive goes where it is told.
std::optional<LibraryPaths> Stage(const PackPaths& paths, bool packed, const TreeTotals& totals, PackStaging& staging) {
  const std::string name = packed ? LastComponent(paths.target) + ".tree" : LastComponent(paths.folder);
  std::string walked = staging.Present(paths.folder, name, totals.hiddenFolders, totals.folderLinks);
  if (walked.empty()) return std::nullopt;
  std::string archive = packed ? staging.folder() + "/" + LastComponent(paths.target) : PlainArchivePath(walked);
  return LibraryPaths{std::move(walked), std::move(archive)};
}

}  // namespace

int RunPack(const PackRequest& request, Console& console) {
  const auto paths = ResolvePackPaths(request, console);
  if (!paths) return kExitUsage;
  const bool packed = request.mode == VELAZIP_MODE_PACKED;
  // A read-only file refuses to be replaced, as the library has it, whoever
  // the user is.
  if (struct stat info{}; ::stat(paths->target.c_str(), &info) == 0 && (info.st_mode & 0222) == 0) {
    console.Error("cannot replace " + paths->target + ": the file is read-only");
    return kExitFailure;
  }

  // The library writes a plain archive beside the folder it is given, and
  // either archive first under a temporary name beside its path: both happen
  // in the command's own folder, whatever becomes of the pack.
  PackStaging staging(paths->target);
  if (staging.folder().empty()) {
    console.Error("cannot pack " + paths->folder + " into " + paths->target + ": " + staging.error());
    return kExitFailure;
  }
  // The library's temporary files (packed mode) go to a folder of our own
  // where they would have names, so that nothing of them outlives even a
  // second signal.
  std::optional<PrivateTempFolder> tempFolder;
  if (packed) tempFolder.emplace();
  EmergencyCleanup cleanup([&] {
    staging.Remove();
    if (tempFolder) tempFolder->Remove();
  });
  const auto interrupted = [&console] {
    console.ClearProgress();
    console.Notice("interrupted");
    return InterruptHandling::ExitStatus();
  };

  ScanRules rules{!packed, ExcludeList(request.excludes), IdOf(paths->target), IdOf(staging.folder())};
  if (rules.archive && !IsRegularFile(paths->target)) rules.archive.reset();
  // The walk of the command's own: what the library will meet, and which of
  // its folders the library must not see at all (a packed archive would hold
  // an entry of each folder inside them).
  const bool scanned = console.policy().progress || console.policy().summary || console.policy().notes ||
                       !request.excludes.empty() || packed;
  const TreeTotals totals = scanned ? ScanFolder(paths->folder, rules) : TreeTotals{};
  if (InterruptHandling::Requested()) return interrupted();

  const std::optional<LibraryPaths> library = Stage(*paths, packed, totals, staging);
  if (!library) {
    console.Error("cannot pack " + paths->folder + ": " + staging.error());
    return kExitFailure;
  }
  const std::string& walked = library->folder;
  const std::string& written = library->archive;
  const LibraryPathAliases userPaths({{walked, paths->folder}, {written, paths->target}});

  std::optional<TreeTotals> expected;
  if (console.policy().progress) expected = totals;
  PackProgress progress(console, walked, rules, packed, expected);
  const std::size_t errorsBefore = console.ErrorCount();
  const int32_t result = velazipCompressFolder(PathToUtf16(walked).c_str(), PathToUtf16(written).c_str(), request.mode,
                                               &PackProgress::Report, &progress);
  progress.Finish();
  console.ClearProgress();
  if (InterruptHandling::Requested()) return interrupted();
  // A failed pack may still have written an archive holding every file
  // that could be read.
  if (!IsRegularFile(written)) {
    if (console.ErrorCount() == errorsBefore) {
      console.Error("could not pack " + paths->folder + " into " + paths->target);
    }
    return kExitFailure;
  }
  bool moved = false;
  const bool ran = InterruptHandling::RunUnlessInterrupted([&] { moved = staging.MoveIntoPlace(written); });
  if (!ran) return interrupted();
  if (!moved) {
    console.Error("cannot put the archive in place at " + paths->target + ": " + staging.error());
    return kExitFailure;
  }
  const bool complete = result == 0 && progress.leftOut() == 0;
  if (!complete && console.ErrorCount() == errorsBefore) {
    console.Error("not every file of " + paths->folder + " could be packed into " + paths->target);
  }
  PrintPackSummary(progress, *paths, std::max(totals.excluded, progress.excluded()), totals.specialFiles, complete,
                   console);
  PrintLeftOut(totals, packed, console);
  return complete ? kExitSuccess : kExitFailure;
}

}  // namespace velazip_cli
