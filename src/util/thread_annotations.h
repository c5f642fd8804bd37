// Lock annotations that clang's -Wthread-safety checks at compile time (which
// member a mutex guards, which function must hold it), and the mutex and lock
// types that carry them. Other compilers see plain std::mutex code.
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define VELAZIP_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VELAZIP_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) VELAZIP_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY VELAZIP_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) VELAZIP_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) VELAZIP_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) VELAZIP_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) VELAZIP_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VELAZIP_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

namespace velazip {

class CAPABILITY("mutex") Mutex {
 public:
  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds a Mutex for its scope; Unlock and Lock let a stretch in between run
// without it. Waiting on a condition gives the mutex up while it waits and
// holds it again on return, so the analysis sees it held throughout.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() RELEASE() = default;
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() RELEASE() { lock_.unlock(); }
  void Lock() ACQUIRE() { lock_.lock(); }
  // One wait: the caller tests its condition around it, in a loop.
  void Wait(std::condition_variable& condition) { condition.wait(lock_); }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace velazip
