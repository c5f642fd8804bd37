// Ctrl-C (SIGINT) and SIGTERM. The first signal only sets a flag: the progress
// callbacks then answer "stop" and the command winds down cleanly. A second
// signal ends the process at once, after the cleanup armed for that case.
#pragma once

#include <string>

namespace velazip_cli {

class InterruptHandling {
public:
    // Installs the handlers; `progressLineShown` makes the emergency message
    // start on a fresh line.
    explicit InterruptHandling(bool progressLineShown);
    ~InterruptHandling();
    InterruptHandling(const InterruptHandling &) = delete;
    InterruptHandling &operator=(const InterruptHandling &) = delete;

    static bool requested();
    // The exit status for the signal received: 128 plus its number (130 for Ctrl-C).
    static int exitStatus();
};

// What a second signal does before the process exits, for the duration of one
// library call: remove `partialFile` and then rename `setAsideFile` back to
// `setAsideHome` (either may be empty). Only async-signal-safe calls run then.
class EmergencyCleanup {
public:
    EmergencyCleanup(const std::string &partialFile, const std::string &setAsideFile,
                     const std::string &setAsideHome);
    ~EmergencyCleanup();
    EmergencyCleanup(const EmergencyCleanup &) = delete;
    EmergencyCleanup &operator=(const EmergencyCleanup &) = delete;
};

}  // namespace velazip_cli
