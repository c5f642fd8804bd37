#include "interrupt.h"

#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace velazip_cli {
namespace {

// Written by the handler, read by the main and the cleanup thread: lock-free
// atomics, which a handler may touch and other threads see.
std::atomic<int> g_receivedSignal{0};
std::atomic<int> g_secondSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
// Posted by a second signal (sem_post is async-signal-safe) and at shutdown.
sem_t g_wakeCleanup;

std::mutex g_cleanupMutex;
std::function<void()> g_cleanupAction;

constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_previous[std::size(kHandledSignals)]{};

std::atomic<bool> g_shuttingDown{false};

// How long the command may take, after the first signal, to stop the library
// at its next report and clean up by itself. The library makes no report
// while it encodes a file, which can take long: past this the cleanup
// thread cleans up and ends the process.
constexpr long kGraceMilliseconds = 400;

extern "C" void OnTerminationSignal(int signalNumber) {
  int none = 0;
  if (!g_receivedSignal.compare_exchange_strong(none, signalNumber)) g_secondSignal.store(signalNumber);
  sem_post(&g_wakeCleanup);
}

// Waits for the semaphore, until the deadline when one is given; false when
// the deadline passed first.
bool WaitForWake(const timespec* deadline) {
  for (;;) {
    const int waited =
        deadline == nullptr ? sem_wait(&g_wakeCleanup) : sem_clockwait(&g_wakeCleanup, CLOCK_MONOTONIC, deadline);
    if (waited == 0) return true;
    if (errno != EINTR) return false;
  }
}

timespec GraceDeadline() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  now.tv_nsec += kGraceMilliseconds * 1000000L;
  now.tv_sec += now.tv_nsec / 1000000000L;
  now.tv_nsec %= 1000000000L;
  return now;
}

// A signal the process was started with ignored (nohup, trap '' HUP) stays
// ignored: whoever started it asked for that.
void Install(int signalNumber, struct sigaction& previous) {
  ::sigaction(signalNumber, nullptr, &previous);
  if (previous.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = &OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  // Restarting keeps the library's reads and writes from failing with EINTR.
  action.sa_flags = SA_RESTART;
  ::sigaction(signalNumber, &action, &previous);
}

void WriteText(const char* text) {
  const ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

// Waits for a signal. After the first, the command has the grace period to
// end by itself; when it has not (or a second signal comes), this cleans up
// and ends the process. At shutdown it just returns.
void RunCleanupThread(bool freshLine) {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (const int signalNumber : kHandledSignals) sigaddset(&blocked, signalNumber);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  WaitForWake(nullptr);
  if (g_shuttingDown.load() && g_secondSignal == 0) return;
  if (g_secondSignal == 0) {
    const timespec deadline = GraceDeadline();
    // Woken in time by the shutdown: the command ended by itself.
    if (WaitForWake(&deadline) && g_shuttingDown.load() && g_secondSignal == 0) return;
  }
  {
    const std::lock_guard<std::mutex> lock(g_cleanupMutex);
    if (g_cleanupAction) g_cleanupAction();
  }
  WriteText(freshLine ? "\r\033[Kvelazip: interrupted\n" : "velazip: interrupted\n");
  ::_exit(128 + (g_secondSignal != 0 ? g_secondSignal.load() : g_receivedSignal.load()));
}

std::thread g_cleanupThread;

}  // namespace

InterruptHandling::InterruptHandling(bool progressLineShown) {
  sem_init(&g_wakeCleanup, 0, 0);
  g_cleanupThread = std::thread(RunCleanupThread, progressLineShown);
  for (std::size_t i = 0; i < std::size(kHandledSignals); ++i) Install(kHandledSignals[i], g_previous[i]);
  // A file-size limit (ulimit -f) is then a write failing with EFBIG, as a
  // full disk fails one, which the command reports and cleans up after,
  // rather than a signal that ends it without a word and leaves its files.
  std::signal(SIGXFSZ, SIG_IGN);
}

InterruptHandling::~InterruptHandling() {
  for (std::size_t i = 0; i < std::size(kHandledSignals); ++i) ::sigaction(kHandledSignals[i], &g_previous[i], nullptr);
  g_shuttingDown.store(true);
  sem_post(&g_wakeCleanup);
  g_cleanupThread.join();
  sem_destroy(&g_wakeCleanup);
}

bool InterruptHandling::Requested() { return g_receivedSignal != 0; }

int InterruptHandling::ExitStatus() { return 128 + g_receivedSignal.load(); }

bool InterruptHandling::RunUnlessInterrupted(const std::function<void()>& step) {
  const std::lock_guard<std::mutex> lock(g_cleanupMutex);
  if (Requested()) return false;
  step();
  return true;
}

namespace {

struct PlannedSignal {
  unsigned long report;
  int signalNumber;
  bool held;  // the report is then held as if the library worked on for long
};

// The signals VELAZIP_TEST_SIGNALS asks for, by the report they come at.
std::vector<PlannedSignal> PlannedSignals() {
  std::vector<PlannedSignal> planned;
  const char* text = std::getenv("VELAZIP_TEST_SIGNALS");
  while (text != nullptr && *text != '\0') {
    char* end = nullptr;
    const long signalNumber = std::strtol(text, &end, 10);
    if (*end != '@') break;
    const unsigned long report = std::strtoul(end + 1, &end, 10);
    const bool held = *end == '!';
    if (held) ++end;
    planned.push_back({report, static_cast<int>(signalNumber), held});
    if (*end != ',') break;
    text = end + 1;
  }
  return planned;
}

}  // namespace

void InterruptHandling::AtProgressReport() {
  static const std::vector<PlannedSignal> planned = PlannedSignals();
  static unsigned long reports = 0;
  if (planned.empty()) return;
  ++reports;
  for (const PlannedSignal& signal : planned) {
    if (signal.report != reports) continue;
    const bool second = Requested();
    std::raise(signal.signalNumber);
    while (second || signal.held) ::pause();
  }
}

EmergencyCleanup::EmergencyCleanup(std::function<void()> action) {
  const std::lock_guard<std::mutex> lock(g_cleanupMutex);
  outer_ = g_cleanupAction;
  g_cleanupAction = [action = std::move(action), outer = outer_] {
    action();
    if (outer) outer();
  };
}

EmergencyCleanup::~EmergencyCleanup() {
  const std::lock_guard<std::mutex> lock(g_cleanupMutex);
  g_cleanupAction = std::move(outer_);
}

}  // namespace velazip_cli
