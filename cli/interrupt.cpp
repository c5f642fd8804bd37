#include "interrupt.h"

#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

namespace velazip_cli {
namespace {

volatile std::sig_atomic_t g_receivedSignal = 0;
volatile std::sig_atomic_t g_secondSignal = 0;
// Posted by a second signal (sem_post is async-signal-safe) and at shutdown.
sem_t g_wakeCleanup;

std::mutex g_cleanupMutex;
std::function<void()> g_cleanupAction;

struct sigaction g_previousInt {};
struct sigaction g_previousTerm {};

extern "C" void OnTerminationSignal(int signalNumber) {
  if (g_receivedSignal == 0) {
    g_receivedSignal = signalNumber;
    return;
  }
  g_secondSignal = signalNumber;
  sem_post(&g_wakeCleanup);
}

void Install(int signalNumber, struct sigaction& previous) {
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

// Waits for a second signal; then cleans up and ends the process. At shutdown
// (no second signal) it just returns.
void RunCleanupThread(bool freshLine) {
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  while (sem_wait(&g_wakeCleanup) != 0 && errno == EINTR) {
  }
  if (g_secondSignal == 0) return;
  {
    const std::lock_guard<std::mutex> lock(g_cleanupMutex);
    if (g_cleanupAction) g_cleanupAction();
  }
  WriteText(freshLine ? "\r\033[Kvelazip: interrupted\n" : "velazip: interrupted\n");
  ::_exit(128 + static_cast<int>(g_secondSignal));
}

std::thread g_cleanupThread;

}  // namespace

InterruptHandling::InterruptHandling(bool progressLineShown) {
  sem_init(&g_wakeCleanup, 0, 0);
  g_cleanupThread = std::thread(RunCleanupThread, progressLineShown);
  Install(SIGINT, g_previousInt);
  Install(SIGTERM, g_previousTerm);
}

InterruptHandling::~InterruptHandling() {
  ::sigaction(SIGINT, &g_previousInt, nullptr);
  ::sigaction(SIGTERM, &g_previousTerm, nullptr);
  sem_post(&g_wakeCleanup);
  g_cleanupThread.join();
  sem_destroy(&g_wakeCleanup);
}

bool InterruptHandling::Requested() { return g_receivedSignal != 0; }

int InterruptHandling::ExitStatus() { return 128 + static_cast<int>(g_receivedSignal); }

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
