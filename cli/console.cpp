/*
 * Writes messages to stderr and results to stdout, and keeps them from colliding with a progress
 * line that is redrawn in place on stderr. Each message passes the policy test of its kind, then
 * goes through one of two line writers, which erase the progress line before they print. The
 * drawing code records that a line is shown and when, so that erasing does nothing if none is and
 * callers can pace redraws by asking first. The free functions at the end turn counts and times
 * into short text.
 */
#include "console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "text.h"

namespace velazip_cli {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr std::string_view kClearLine = "\r\033[K";

std::size_t TerminalColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// Flushing each time keeps the two streams in order where they share a terminal: the erase on
// stderr takes effect before a line on stdout appears.
void WriteAll(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

OutputPolicy OutputPolicy::Choose(bool quiet, bool verbose, bool debug, bool interactive) {
  OutputPolicy policy;
  policy.progress = interactive && !quiet;
  // Verbose or debug brings the summary back even with quiet or without a terminal; progress has
  // no such override.
  policy.summary = (interactive && !quiet) || verbose || debug;
  policy.items = verbose;
  policy.trace = debug;
  policy.debug = debug;
  policy.notes = !quiet;
  return policy;
}

bool Console::ProgressDue() const {
  return policy_.progress && std::chrono::steady_clock::now() - lastDraw_ >= kRedrawInterval;
}

void Console::DrawProgress(std::string_view status, std::string_view name) {
  if (!policy_.progress) return;
  // One column is kept free: writing the last column makes some terminals
  // wrap, and the next carriage return would then clear only the new line.
  const std::size_t columns = TerminalColumns() - 1;
  std::string line(kClearLine);
  const std::string shownStatus = TailFittingWidth(status, columns);
  line += shownStatus;
  const std::size_t used = DisplayWidth(shownStatus);
  // The name needs two blanks and at least one column. With 80 columns, 79 are usable: a status 20
  // wide leaves 57 for the name, one 77 wide leaves it out.
  if (!name.empty() && used + 2 < columns) {
    line += "  ";
    line += TailFittingWidth(Printable(name), columns - used - 2);
  }
  WriteAll(stderr, line);
  lineShown_ = true;
  lastDraw_ = std::chrono::steady_clock::now();
}

void Console::ClearProgress() {
  if (!lineShown_) return;
  WriteAll(stderr, kClearLine);
  lineShown_ = false;
}

void Console::Error(std::string_view text) {
  // Counted here, so ErrorCount covers errors only, not warnings or notices.
  ++errors_;
  WriteLine("velazip: ", text);
}

void Console::Warning(std::string_view text) { WriteLine("velazip: warning: ", text); }

void Console::Trace(std::string_view text) {
  if (policy_.trace) WriteLine("velazip: trace: ", text);
}

void Console::Notice(std::string_view text) { WriteLine("velazip: ", text); }

void Console::Note(std::string_view text) {
  if (policy_.notes) WriteLine("velazip: ", text);
}

void Console::Summary(std::string_view text) {
  if (policy_.summary) WriteOutputLine(text);
}

void Console::Item(std::string_view name) {
  if (policy_.items) WriteOutputLine(name);
}

void Console::WriteOutputLine(std::string_view text) {
  ClearProgress();
  WriteAll(stdoutIsData_ ? stderr : stdout, Printable(text) + "\n");
}

void Console::WriteLine(std::string_view prefix, std::string_view text) {
  ClearProgress();
  std::string line(prefix);
  line += Printable(text);
  line += '\n';
  WriteAll(stderr, line);
}

std::string FormatBytes(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // Stops at the last unit, so the index stays inside kUnits. 5242880 bytes start as 5120.0 KiB
  // and become 5.0 MiB after one pass.
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string FormatRate(std::uint64_t bytes, double seconds) {
  // Also keeps the division below from a zero divisor.
  if (seconds <= 0.0) return "-";
  return FormatBytes(static_cast<std::uint64_t>(static_cast<double>(bytes) / seconds)) + "/s";
}

std::string FormatDuration(double seconds) {
  char text[32];
  if (seconds < 10.0) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  } else if (seconds < 60.0) {
    std::snprintf(text, sizeof text, "%.0f s", seconds);
  } else {
    // The fraction is dropped, not rounded: 185.9 gives 185, shown as "3 min 05 s".
    const auto whole = static_cast<unsigned long>(seconds);
    std::snprintf(text, sizeof text, "%lu min %02lu s", whole / 60, whole % 60);
  }
  return text;
}

}  // namespace velazip_cli
