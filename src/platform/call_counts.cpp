/*
 * Adds one to a process-wide counter, then hands the arguments on unchanged to the system call and
 * returns its result. The three counters are separate atomics shared by all threads and only ever
 * grow, so the cost of one operation is the difference between a reading before it and one after.
 */
#include "platform/call_counts.h"

#include <fcntl.h>
#include <sys/file.h>

#include <atomic>

#include "platform/counted_calls.h"

namespace velazip::platform {
namespace {

// Relaxed: the counts order nothing; a test reads them after the calls it
// counts have returned on its own thread.
std::atomic<uint64_t> g_examinations{0};
std::atomic<uint64_t> g_opens{0};
std::atomic<uint64_t> g_locks{0};

// Counting comes before the call, so failed calls count too and nothing runs after it that could
// disturb errno.
void Examined() { g_examinations.fetch_add(1, std::memory_order_relaxed); }
void Opened() { g_opens.fetch_add(1, std::memory_order_relaxed); }
void Locked() { g_locks.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

CallCounts CountedCalls() {
  // Three separate loads: while other threads are making calls, the counts may belong to slightly
  // different moments.
  return CallCounts{g_examinations.load(std::memory_order_relaxed), g_opens.load(std::memory_order_relaxed),
                    g_locks.load(std::memory_order_relaxed)};
}

namespace internal {

int Stat(const char* path, struct stat* st) {
  Examined();
  return ::stat(path, st);
}

int LinkStat(const char* path, struct stat* st) {
  Examined();
  return ::lstat(path, st);
}

int DescriptorStat(int fd, struct stat* st) {
  Examined();
  return ::fstat(fd, st);
}

int StatAt(int folderFd, const char* name, struct stat* st, int flags) {
  Examined();
  return ::fstatat(folderFd, name, st, flags);
}

int OpenPath(const char* path, int flags, mode_t mode) {
  Opened();
  return ::open(path, flags, mode);
}

int OpenAt(int folderFd, const char* name, int flags, mode_t mode) {
  Opened();
  return ::openat(folderFd, name, flags, mode);
}

DIR* OpenFolderListing(const char* path) {
  Opened();
  return ::opendir(path);
}

int MakeFolder(const char* path, mode_t mode) {
  Opened();
  return ::mkdir(path, mode);
}

int MakeFolderAt(int folderFd, const char* name, mode_t mode) {
  Opened();
  return ::mkdirat(folderFd, name, mode);
}

int Lock(int fd, int operation) {
  Locked();
  return ::flock(fd, operation);
}

}  // namespace internal
}  // namespace velazip::platform
