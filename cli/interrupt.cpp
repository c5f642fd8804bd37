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

volatile std::sig_atomic_t receivedSignal = 0;
volatile std::sig_atomic_t secondSignal = 0;
// Posted by a second signal (sem_post is async-signal-safe) and at shutdown.
sem_t wakeCleanup;

std::mutex cleanupMutex;
std::function<void()> cleanupAction;

struct sigaction previousInt {};
struct sigaction previousTerm {};

extern "C" void onTerminationSignal(int signalNumber) {
    if (receivedSignal == 0) {
        receivedSignal = signalNumber;
        return;
    }
    secondSignal = signalNumber;
    sem_post(&wakeCleanup);
}

void install(int signalNumber, struct sigaction &previous) {
    struct sigaction action {};
    action.sa_handler = &onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // Restarting keeps the library's reads and writes from failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(signalNumber, &action, &previous);
}

void writeText(const char *text) {
    const ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

// Waits for a second signal; then cleans up and ends the process. At shutdown
// (no second signal) it just returns.
void runCleanupThread(bool freshLine) {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    while (sem_wait(&wakeCleanup) != 0 && errno == EINTR) {
    }
    if (secondSignal == 0) return;
    {
        const std::lock_guard<std::mutex> lock(cleanupMutex);
        if (cleanupAction) cleanupAction();
    }
    writeText(freshLine ? "\r\033[Kvelazip: interrupted\n" : "velazip: interrupted\n");
    ::_exit(128 + static_cast<int>(secondSignal));
}

std::thread cleanupThread;

}  // namespace

InterruptHandling::InterruptHandling(bool progressLineShown) {
    sem_init(&wakeCleanup, 0, 0);
    cleanupThread = std::thread(runCleanupThread, progressLineShown);
    install(SIGINT, previousInt);
    install(SIGTERM, previousTerm);
}

InterruptHandling::~InterruptHandling() {
    ::sigaction(SIGINT, &previousInt, nullptr);
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    sem_post(&wakeCleanup);
    cleanupThread.join();
    sem_destroy(&wakeCleanup);
}

bool InterruptHandling::requested() { return receivedSignal != 0; }

int InterruptHandling::exitStatus() { return 128 + static_cast<int>(receivedSignal); }

EmergencyCleanup::EmergencyCleanup(std::function<void()> action) {
    const std::lock_guard<std::mutex> lock(cleanupMutex);
    cleanupAction = std::move(action);
}

EmergencyCleanup::~EmergencyCleanup() {
    const std::lock_guard<std::mutex> lock(cleanupMutex);
    cleanupAction = nullptr;
}

}  // namespace velazip_cli
