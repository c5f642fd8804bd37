// The progress callback of `velazip unpack`: which entries to unpack, what
// each pass of the library over the archive did, and the live progress line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive_paths.h"
#include "console.h"
#include "exclude.h"
#include "velazip/velazip.h"

namespace velazip_cli {

// The entries the user asked for: not matching --exclude, matching one of
// the --only patterns when there are any (each pattern read as --exclude
// reads its own), and with --keep not where a file already is.
class EntrySelection {
 public:
  EntrySelection(const std::vector<std::string>& excludes, const std::vector<std::string>& only,
                 ExcludeList::EntryNames entryNames, bool keep);

  enum class Verdict { Unpack, Excluded, NotSelected, Kept };
  // name: the entry's name as the library reports it; path: where it goes.
  Verdict Judge(const std::string& name, const std::string& path, bool isFolder);
  // The --only patterns that no entry judged so far matched.
  std::vector<std::string> UnmatchedOnlyPatterns() const;

 private:
  ExcludeList excludes_;
  std::vector<std::string> onlyPatterns_;
  std::vector<ExcludeList> only_;  // one per pattern, to tell which ones matched
  std::vector<bool> matched_;
  bool keep_;
};

// Follows the library's reports over one or more passes of velazipDecompressFile
// on the same archive. A file entry gets phase 1, phase 2 per block and
// phase 3; a folder entry only phase 3 with isDirectory set; an entry the
// library refuses before its work gets none. Stop ends the pass with
// failure; skip leaves out the entry.
//
// The library ends a pass at the first entry that fails. The next pass skips
// every entry the ones before handled, and the failed one: entries are told
// apart by their place in central directory order, which the reports count
// (each entry the library reaches reports once before its work), and an
// entry failed when the library logged an error between its phase 1 and its
// end.
class UnpackProgress {
 public:
  // expectedBytes: what the archive's entries hold in all, for the share done.
  // watchLinks: note the symbolic links made (an archive with link entries).
  UnpackProgress(Console& console, EntrySelection& selection, std::optional<std::uint64_t> expectedBytes,
                 bool watchLinks)
      : console_(console), selection_(selection), expectedBytes_(expectedBytes), watchLinks_(watchLinks) {}

  static int32_t Report(ProgressInfo* info);

  // Before each pass: entries before resumeAt are skipped.
  void BeginPass(std::uint64_t resumeAt);
  // After a pass that failed: the place of the entry it failed at, when the
  // library had reported that entry; none when it failed after the last
  // entry reported, before reaching the next (which it refused, or which
  // the central directory does not lead to), or at the end.
  std::optional<std::uint64_t> FailedEntry() const;
  // The entries the last pass reported.
  std::uint64_t reached() const { return reached_; }

  std::uint64_t files() const { return files_; }
  std::uint64_t folders() const { return folders_; }
  std::uint64_t excluded() const { return excluded_; }
  std::uint64_t notSelected() const { return notSelected_; }
  std::uint64_t kept() const { return kept_; }
  std::uint64_t bytes() const { return bytes_; }
  double Seconds() const { return clock_.Seconds(); }
  // The folders of the folder entries unpacked, in archive order.
  const std::vector<std::string>& madeFolders() const { return madeFolders_; }
  // Where the symbolic links of link entries were made, when watched.
  const std::vector<std::string>& madeLinks() const { return madeLinks_; }
  // The file whose writing was stopped part way, if any.
  const std::string& incompleteFile() const { return incompleteFile_; }

 private:
  int32_t OnFileStart(const ProgressInfo& info);
  int32_t OnBlock(const ProgressInfo& info);
  int32_t OnFileEnd();
  int32_t OnFolder(const ProgressInfo& info);
  // Counts the entry's first report; true when an earlier pass handled it.
  bool HandledBefore();
  // Counts what the selection said; Unpack when the entry goes on.
  EntrySelection::Verdict Select(const std::string& name, const std::string& path, bool isFolder);
  void Redraw();

  Console& console_;
  EntrySelection& selection_;
  const std::optional<std::uint64_t> expectedBytes_;
  const bool watchLinks_;
  Stopwatch clock_;
  std::uint64_t resumeAt_ = 0;
  std::uint64_t reached_ = 0;  // entries reported in this pass
  // The file entry being unpacked: started, with the errors logged before it.
  bool fileOpen_ = false;
  bool lastFileFailed_ = false;
  std::size_t errorsBeforeFile_ = 0;
  std::string currentName_;  // the entry last started, still shown after it ends
  std::string currentPath_;
  std::string incompleteFile_;
  std::vector<std::string> madeLinks_;
  std::vector<std::string> madeFolders_;
  std::uint64_t files_ = 0;
  std::uint64_t folders_ = 0;
  std::uint64_t excluded_ = 0;
  std::uint64_t notSelected_ = 0;
  std::uint64_t kept_ = 0;
  std::uint64_t bytes_ = 0;
};

}  // namespace velazip_cli
