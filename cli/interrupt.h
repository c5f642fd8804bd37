// Ctrl-C (SIGINT) and SIGTERM. The first signal only sets a flag: the progress
// callbacks then answer "stop" and the command winds down cleanly. The library
// makes no report while it encodes one file, which can take long; a second
// signal therefore ends the process at once, after the cleanup armed for it.
#pragma once

#include <functional>

namespace velazip_cli {

class InterruptHandling {
 public:
  // Installs the handlers and starts the thread that runs the cleanup of a
  // second signal; `progressLineShown` makes its message start on a fresh line.
  explicit InterruptHandling(bool progressLineShown);
  ~InterruptHandling();
  InterruptHandling(const InterruptHandling&) = delete;
  InterruptHandling& operator=(const InterruptHandling&) = delete;

  static bool Requested();
  // The exit status for the signal received: 128 plus its number (130 for Ctrl-C).
  static int ExitStatus();
};

// What a second signal does before the process exits, for the lifetime of
// this object (one library call and the steps after it). The action runs on
// the cleanup thread while the main thread may still be inside the library.
// Objects nest: an inner one's action runs first, then the outer ones'.
class EmergencyCleanup {
 public:
  explicit EmergencyCleanup(std::function<void()> action);
  ~EmergencyCleanup();
  EmergencyCleanup(const EmergencyCleanup&) = delete;
  EmergencyCleanup& operator=(const EmergencyCleanup&) = delete;

 private:
  std::function<void()> outer_;  // the action before this one, put back at the end
};

}  // namespace velazip_cli
