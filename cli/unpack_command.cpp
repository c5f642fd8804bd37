// velazip unpack: checks the paths, tells the archive's mode from its entries,
// runs velazipDecompressFile with a progress callback that applies --exclude
// and Ctrl-C, and reports the result.
#include "archive_paths.h"
#include "commands.h"
#include "exclude.h"
#include "interrupt.h"
#include "text.h"

#include "container/archive_kind.h"

#include <velazip/velazip.h>

#include <filesystem>
#include <system_error>

namespace velazip_cli {
namespace {

constexpr int32_t kGoOn = 0;
constexpr int32_t kStop = 1;
constexpr int32_t kSkip = 2;

// Follows the library's reports for one unpack: a file entry gets phase 1,
// phase 2 per block and phase 3; a folder entry gets only phase 3 with
// isDirectory set. Stop ends the extraction with failure; skip leaves out the entry.
class UnpackProgress {
public:
    UnpackProgress(Console &console, const ExcludeList &excludes) : console_(console), excludes_(excludes) {}

    static int32_t report(ProgressInfo *info) {
        auto *self = static_cast<UnpackProgress *>(info->context);
        switch (info->phase) {
        case 1: return self->onFileStart(*info);
        case 2: return self->onBlock(*info);
        case 3: return info->isDirectory ? self->onFolder(*info) : self->onFileEnd();
        default: return kGoOn;
        }
    }

    std::uint64_t files() const { return files_; }
    std::uint64_t folders() const { return folders_; }
    std::uint64_t excluded() const { return excluded_; }
    std::uint64_t bytes() const { return bytes_; }
    bool reachedAnEntry() const { return files_ + folders_ + excluded_ > 0 || !currentName_.empty(); }
    double seconds() const { return clock_.seconds(); }
    // The file whose writing was stopped part way, if any.
    const std::string &incompleteFile() const { return incompleteFile_; }

private:
    int32_t onFileStart(const ProgressInfo &info) {
        if (InterruptHandling::requested()) return kStop;
        std::string name = entryNameAsPath(utf16ToPath(info.name));
        if (excludes_.excludes(name, false)) {
            ++excluded_;
            return kSkip;
        }
        currentName_ = std::move(name);
        currentPath_ = utf16ToPath(info.path);
        redraw();
        return kGoOn;
    }

    int32_t onBlock(const ProgressInfo &info) {
        if (InterruptHandling::requested()) {
            incompleteFile_ = currentPath_;
            return kStop;
        }
        bytes_ += info.byteCount;
        redraw();
        return kGoOn;
    }

    int32_t onFileEnd() {
        if (incompleteFile_.empty()) ++files_;
        redraw();
        return kGoOn;
    }

    int32_t onFolder(const ProgressInfo &info) {
        if (InterruptHandling::requested()) return kStop;
        if (excludes_.excludes(entryNameAsPath(utf16ToPath(info.name)), true)) {
            ++excluded_;
            return kSkip;
        }
        ++folders_;
        return kGoOn;
    }

    void redraw() {
        if (!console_.progressDue()) return;
        const std::string status = std::to_string(files_) + " files, " + formatBytes(bytes_) + ", " +
                                   formatRate(bytes_, clock_.seconds());
        console_.drawProgress(status, currentName_);
    }

    Console &console_;
    const ExcludeList &excludes_;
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

std::optional<UnpackPaths> resolveUnpackPaths(const UnpackRequest &request, Console &console) {
    const auto archive = fullPath(request.archive);
    if (!archive || !isRegularFile(*archive)) {
        console.error("no such archive: " + request.archive);
        return std::nullopt;
    }
    const auto destination = fullPath(request.destination);
    if (!destination || (exists(*destination) && !isFolder(*destination))) {
        console.error("the destination is not a folder: " + request.destination);
        return std::nullopt;
    }
    return UnpackPaths{*archive, *destination};
}

// The mode the archive's entries show, unless the user chose one; a chosen
// mode that would unpack the archive wrongly is refused before anything is
// written (nullopt, after the message). An archive the look cannot read goes
// to the library as asked, which then says what is wrong with it.
std::optional<std::int32_t> chooseMode(const UnpackRequest &request, velazip::ArchiveKind kind, Console &console) {
    using velazip::ArchiveKind;
    if (kind == ArchiveKind::Packed && request.mode == kPlainMode) {
        console.error(request.archive + " is a packed archive: unpack it with --packed (or leave the mode out)");
        return std::nullopt;
    }
    if (kind == ArchiveKind::Plain && request.mode == kPackedMode) {
        console.error(request.archive + " is a plain archive: unpack it with --plain (or leave the mode out)");
        return std::nullopt;
    }
    if (request.mode) return *request.mode;
    return kind == ArchiveKind::Packed ? kPackedMode : kPlainMode;
}

// `complete` is false when some entries could not be unpacked: the summary
// then says so rather than reading as a success.
void printUnpackSummary(const UnpackProgress &progress, const UnpackPaths &paths, bool complete, Console &console) {
    std::string text = "unpacked " + std::to_string(progress.files()) + (progress.files() == 1 ? " file" : " files");
    if (progress.folders() > 0)
        text += " and " + std::to_string(progress.folders()) + (progress.folders() == 1 ? " folder" : " folders");
    if (progress.excluded() > 0) text += " (" + std::to_string(progress.excluded()) + " excluded)";
    text += ", " + formatBytes(progress.bytes()) + " in " + formatDuration(progress.seconds()) + " into " +
            paths.destination;
    if (!complete) text += "; some entries could not be unpacked (see above)";
    console.summary(text);
}

}  // namespace

int runUnpack(const UnpackRequest &request, Console &console) {
    const auto paths = resolveUnpackPaths(request, console);
    if (!paths) return kExitUsage;
    const velazip::ArchiveKind kind = velazip::DetectArchiveKind(pathToUtf16(paths->archive));
    const auto mode = chooseMode(request, kind, console);
    if (!mode) return kExitUsage;

    const ExcludeList excludes(request.excludes);
    UnpackProgress progress(console, excludes);
    if (kind == velazip::ArchiveKind::Empty) {
        // The library refuses an archive without entries. Unpacking nothing
        // succeeds: the destination only has to be there.
        std::error_code error;
        std::filesystem::create_directories(paths->destination, error);
        if (error) {
            console.error("cannot create " + paths->destination + ": " + error.message());
            return kExitFailure;
        }
        printUnpackSummary(progress, *paths, true, console);
        return kExitSuccess;
    }

    const std::size_t errorsBefore = console.errorCount();
    const int32_t result = velazipDecompressFile(pathToUtf16(paths->archive).c_str(),
                                                 pathToUtf16(paths->destination).c_str(), *mode,
                                                 &UnpackProgress::report, &progress);
    console.clearProgress();

    if (InterruptHandling::requested()) {
        // A file cut short holds only part of its entry; leave no such file behind.
        std::error_code ignored;
        if (!progress.incompleteFile().empty()) std::filesystem::remove(progress.incompleteFile(), ignored);
        console.notice("interrupted");
        return InterruptHandling::exitStatus();
    }
    if (result != 0) {
        if (console.errorCount() == errorsBefore) console.error("could not unpack " + paths->archive);
        if (progress.reachedAnEntry()) printUnpackSummary(progress, *paths, false, console);
        return kExitFailure;
    }
    printUnpackSummary(progress, *paths, true, console);
    return kExitSuccess;
}

}  // namespace velazip_cli
