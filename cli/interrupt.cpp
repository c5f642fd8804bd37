#include "interrupt.h"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace velazip_cli {
namespace {

volatile std::sig_atomic_t receivedSignal = 0;
volatile std::sig_atomic_t freshLineFirst = 0;
volatile std::sig_atomic_t cleanupArmed = 0;
char partialPath[PATH_MAX];
char asidePath[PATH_MAX];
char asideHome[PATH_MAX];

struct sigaction previousInt {};
struct sigaction previousTerm {};

void copyPath(char (&slot)[PATH_MAX], const std::string &path) {
    slot[0] = '\0';
    if (path.size() < sizeof slot) std::memcpy(slot, path.c_str(), path.size() + 1);
}

void writeText(const char *text) {
    ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

extern "C" void onTerminationSignal(int signalNumber) {
    if (receivedSignal == 0) {
        receivedSignal = signalNumber;
        return;
    }
    // A second signal: the user does not want to wait for the current file.
    writeText(freshLineFirst ? "\r\033[Kvelazip: interrupted\n" : "velazip: interrupted\n");
    if (cleanupArmed) {
        if (partialPath[0] != '\0') ::unlink(partialPath);
        if (asidePath[0] != '\0') ::rename(asidePath, asideHome);
    }
    ::_exit(128 + signalNumber);
}

void install(int signalNumber, struct sigaction &previous) {
    struct sigaction action {};
    action.sa_handler = &onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // Restarting keeps the library's reads and writes from failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(signalNumber, &action, &previous);
}

}  // namespace

InterruptHandling::InterruptHandling(bool progressLineShown) {
    freshLineFirst = progressLineShown ? 1 : 0;
    install(SIGINT, previousInt);
    install(SIGTERM, previousTerm);
}

InterruptHandling::~InterruptHandling() {
    ::sigaction(SIGINT, &previousInt, nullptr);
    ::sigaction(SIGTERM, &previousTerm, nullptr);
}

bool InterruptHandling::requested() { return receivedSignal != 0; }

int InterruptHandling::exitStatus() { return 128 + static_cast<int>(receivedSignal); }

EmergencyCleanup::EmergencyCleanup(const std::string &partialFile, const std::string &setAsideFile,
                                   const std::string &setAsideHome) {
    copyPath(partialPath, partialFile);
    copyPath(asidePath, setAsideFile);
    copyPath(asideHome, setAsideHome);
    // The handler must see the paths complete before it sees the flag.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    cleanupArmed = 1;
}

EmergencyCleanup::~EmergencyCleanup() {
    cleanupArmed = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

}  // namespace velazip_cli
