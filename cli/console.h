// Everything the command writes for a person goes through Console: the live
// progress line, library messages, warnings, errors and the closing summary.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velazip_cli {

// What the command shows besides errors and warnings, which always appear.
struct OutputPolicy {
  bool progress = false;  // live progress line on stderr
  bool summary = false;   // closing one-line summary on stdout
  bool items = false;     // each file's name as it is packed or unpacked, on stdout
  bool trace = false;     // the library's level-30 trace on stderr
  bool debug = false;     // the library's component names in its messages
  bool notes = false;     // what the command left out of its own accord, on stderr (all but --quiet)

  // Progress and summary only for a person at a terminal (stdout and stderr
  // both terminals) who did not ask for --quiet; --verbose adds the names of
  // the files and the summary whatever the output is; --debug adds the
  // library's trace and component names.
  static OutputPolicy Choose(bool quiet, bool verbose, bool debug, bool interactive);
};

class Console {
 public:
  explicit Console(OutputPolicy policy) : policy_(policy) {}
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  const OutputPolicy& policy() const { return policy_; }

  // True when the progress line is shown and its last draw is old enough
  // (at most ten redraws a second).
  bool ProgressDue() const;
  // Draws "status  name", the name shortened from the left to fit the width.
  void DrawProgress(std::string_view status, std::string_view name);
  void ClearProgress();

  void Error(std::string_view text);    // "velazip: ..." on stderr
  void Warning(std::string_view text);  // "velazip: warning: ..." on stderr
  void Trace(std::string_view text);    // "velazip: trace: ..." on stderr, with --debug
  void Notice(std::string_view text);   // "velazip: ..." on stderr, always
  void Note(std::string_view text);     // "velazip: ..." on stderr, unless --quiet
  void Summary(std::string_view text);  // the closing line on stdout
  void Item(std::string_view name);     // one file done, on stdout, with --verbose

  // Standard output carries the archive: the summary and the names of
  // --verbose go to stderr instead.
  void KeepStdoutForData() { stdoutIsData_ = true; }

  std::size_t ErrorCount() const { return errors_; }

 private:
  void WriteLine(std::string_view prefix, std::string_view text);
  void WriteOutputLine(std::string_view text);

  OutputPolicy policy_;
  bool stdoutIsData_ = false;
  bool lineShown_ = false;
  std::chrono::steady_clock::time_point lastDraw_{};
  std::size_t errors_ = 0;
};

// Seconds since construction, for rates and the summary.
class Stopwatch {
 public:
  double Seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// "512 B", "4.5 KiB", "12.3 MiB", "1.2 GiB"
std::string FormatBytes(std::uint64_t bytes);
// "12.3 MiB/s"; "-" when no time has passed
std::string FormatRate(std::uint64_t bytes, double seconds);
// "0.8 s", "12 s", "3 min 05 s"
std::string FormatDuration(double seconds);

}  // namespace velazip_cli
