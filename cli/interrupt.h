// Ctrl-C (SIGINT), SIGTERM, SIGHUP (the terminal closed) and SIGQUIT. The
// first signal sets a flag: the progress callbacks then answer "stop", and
// the command removes what it wrote and exits with 128 plus the signal's
// number. The library makes no report while it encodes one file, which can
// take long; so when the command has not ended a short grace period after
// the signal, or a second signal comes, the process ends at once, after the
// cleanup armed for it. A signal the process inherited as ignored (nohup)
// stays ignored, and SIGXFSZ is ignored, so that a file-size limit fails a
// write with EFBIG, as a full disk fails one with ENOSPC.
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
  // Runs `step` (the one that makes the command's work final, such as the
  // rename of the finished archive into place) unless a signal came first;
  // a second signal's cleanup waits for it. Whether it ran.
  static bool RunUnlessInterrupted(const std::function<void()>& step);
  // For the tests: the progress report about to be answered. The variable
  // VELAZIP_TEST_SIGNALS ("15@3,15@9": SIGTERM at the 3rd and the 9th report)
  // makes the command send itself signals at chosen moments of its work; at
  // a second signal, or one marked "15@3!", it then waits there to be ended,
  // as while the library encodes a long file.
  static void AtProgressReport();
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
