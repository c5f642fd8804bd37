// velazip unpack: checks the paths, tells the archive's mode from its entries,
// runs velazipDecompressFile with a progress callback that applies --exclude
// and Ctrl-C, and reports the result.
#include <filesystem>
#include <system_error>

#include "archive_paths.h"
#include "commands.h"
#include "container/archive_kind.h"
#include "exclude.h"
#include "interrupt.h"
#include "text.h"
#include "velazip/velazip.h"

namespace velazip_cli {
namespace {

// Follows the library's reports for one unpack: a file entry gets phase 1,
// phase 2 per block and phase 3; a folder entry gets only phase 3 with
// isDirectory set. Stop ends the extraction with failure; skip leaves out the entry.
class UnpackProgress {
 public:
  UnpackProgress(Console& console, const ExcludeList& excludes) : console_(console), excludes_(excludes) {}

  static int32_t Report(ProgressInfo* info) {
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
  std::uint64_t bytes() const { return bytes_; }
  bool ReachedAnEntry() const { return files_ + folders_ + excluded_ > 0 || !currentName_.empty(); }
  double Seconds() const { return clock_.Seconds(); }
  // The file whose writing was stopped part way, if any.
  const std::string& incompleteFile() const { return incompleteFile_; }

 private:
  int32_t OnFileStart(const ProgressInfo& info) {
    if (InterruptHandling::Requested()) return VELAZIP_ANSWER_STOP;
    std::string name = EntryNameAsPath(Utf16ToPath(info.name));
    if (excludes_.Excludes(name, false)) {
      ++excluded_;
      return VELAZIP_ANSWER_SKIP;
    }
    currentName_ = std::move(name);
    currentPath_ = Utf16ToPath(info.path);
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
    if (incompleteFile_.empty()) ++files_;
    Redraw();
    return VELAZIP_ANSWER_CONTINUE;
  }

  int32_t OnFolder(const ProgressInfo& info) {
    if (InterruptHandling::Requested()) return VELAZIP_ANSWER_STOP;
    if (excludes_.Excludes(EntryNameAsPath(Utf16ToPath(info.name)), true)) {
      ++excluded_;
      return VELAZIP_ANSWER_SKIP;
    }
    ++folders_;
    return VELAZIP_ANSWER_CONTINUE;
  }

  void Redraw() {
    if (!console_.ProgressDue()) return;
    const std::string status =
        std::to_string(files_) + " files, " + FormatBytes(bytes_) + ", " + FormatRate(bytes_, clock_.Seconds());
    console_.DrawProgress(status, currentName_);
  }

  Console& console_;
  const ExcludeList& excludes_;
  Stopwatch clock_;
  std::string currentName_;  // the entry last started, still shown after it ends
  std::string currentPath_;
  std::string incompleteFile_;
  std::uint64_t files_ = 0;
  std::uint64_t folders_ = 0;
  std::uint64_t excluded_ = 0;
  std::uint64_t bytes_ = 0;
};

struct UnpackPaths {
  std::string archive;
  std::string destination;
};

std::optional<UnpackPaths> ResolveUnpackPaths(const UnpackRequest& request, Console& console) {
  const auto archive = FullPath(request.archive);
  if (!archive || !IsRegularFile(*archive)) {
    console.Error("no such archive: " + request.archive);
    return std::nullopt;
  }
  const auto destination = FullPath(request.destination);
  if (!destination || (Exists(*destination) && !IsFolder(*destination))) {
    console.Error("the destination is not a folder: " + request.destination);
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
  if (progress.excluded() > 0) text += " (" + std::to_string(progress.excluded()) + " excluded)";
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

  const ExcludeList excludes(request.excludes);
  UnpackProgress progress(console, excludes);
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
