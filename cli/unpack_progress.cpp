/*
 * Answers the library's reports during unpacking with continue, skip or stop, and counts what came
 * of the entries. Report hands each phase to its handler; the first report of an entry advances
 * its place, skips it if an earlier pass dealt with it, and otherwise asks the selection.
 * BeginPass must run before each pass: it resets the place and the open-file state, while totals
 * and the lists of made folders and links carry on. After a failed pass, FailedEntry reads that
 * state to tell where to resume.
 */
#include "unpack_progress.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "archive_paths.h"
#include "interrupt.h"
#include "text.h"

namespace velazip_cli {

EntrySelection::EntrySelection(const std::vector<std::string>& excludes, const std::vector<std::string>& only,
                               ExcludeList::EntryNames entryNames, bool keep)
    : excludes_(excludes, entryNames), onlyPatterns_(only), matched_(only.size(), false), keep_(keep) {
  // Index i means the same pattern in only_, onlyPatterns_ and matched_.
  for (const std::string& pattern : only) only_.emplace_back(std::vector<std::string>{pattern}, entryNames);
}

EntrySelection::Verdict EntrySelection::Judge(const std::string& name, const std::string& path, bool isFolder) {
  // Exclusion is judged first, so an --only pattern whose sole matches are excluded still counts
  // as unmatched.
  if (excludes_.ExcludesEntry(name, isFolder, NameSeparators::Slash)) return Verdict::Excluded;
  if (!only_.empty()) {
    bool selected = false;
    // The loop does not stop at the first match: an entry that fits two patterns must mark both.
    for (std::size_t i = 0; i < only_.size(); ++i) {
      // "Excludes" reads here as "matches": the same rules, the other use.
      if (only_[i].ExcludesEntry(name, isFolder, NameSeparators::Slash)) {
        matched_[i] = true;
        selected = true;
      }
    }
    if (!selected) return Verdict::NotSelected;
  }
  // A folder that already exists is still unpacked, so --keep spares files alone.
  if (keep_ && !isFolder && Exists(path)) return Verdict::Kept;
  return Verdict::Unpack;
}

std::vector<std::string> EntrySelection::UnmatchedOnlyPatterns() const {
  std::vector<std::string> unmatched;
  for (std::size_t i = 0; i < onlyPatterns_.size(); ++i) {
    if (!matched_[i]) unmatched.push_back(onlyPatterns_[i]);
  }
  return unmatched;
}

int32_t UnpackProgress::Report(ProgressInfo* info) {
  InterruptHandling::AtProgressReport();
  auto* self = static_cast<UnpackProgress*>(info->context);
  switch (info->phase) {
    case VELAZIP_PHASE_START: return self->OnFileStart(*info);
    case VELAZIP_PHASE_BLOCK: return self->OnBlock(*info);
    case VELAZIP_PHASE_FINISH: return info->isDirectory ? self->OnFolder(*info) : self->OnFileEnd();
    default: return VELAZIP_ANSWER_CONTINUE;
  }
}

void UnpackProgress::BeginPass(std::uint64_t resumeAt) {
  resumeAt_ = resumeAt;
  reached_ = 0;
  fileOpen_ = false;
  lastFileFailed_ = false;
}

std::optional<std::uint64_t> UnpackProgress::FailedEntry() const {
  // A pass that got no further than the entries it had to skip has no new failure to name.
  if (reached_ == 0 || reached_ <= resumeAt_) return std::nullopt;
  // An open file means the pass ended before the entry's finish report; otherwise the finish came
  // with errors logged. With reached_ at 5 the failed place is 4, counted from 0, and RunPasses
  // resumes at 5.
  if (fileOpen_ || lastFileFailed_) return reached_ - 1;
  return std::nullopt;
}

bool UnpackProgress::HandledBefore() {
  ++reached_;
  lastFileFailed_ = false;
  // With resumeAt_ at 5, the first five reports give 1 to 5 and are skipped; the sixth goes on.
  return reached_ <= resumeAt_;
}

EntrySelection::Verdict UnpackProgress::Select(const std::string& name, const std::string& path, bool isFolder) {
  const EntrySelection::Verdict verdict = selection_.Judge(name, path, isFolder);
  switch (verdict) {
    case EntrySelection::Verdict::Excluded: ++excluded_; break;
    case EntrySelection::Verdict::NotSelected: ++notSelected_; break;
    case EntrySelection::Verdict::Kept: ++kept_; break;
    case EntrySelection::Verdict::Unpack: break;
  }
  return verdict;
}

int32_t UnpackProgress::OnFileStart(const ProgressInfo& info) {
  if (InterruptHandling::Requested()) return VELAZIP_ANSWER_STOP;
  // Comes before Select, so an entry excluded or kept in one pass is not counted again in the
  // next.
  if (HandledBefore()) return VELAZIP_ANSWER_SKIP;
  // The library has told the separators of the name apart by the host
  // that made it: a backslash left in it is a character of the name.
  std::string name = EntryNameAsPath(Utf16ToPath(info.name), NameSeparators::Slash);
  std::string path = Utf16ToPath(info.path);
  if (Select(name, path, false) != EntrySelection::Verdict::Unpack) return VELAZIP_ANSWER_SKIP;
  currentName_ = std::move(name);
  currentPath_ = std::move(path);
  // Set only once the entry goes on: a skipped one must not look like a failure to FailedEntry.
  fileOpen_ = true;
  errorsBeforeFile_ = console_.ErrorCount();
  Redraw();
  return VELAZIP_ANSWER_CONTINUE;
}

int32_t UnpackProgress::OnBlock(const ProgressInfo& info) {
  if (InterruptHandling::Requested()) {
    // Keeps OnFileEnd from counting this file as unpacked should its finish still be reported.
    incompleteFile_ = currentPath_;
    return VELAZIP_ANSWER_STOP;
  }
  // Blocks count as they arrive, so the bytes of a file that fails later stay in the total.
  bytes_ += info.byteCount;
  Redraw();
  return VELAZIP_ANSWER_CONTINUE;
}

int32_t UnpackProgress::OnFileEnd() {
  fileOpen_ = false;
  // The library names what went wrong with the entry before its end.
  lastFileFailed_ = console_.ErrorCount() > errorsBeforeFile_;
  if (incompleteFile_.empty() && !lastFileFailed_) {
    ++files_;
    console_.Item(currentName_);
    std::error_code error;
    if (watchLinks_ && std::filesystem::is_symlink(currentPath_, error)) madeLinks_.push_back(currentPath_);
  }
  Redraw();
  return VELAZIP_ANSWER_CONTINUE;
}

int32_t UnpackProgress::OnFolder(const ProgressInfo& info) {
  if (InterruptHandling::Requested()) return VELAZIP_ANSWER_STOP;
  if (HandledBefore()) return VELAZIP_ANSWER_SKIP;
  const std::string name = EntryNameAsPath(Utf16ToPath(info.name), NameSeparators::Slash);
  std::string path = Utf16ToPath(info.path);
  if (Select(name, path, true) != EntrySelection::Verdict::Unpack) return VELAZIP_ANSWER_SKIP;
  ++folders_;
  // Append only: between passes RunPasses hands over this list, and its reader remembers how far
  // it got by index.
  madeFolders_.push_back(std::move(path));
  return VELAZIP_ANSWER_CONTINUE;
}

void UnpackProgress::Redraw() {
  if (!console_.ProgressDue()) return;
  std::string status;
  // An expected size of zero shows no percentage, which avoids dividing by zero. 50 of 200 bytes
  // gives "[ 25%] ", and the share is capped at 100 when more bytes arrive than expected.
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

}  // namespace velazip_cli
