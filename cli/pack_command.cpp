// velazip pack: checks and places the paths, runs velazipCompressFolder with a
// progress callback that applies --exclude and Ctrl-C, and reports the result.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "archive_paths.h"
#include "commands.h"
#include "exclude.h"
#include "interrupt.h"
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
      : console_(console), folder_(std::move(folder)), rules_(rules), packed_(packed), expected_(expected) {}

  static int32_t Report(ProgressInfo* info) {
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
    const std::string relative = RelativeToFolder(path);
    const auto& skipped = rules_.leaveOut;
    if (std::find(skipped.begin(), skipped.end(), path) != skipped.end()) return VELAZIP_ANSWER_SKIP;
    if (rules_.excludes.Excludes(relative, false)) {
      ++excluded_;
      return VELAZIP_ANSWER_SKIP;
    }
    current_ = CurrentFile{relative, SizeOf(path), console_.ErrorCount()};
    shownName_ = relative;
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

  std::string RelativeToFolder(const std::string& path) const {
    const std::string prefix = folder_ + "/";
    if (path.compare(0, prefix.size(), prefix) == 0) return path.substr(prefix.size());
    return path;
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
  std::string folder;          // full path of the folder, no trailing '/'
  std::string libraryArchive;  // where the library writes
  std::string target;          // where the user wants the archive
};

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
  // Without ARCHIVE the archive takes the folder's whole name (v1.3 ->
  // v1.3.zip) in both modes; plain mode's library writes it elsewhere first.
  PackPaths paths{*folder, "", *folder + ".zip"};
  if (request.archive) {
    const auto archive = FullPath(*request.archive);
    if (!archive || archive->empty() || *archive == "/") {
      console.Error("not a valid archive path: " + *request.archive);
      return std::nullopt;
    }
    paths.target = *archive;
  }
  paths.libraryArchive = request.mode == VELAZIP_MODE_PACKED ? paths.target : PlainArchivePath(*folder);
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

// `complete` is false when some files could not be added: the summary then
// says so rather than reading as a success.
void PrintPackSummary(const PackProgress& progress, const PackPaths& paths, bool complete, Console& console) {
  std::string text = "packed " + std::to_string(progress.files()) + (progress.files() == 1 ? " file" : " files");
  std::string notes;
  if (progress.excluded() > 0) notes += std::to_string(progress.excluded()) + " excluded";
  if (progress.leftOut() > 0) notes += (notes.empty() ? "" : ", ") + std::to_string(progress.leftOut()) + " left out";
  if (!notes.empty()) text += " (" + notes + ")";
  std::error_code error;
  const auto archiveBytes = std::filesystem::file_size(paths.target, error);
  text += ", " + FormatBytes(progress.inputBytes()) + " -> " + FormatBytes(error ? 0 : archiveBytes);
  text += " in " + FormatDuration(progress.Seconds()) + " into " + paths.target;
  if (!complete) text += "; some files could not be added (see above)";
  console.Summary(text);
}

}  // namespace

int RunPack(const PackRequest& request, Console& console) {
  const auto paths = ResolvePackPaths(request, console);
  if (!paths) return kExitUsage;
  const bool packed = request.mode == VELAZIP_MODE_PACKED;

  // Plain mode always writes at its own path beside the folder. A file
  // already there that is not the archive asked for is the user's: refuse,
  // or with --force keep it aside for the time of the pack.
  const bool otherFileInTheWay = paths->libraryArchive != paths->target && Exists(paths->libraryArchive);
  if (otherFileInTheWay && IsFolder(paths->libraryArchive)) {
    // Such as the folder being packed itself (x.zip -> x.zip): not to be set aside.
    console.Error("plain mode writes its archive first at " + paths->libraryArchive + ", which is a folder");
    return kExitUsage;
  }
  if (otherFileInTheWay && !request.force) {
    console.Error("packing would replace " + paths->libraryArchive +
                  ", which you did not name; move it away or pass --force");
    return kExitUsage;
  }
  std::optional<ParkedFile> parked;
  if (otherFileInTheWay) {
    parked.emplace(paths->libraryArchive);
    if (!parked->Parked()) {
      console.Error("cannot move " + paths->libraryArchive + " out of the way: " + parked->error());
      return kExitFailure;
    }
  }
  // An archive already at the library's path stays there unless the pack
  // ends well: the library replaces it only with a whole archive, and the
  // second name kept here puts it back after an interrupted one.
  std::optional<KeptOriginal> original;
  if (IsRegularFile(paths->libraryArchive)) original.emplace(paths->libraryArchive);
  const std::optional<FileStamp> before = StampOf(paths->libraryArchive);
  // What the library wrote at its path, which an interrupted pack does not keep.
  const auto discardWritten = [&] {
    if (original && original->Kept()) return original->Restore();
    std::error_code ignored;
    if (StampOf(paths->libraryArchive) != before) std::filesystem::remove(paths->libraryArchive, ignored);
  };
  // The library's temporary files (packed mode) go to a folder of our own
  // where they would have names, so that nothing of them outlives even a
  // second Ctrl-C.
  std::optional<PrivateTempFolder> tempFolder;
  if (packed) tempFolder.emplace();
  EmergencyCleanup cleanup([&] {
    RemoveOwnPartialArchives(paths->libraryArchive);
    discardWritten();
    if (tempFolder) tempFolder->Remove();
    if (parked) parked->Restore();
  });

  ScanRules rules{!packed, ExcludeList(request.excludes), {paths->libraryArchive, paths->target}};
  std::optional<TreeTotals> expected;
  if (console.policy().progress) expected = ScanFolder(paths->folder, rules);

  PackProgress progress(console, paths->folder, rules, packed, expected);
  const std::size_t errorsBefore = console.ErrorCount();
  const int32_t result =
      velazipCompressFolder(PathToUtf16(paths->folder).c_str(), PathToUtf16(paths->libraryArchive).c_str(),
                            request.mode, &PackProgress::Report, &progress);
  progress.Finish();
  console.ClearProgress();
  // A failed pack may still have written an archive holding every file
  // that could be read; the file that was there before is not one.
  const std::optional<FileStamp> after = StampOf(paths->libraryArchive);
  const bool written = result == 0 || (after && after != before);

  if (InterruptHandling::Requested()) {
    if (written) discardWritten();
    console.Notice("interrupted");
    return InterruptHandling::ExitStatus();
  }
  if (!written) {
    if (console.ErrorCount() == errorsBefore) {
      console.Error("could not pack " + paths->folder + " into " + paths->libraryArchive);
    }
    return kExitFailure;
  }
  if (paths->libraryArchive != paths->target) {
    std::string why;
    if (!MoveFile(paths->libraryArchive, paths->target, why)) {
      console.Error("cannot move " + paths->libraryArchive + " to " + paths->target + ": " + why);
      return kExitFailure;
    }
  }
  const bool complete = result == 0 && progress.leftOut() == 0;
  if (!complete && console.ErrorCount() == errorsBefore) {
    console.Error("not every file of " + paths->folder + " could be packed into " + paths->target);
  }
  PrintPackSummary(progress, *paths, complete, console);
  return complete ? kExitSuccess : kExitFailure;
}

}  // namespace velazip_cli
