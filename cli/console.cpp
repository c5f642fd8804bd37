#include "console.h"

#include "text.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

namespace velazip_cli {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr std::string_view kClearLine = "\r\033[K";

std::size_t terminalColumns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

void writeAll(std::FILE *stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

OutputPolicy OutputPolicy::choose(bool quiet, bool verbose, bool interactive) {
    OutputPolicy policy;
    policy.progress = interactive && !quiet;
    policy.summary = (interactive && !quiet) || verbose;
    policy.trace = verbose;
    return policy;
}

bool Console::progressDue() const {
    return policy_.progress && std::chrono::steady_clock::now() - lastDraw_ >= kRedrawInterval;
}

void Console::drawProgress(std::string_view status, std::string_view name) {
    if (!policy_.progress) return;
    // One column is kept free: writing the last column makes some terminals
    // wrap, and the next carriage return would then clear only the new line.
    const std::size_t columns = terminalColumns() - 1;
    std::string line(kClearLine);
    const std::string shownStatus = tailFittingWidth(status, columns);
    line += shownStatus;
    const std::size_t used = displayWidth(shownStatus);
    if (!name.empty() && used + 2 < columns) {
        line += "  ";
        line += tailFittingWidth(printable(name), columns - used - 2);
    }
    writeAll(stderr, line);
    lineShown_ = true;
    lastDraw_ = std::chrono::steady_clock::now();
}

void Console::clearProgress() {
    if (!lineShown_) return;
    writeAll(stderr, kClearLine);
    lineShown_ = false;
}

void Console::error(std::string_view text) {
    ++errors_;
    writeLine("velazip: error: ", text);
}

void Console::warning(std::string_view text) { writeLine("velazip: warning: ", text); }

void Console::trace(std::string_view text) {
    if (policy_.trace) writeLine("velazip: trace: ", text);
}

void Console::notice(std::string_view text) { writeLine("velazip: ", text); }

void Console::summary(std::string_view text) {
    if (!policy_.summary) return;
    clearProgress();
    writeAll(stdout, printable(text) + "\n");
}

void Console::writeLine(std::string_view prefix, std::string_view text) {
    clearProgress();
    std::string line(prefix);
    line += printable(text);
    line += '\n';
    writeAll(stderr, line);
}

std::string formatBytes(std::uint64_t bytes) {
    static constexpr const char *kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
    if (bytes < 1024) return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

std::string formatRate(std::uint64_t bytes, double seconds) {
    if (seconds <= 0.0) return "-";
    return formatBytes(static_cast<std::uint64_t>(static_cast<double>(bytes) / seconds)) + "/s";
}

std::string formatDuration(double seconds) {
    char text[32];
    if (seconds < 10.0) std::snprintf(text, sizeof text, "%.1f s", seconds);
    else if (seconds < 60.0) std::snprintf(text, sizeof text, "%.0f s", seconds);
    else {
        const auto whole = static_cast<unsigned long>(seconds);
        std::snprintf(text, sizeof text, "%lu min %02lu s", whole / 60, whole % 60);
    }
    return text;
}

}  // namespace velazip_cli
