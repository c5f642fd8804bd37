// velazip unpack: checks the paths, tells the archive's mode from its entries,
// runs velazipDecompressFile with a progress callback that applies --exclude,
// --keep and Ctrl-C, and reports the result.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "archive_listing.h"
#include "archive_paths.h"
#include "commands.h"
#include "container/archive_kind.h"
#include "exclude.h"
#include "interrupt.h"
#include "text.h"
#include "velazip/velazip.h"

namespace velazip_cli {
namespace {

// The file the library is about to write, for the cleanup of a second signal,
// which runs on a thread of its own while the library may still write it.
class FileBeingWritten {
 public:
  // `path` as it is before the library writes it (nothing, or a file).
  void Set(const std::string& path) {
    const std::optional<FileStamp> before = StampOf(path);
    const std::lock_guard<std::mutex> lock(mutex_);
    path_ = path;
    before_ = before;
  }
  void Clear() {
    const std::lock_guard<std::mutex> lock(mutex_);
    path_.clear();
  }
  // A file the library began to write holds only part of its entry: it
  // goes. One it has not touched yet stays as it was.
  void RemoveIfBegun() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (path_.empty()) return;
    const std::optional<FileStamp> now = StampOf(path_);
    std::error_code ignored;
    if (now && now != before_) std::filesystem::remove(path_, ignored);
  }

 private:
  std::mutex mutex_;
  std::string path_;
  std::optional<FileStamp> before_;
};

// Follows the library's reports for one unpack: a file entry gets phase 1,
// phase 2 per block and phase 3; a folder entry gets only phase 3 with
// isDirectory set. Stop ends the extraction with failure; skip leaves out the entry.
class UnpackProgress {
 public:
  // expectedBytes: what the archive's entries hold in all, for the share done.
  UnpackProgress(Console& console, const ExcludeList& excludes, bool keep, std::optional<std::uint64_t> expectedBytes)
      : console_(console), excludes_(excludes), keep_(keep), expectedBytes_(expectedBytes) {}

  static int32_t Report(ProgressInfo* info) {
    InterruptHandling::AtProgressReport();
    auto* self = static_cast<UnpackProgress*>(info->context);
    switch (info->phase) {
      case VELAZIP_PHASE_START: return self->OnFileStart(*info);
      case VELAZIP_PHASE_BLOCK: return self->OnBlock(*info);
      case VELAZIP_PHASE_FINISH: return info->isDirectory ? self->OnFolder(*info) : self->OnFileEnd();
      default: return VELAZIP_ANSWER_CONTINUE;
    }
  }

  std::uint64_t files() const { return files_; }
  std::uint64_t folders() const { return folders_; }
  std::uint64_t excluded() const { return excluded_; }
  std::uint64_t kept() const { return kept_; }
  std::uint64_t bytes() const { return bytes_; }
  bool ReachedAnEntry() const { return files_ + folders_ + excluded_ + kept_ > 0 || !currentName_.empty(); }
  double Seconds() const { return clock_.Seconds(); }
  // The file whose writing was stopped part way, if any.
  const std::string& incompleteFile() const { return incompleteFile_; }
  void RemoveFileBeingWritten() { writing_.RemoveIfBegun(); }

 private:
  int32_t OnFileStart(const ProgressInfo& info) {
    if (InterruptHandling::Requested()) return VELAZIP_ANSWER_STOP;
    // The library has told the separators of the name apart by the host
    // that made it: a backslash left in it is a character of the name.
    std::string name = EntryNameAsPath(Utf16ToPath(info.name), NameSeparators::Slash);
    if (excludes_.ExcludesEntry(name, false, NameSeparators::Slash)) {
      ++excluded_;
      return VELAZIP_ANSWER_SKIP;
    }
    std::string path = Utf16ToPath(info.path);
    if (keep_ && Exists(path)) {
      ++kept_;
      return VELAZIP_ANSWER_SKIP;
    }
    currentName_ = std::move(name);
    currentPath_ = std::move(path);
    writing_.Set(currentPath_);
    Redraw();
    return VELAZIP_ANSWER_CONTINUE;
  }

  int32_t OnBlock(const ProgressInfo& info) {
    if (InterruptHandling::Requested()) {
      incompleteFile_ = currentPath_;
      return VELAZIP_ANSWER_STOP;
    }
    bytes_ += info.byteCount;
    Redraw();
    return VELAZIP_ANSWER_CONTINUE;
  }

  int32_t OnFileEnd() {
    writing_.Clear();
    if (incompleteFile_.empty()) {
      ++files_;
      console_.Item(currentName_);
    }
    Redraw();
    return VELAZIP_ANSWER_CONTINUE;
  }

  int32_t OnFolder(const ProgressInfo& info) {
    if (InterruptHandling::Requested()) return VELAZIP_ANSWER_STOP;
    if (excludes_.ExcludesEntry(Utf16ToPath(info.name), true, NameSeparators::Slash)) {
      ++excluded_;
      return VELAZIP_ANSWER_SKIP;
    }
    ++folders_;
    return VELAZIP_ANSWER_CONTINUE;
  }

  void Redraw() {
    if (!console_.ProgressDue()) return;
    std::string status;
    if (expectedBytes_ && *expectedBytes_ > 0) {
      const double share = static_cast<double>(bytes_) / static_cast<double>(*expectedBytes_);
      char percent[16];
      std::snprintf(percent, sizeof percent, "[%3d%%] ", static_cast<int>(std::min(100.0, 100.0 * share)));
      status = percent;
    }
    status += std::to_string(files_) + " files, " + FormatBytes(bytes_);
    if (expectedBytes_) status += " of " + FormatBytes(*expectedBytes_);
    status += ", " + FormatRate(bytes_, clock_.Seconds());
    console_.DrawProgress(status, currentName_);
  }

  Console& console_;
  const ExcludeList& excludes_;
  const bool keep_;
  const std::optional<std::uint64_t> expectedBytes_;
  Stopwatch clock_;
  std::string currentName_;  // the entry last started, still shown after it ends
  std::string currentPath_;
  std::string incompleteFile_;
  FileBeingWritten writing_;
  std::uint64_t files_ = 0;
  std::uint64_t folders_ = 0;
  std::uint64_t excluded_ = 0;
  std::uint64_t kept_ = 0;
  std::uint64_t bytes_ = 0;
};

struct UnpackPaths {
  std::string archive;
  std::string destination;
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
  return UnpackPaths{*archive, *destination};
}

// The mode the archive's entries show, unless the user chose one; a chosen
// mode that would unpack the archive wrongly is refused before anything is
// written (nullopt, after the message). An archive the look cannot read goes
// to the library as asked, which then says what is wrong with it.
std::optional<std::int32_t> ChooseMode(const UnpackRequest& request, velazip::ArchiveKind kind, Console& console) {
  using velazip::ArchiveKind;
  if (kind == ArchiveKind::Packed && request.mode == VELAZIP_MODE_PLAIN) {
    console.Error(request.archive + " is a packed archive: unpack it with --packed (or leave the mode out)");
    return std::nullopt;
  }
  if (kind == ArchiveKind::Plain && request.mode == VELAZIP_MODE_PACKED) {
    console.Error(request.archive + " is a plain archive: unpack it with --plain (or leave the mode out)");
    return std::nullopt;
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

// `complete` is false when some entries could not be unpacked: the summary
// then says so rather than reading as a success.
void PrintUnpackSummary(const UnpackProgress& progress, const UnpackPaths& paths, bool complete, Console& console) {
  std::string text = "unpacked " + std::to_string(progress.files()) + (progress.files() == 1 ? " file" : " files");
  if (progress.folders() > 0) {
    text += " and " + std::to_string(progress.folders()) + (progress.folders() == 1 ? " folder" : " folders");
  }
  std::string notes;
  if (progress.excluded() > 0) notes += std::to_string(progress.excluded()) + " excluded";
  if (progress.kept() > 0) notes += (notes.empty() ? "" : ", ") + std::to_string(progress.kept()) + " kept";
  if (!notes.empty()) text += " (" + notes + ")";
  text +=
      ", " + FormatBytes(progress.bytes()) + " in " + FormatDuration(progress.Seconds()) + " into " + paths.destination;
  if (!complete) text += "; some entries could not be unpacked (see above)";
  console.Summary(text);
}

}  // namespace

int RunUnpack(const UnpackRequest& request, Console& console) {
  const auto paths = ResolveUnpackPaths(request, console);
  if (!paths) return kExitUsage;
  const velazip::ArchiveKind kind = velazip::DetectArchiveKind(PathToUtf16(paths->archive));
  const auto mode = ChooseMode(request, kind, console);
  if (!mode) return kExitUsage;

  // A plain archive's names begin with the packed folder's own name.
  const ExcludeList excludes(request.excludes, *mode == VELAZIP_MODE_PLAIN ? ExcludeList::EntryNames::BeginWithFolder
                                                                           : ExcludeList::EntryNames::RelativeToFolder);
  // The entries' sizes first, so that the progress line can show the share done.
  std::optional<std::uint64_t> expectedBytes;
  if (console.policy().progress) {
    if (const auto listing = ListArchive(paths->archive)) expectedBytes = listing->TotalSize();
  }
  UnpackProgress progress(console, excludes, request.keep, expectedBytes);
  if (kind == velazip::ArchiveKind::Empty) {
    // The library refuses an archive without entries. Unpacking nothing
    // succeeds: the destination only has to be there.
    std::error_code error;
    std::filesystem::create_directories(paths->destination, error);
    if (error) {
      console.Error("cannot create " + paths->destination + ": " + error.message());
      return kExitFailure;
    }
    PrintUnpackSummary(progress, *paths, true, console);
    return kExitSuccess;
  }

  const EmergencyCleanup removeCutShort([&progress] { progress.RemoveFileBeingWritten(); });
  const std::size_t errorsBefore = console.ErrorCount();
  const int32_t result =
      velazipDecompressFile(PathToUtf16(paths->archive).c_str(), PathToUtf16(paths->destination).c_str(), *mode,
                            &UnpackProgress::Report, &progress);
  console.ClearProgress();

  if (InterruptHandling::Requested()) {
    // A file cut short holds only part of its entry; leave no such file behind.
    std::error_code ignored;
    if (!progress.incompleteFile().empty()) std::filesystem::remove(progress.incompleteFile(), ignored);
    console.Notice("interrupted");
    return InterruptHandling::ExitStatus();
  }
  if (result != 0) {
    if (console.ErrorCount() == errorsBefore) console.Error("could not unpack " + paths->archive);
    if (progress.ReachedAnEntry()) PrintUnpackSummary(progress, *paths, false, console);
    return kExitFailure;
  }
  PrintUnpackSummary(progress, *paths, true, console);
  return kExitSuccess;
}

}  // namespace velazip_cli
