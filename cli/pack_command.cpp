// velazip pack: checks and places the paths, runs velazipCompressFolder with a
// progress callback that applies --exclude and Ctrl-C, and reports the result.
#include "archive_paths.h"
#include "commands.h"
#include "exclude.h"
#include "interrupt.h"
#include "text.h"
#include "tree_scan.h"

#include <velazip/velazip.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace velazip_cli {
namespace {

constexpr int32_t kGoOn = 0;
constexpr int32_t kStop = 1;
constexpr int32_t kSkip = 2;

std::uint64_t sizeOf(const std::string &path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// Follows the library's reports for one pack. The library reports files only
// (never folders): phase 1 before a file, phase 2 per block, phase 3 after it.
// A file that gets phase 1 but no phase 3 could not be opened or encoded and
// is missing from the archive; the library does not always say so itself.
class PackProgress {
public:
    PackProgress(Console &console, std::string folder, const ScanRules &rules, bool packed,
                 std::optional<TreeTotals> expected)
        : console_(console), folder_(std::move(folder)), rules_(rules), packed_(packed), expected_(expected) {}

    static int32_t report(ProgressInfo *info) {
        auto *self = static_cast<PackProgress *>(info->context);
        switch (info->phase) {
        case 1: return self->onFileStart(*info);
        case 2: return self->onBlock(*info);
        case 3: self->onFileEnd(); return kGoOn;
        default: return kGoOn;
        }
    }

    // Settles the last file once the library has returned.
    void finish() { settleUnfinished(); }

    std::uint64_t files() const { return files_; }
    std::uint64_t excluded() const { return excluded_; }
    std::uint64_t leftOut() const { return leftOut_; }
    std::uint64_t inputBytes() const { return inputBytes_; }
    double seconds() const { return clock_.seconds(); }

private:
    struct CurrentFile {
        std::string relative;
        std::uint64_t size = 0;
        std::size_t errorsBefore = 0;
    };

    int32_t onFileStart(const ProgressInfo &info) {
        settleUnfinished();
        // Stop and skip both leave just this file out; the walk goes on, so
        // after Ctrl-C every remaining file is answered the same way.
        if (InterruptHandling::requested()) return kStop;
        const std::string path = utf16ToPath(info.path);
        const std::string relative = relativeToFolder(path);
        const auto &skipped = rules_.leaveOut;
        if (std::find(skipped.begin(), skipped.end(), path) != skipped.end()) return kSkip;
        if (rules_.excludes.excludes(relative, false)) {
            ++excluded_;
            return kSkip;
        }
        current_ = CurrentFile{relative, sizeOf(path), console_.errorCount()};
        shownName_ = relative;
        currentBytes_ = 0;
        redraw();
        return kGoOn;
    }

    int32_t onBlock(const ProgressInfo &info) {
        if (InterruptHandling::requested()) return kStop;
        // Plain mode counts source bytes; packed mode counts encoded bytes,
        // so there the file's size is counted when it is done.
        if (!packed_) currentBytes_ += info.byteCount;
        redraw();
        return kGoOn;
    }

    void onFileEnd() {
        if (!current_) return;
        ++files_;
        inputBytes_ += packed_ ? current_->size : currentBytes_;
        currentBytes_ = 0;
        current_.reset();
        redraw();
    }

    void settleUnfinished() {
        if (!current_) return;
        ++leftOut_;
        inputBytes_ += currentBytes_;
        if (console_.errorCount() == current_->errorsBefore && !InterruptHandling::requested())
            console_.warning("left out " + current_->relative + ": it could not be opened or read");
        current_.reset();
        currentBytes_ = 0;
    }

    std::string relativeToFolder(const std::string &path) const {
        const std::string prefix = folder_ + "/";
        if (path.compare(0, prefix.size(), prefix) == 0) return path.substr(prefix.size());
        return path;
    }

    // Share of the pre-walk's bytes done (of its files when it found no bytes).
    int percentDone(std::uint64_t bytesDone) const {
        const bool byBytes = expected_->bytes > 0;
        const double whole = byBytes ? static_cast<double>(expected_->bytes)
                                     : static_cast<double>(std::max<std::uint64_t>(expected_->files, 1));
        const double part = static_cast<double>(byBytes ? bytesDone : files_);
        return static_cast<int>(std::min(100.0, 100.0 * part / whole));
    }

    void redraw() {
        if (!console_.progressDue()) return;
        const std::uint64_t done = inputBytes_ + currentBytes_;
        std::string status;
        if (expected_) {
            char percent[16];
            std::snprintf(percent, sizeof percent, "[%3d%%] ", percentDone(done));
            status = percent + std::to_string(files_) + "/" + std::to_string(expected_->files) + " files, " +
                     formatBytes(done) + " of " + formatBytes(expected_->bytes);
        } else {
            status = std::to_string(files_) + " files, " + formatBytes(done);
        }
        status += ", " + formatRate(done, clock_.seconds());
        console_.drawProgress(status, shownName_);
    }

    Console &console_;
    const std::string folder_;
    const ScanRules &rules_;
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

std::optional<PackPaths> resolvePackPaths(const PackRequest &request, Console &console) {
    const auto folder = fullPath(request.folder);
    if (!folder || !isFolder(*folder)) {
        console.error("no such folder: " + request.folder);
        return std::nullopt;
    }
    if (*folder == "/") {
        console.error("will not pack the root folder /");
        return std::nullopt;
    }
    // Without ARCHIVE the archive takes the folder's whole name (v1.3 ->
    // v1.3.zip) in both modes; plain mode's library writes it elsewhere first.
    PackPaths paths{*folder, "", *folder + ".zip"};
    if (request.archive) {
        const auto archive = fullPath(*request.archive);
        if (!archive || archive->empty() || *archive == "/") {
            console.error("not a valid archive path: " + *request.archive);
            return std::nullopt;
        }
        paths.target = *archive;
    }
    paths.libraryArchive = request.mode == kPackedMode ? paths.target : plainArchivePath(*folder);
    if (isFolder(paths.target)) {
        console.error("the archive path names a folder: " + paths.target);
        return std::nullopt;
    }
    if (!isFolder(parentOf(paths.target))) {
        console.error("no such folder for the archive: " + parentOf(paths.target));
        return std::nullopt;
    }
    return paths;
}

// `complete` is false when some files could not be added: the summary then
// says so rather than reading as a success.
void printPackSummary(const PackProgress &progress, const PackPaths &paths, bool complete, Console &console) {
    std::string text = "packed " + std::to_string(progress.files()) + (progress.files() == 1 ? " file" : " files");
    std::string notes;
    if (progress.excluded() > 0) notes += std::to_string(progress.excluded()) + " excluded";
    if (progress.leftOut() > 0)
        notes += (notes.empty() ? "" : ", ") + std::to_string(progress.leftOut()) + " left out";
    if (!notes.empty()) text += " (" + notes + ")";
    std::error_code error;
    const auto archiveBytes = std::filesystem::file_size(paths.target, error);
    text += ", " + formatBytes(progress.inputBytes()) + " -> " + formatBytes(error ? 0 : archiveBytes);
    text += " in " + formatDuration(progress.seconds()) + " into " + paths.target;
    if (!complete) text += "; some files could not be added (see above)";
    console.summary(text);
}

}  // namespace

int runPack(const PackRequest &request, Console &console) {
    const auto paths = resolvePackPaths(request, console);
    if (!paths) return kExitUsage;
    const bool packed = request.mode == kPackedMode;

    // Plain mode always writes at its own path beside the folder. A file
    // already there that is not the archive asked for is the user's: refuse,
    // or with --force keep it aside for the time of the pack.
    const bool otherFileInTheWay = paths->libraryArchive != paths->target && exists(paths->libraryArchive);
    if (otherFileInTheWay && isFolder(paths->libraryArchive)) {
        // Such as the folder being packed itself (x.zip -> x.zip): not to be set aside.
        console.error("plain mode writes its archive first at " + paths->libraryArchive + ", which is a folder");
        return kExitUsage;
    }
    if (otherFileInTheWay && !request.force) {
        console.error("packing would replace " + paths->libraryArchive +
                      ", which you did not name; move it away or pass --force");
        return kExitUsage;
    }
    std::optional<ParkedFile> parked;
    if (otherFileInTheWay) {
        parked.emplace(paths->libraryArchive);
        if (!parked->parked()) {
            console.error("cannot move " + paths->libraryArchive + " out of the way: " + parked->error());
            return kExitFailure;
        }
    }
    // The library's temporary files (packed mode) go to a folder of our own,
    // so that nothing of them outlives even a second Ctrl-C.
    std::optional<PrivateTempFolder> tempFolder;
    if (packed) tempFolder.emplace();
    EmergencyCleanup cleanup([&] {
        std::error_code ignored;
        std::filesystem::remove(paths->libraryArchive, ignored);
        if (tempFolder) tempFolder->remove();
        if (parked) parked->restore();
    });

    ScanRules rules{!packed, ExcludeList(request.excludes), {paths->libraryArchive, paths->target}};
    std::optional<TreeTotals> expected;
    if (console.policy().progress) expected = scanFolder(paths->folder, rules);

    PackProgress progress(console, paths->folder, rules, packed, expected);
    const std::size_t errorsBefore = console.errorCount();
    const std::optional<FileStamp> before = stampOf(paths->libraryArchive);
    const int32_t result = velazipCompressFolder(pathToUtf16(paths->folder).c_str(),
                                                 pathToUtf16(paths->libraryArchive).c_str(), request.mode,
                                                 &PackProgress::report, &progress);
    progress.finish();
    console.clearProgress();
    // A failed pack may still have written an archive holding every file
    // that could be read; the file that was there before is not one.
    const std::optional<FileStamp> after = stampOf(paths->libraryArchive);
    const bool written = result == 0 || (after && after != before);

    if (InterruptHandling::requested()) {
        std::error_code ignored;
        if (written) std::filesystem::remove(paths->libraryArchive, ignored);
        console.notice("interrupted");
        return InterruptHandling::exitStatus();
    }
    if (!written) {
        if (console.errorCount() == errorsBefore)
            console.error("could not pack " + paths->folder + " into " + paths->libraryArchive);
        return kExitFailure;
    }
    if (paths->libraryArchive != paths->target) {
        std::string why;
        if (!moveFile(paths->libraryArchive, paths->target, why)) {
            console.error("cannot move " + paths->libraryArchive + " to " + paths->target + ": " + why);
            return kExitFailure;
        }
    }
    const bool complete = result == 0 && progress.leftOut() == 0;
    if (!complete && console.errorCount() == errorsBefore)
        console.error("not every file of " + paths->folder + " could be packed into " + paths->target);
    printPackSummary(progress, *paths, complete, console);
    return complete ? kExitSuccess : kExitFailure;
}

}  // namespace velazip_cli
