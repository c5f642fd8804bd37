// A pool of worker threads that run jobs ahead of the thread that will want
// their results. Jobs start in the order they were submitted. Each
// submission gives a ticket, which collects the job's result, or, dropped
// without being collected, discards the job: one that has not started never
// runs, one that runs is waited for, so that whatever it writes may be
// cleaned up after. A job that no worker has started when it is collected
// runs on the collecting thread, so the results are the same at any number
// of workers, none included. Tickets must not outlive their pool. The
// destructor drops the jobs that have not started and joins the workers: no
// thread outlives the pool.
//
// Jobs are given what they work on when they are submitted (paths, sizes, a
// cancel flag, a memory budget) and hand back a result; they never report,
// never log and never touch a handle or a buffer of the submitter's, which
// does everything the host can see, in the order of a sequential run. A job
// that is no longer wanted is told to stop through its cancel flag before
// its ticket goes: dropping waits for a running job, and only a job told to
// stop ends at once.
//
// The layers and threads: docs/design.md
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "util/thread_annotations.h"

namespace velazip {

// A seam for tests: when set, it is called as dropping jobs begins to wait
// for one that runs, once every queued job among those dropped has left the
// queue; on the dropping thread, with the pool's lock held.
using DiscardWaitHook = void (*)();
inline std::atomic<DiscardWaitHook> discardWaitHook{nullptr};

template <typename Result>
class WorkAheadPool {
 public:
  using Job = std::function<Result()>;

  // A submitted job, held by whoever will want its result. Move-only; an
  // empty ticket (default made, moved from, collected or discarded) holds
  // nothing and collects a default Result.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept : pool_(std::exchange(other.pool_, nullptr)), id_(std::exchange(other.id_, 0)) {}
    Ticket& operator=(Ticket&& other) noexcept {
      if (this != &other) {
        Discard();
        pool_ = std::exchange(other.pool_, nullptr);
        id_ = std::exchange(other.id_, 0);
      }
      return *this;
    }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() { Discard(); }

    explicit operator bool() const { return pool_ != nullptr; }

    // Blocks until the job is done and gives its result; a job that no
    // worker has started runs here, on the collecting thread.
    Result Collect() {
      if (pool_ == nullptr) return {};
      return std::exchange(pool_, nullptr)->Collect(id_);
    }
    // Drops the job: if it has not started it never runs; if it runs, this
    // waits until it has ended.
    void Discard() {
      if (pool_ != nullptr) std::exchange(pool_, nullptr)->Discard(id_);
    }

   private:
    friend class WorkAheadPool;
    Ticket(WorkAheadPool* pool, uint64_t id) : pool_(pool), id_(id) {}

    WorkAheadPool* pool_ = nullptr;
    uint64_t id_ = 0;
  };

  // With no workers every job runs when it is collected.
  explicit WorkAheadPool(unsigned workers) {
    workers_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { WorkerLoop(); });
  }
  ~WorkAheadPool() {
    {
      MutexLock lock(mutex_);
      stopping_ = true;
      queue_.clear();
    }
    queued_.notify_all();
    for (auto& worker : workers_) worker.join();
  }
  WorkAheadPool(const WorkAheadPool&) = delete;
  WorkAheadPool& operator=(const WorkAheadPool&) = delete;

  [[nodiscard]] Ticket Submit(Job job) EXCLUDES(mutex_) {
    uint64_t id;
    {
      MutexLock lock(mutex_);
      id = nextId_++;
      jobs_[id].job = std::move(job);
      if (!workers_.empty()) queue_.push_back(id);
    }
    queued_.notify_one();
    return Ticket(this, id);
  }

  // Drops the jobs of every ticket given, all of this pool: those not
  // started leave the queue at once, before any running one is waited for,
  // so that no worker takes one of them up meanwhile.
  static void DiscardAll(std::span<Ticket> tickets) {
    WorkAheadPool* pool = nullptr;
    std::vector<uint64_t> ids;
    ids.reserve(tickets.size());
    for (Ticket& ticket : tickets) {
      if (ticket.pool_ == nullptr) continue;
      pool = std::exchange(ticket.pool_, nullptr);
      ids.push_back(ticket.id_);
    }
    if (pool != nullptr) pool->DiscardIds(ids);
  }

  // Takes every job no worker has started off the queue; each then runs only
  // if its ticket collects it, on the collecting thread. For the end of a
  // call, once every job has been told to stop: the workers start nothing
  // more while the running jobs are waited for.
  void DropQueued() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    queue_.clear();
  }

 private:
  enum class State { Queued, Running, Done };
  // One job's record, in jobs_ from its submission until its ticket collects
  // or discards it. A worker moves job out under the lock and runs it
  // without; result and state are written under the lock.
  struct Entry {
    Job job;
    State state = State::Queued;
    Result result{};
  };

  Result Collect(uint64_t id) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    auto found = jobs_.find(id);
    if (found->second.state == State::Queued) {
      std::erase(queue_, id);
      Job job = std::move(found->second.job);
      jobs_.erase(found);
      lock.Unlock();
      return job();
    }
    WaitUntilDone(lock, id);
    Result result = std::move(jobs_.at(id).result);
    jobs_.erase(id);
    return result;
  }

  void Discard(uint64_t id) EXCLUDES(mutex_) { DiscardIds(std::span<const uint64_t>(&id, 1)); }

  void DiscardIds(std::span<const uint64_t> ids) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    for (const uint64_t id : ids) {
      if (jobs_.at(id).state != State::Queued) continue;
      std::erase(queue_, id);
      jobs_.erase(id);
    }
    bool waited = false;
    for (const uint64_t id : ids) {
      if (!jobs_.contains(id)) continue;
      if (const DiscardWaitHook hook = discardWaitHook.load(std::memory_order_relaxed); hook != nullptr && !waited) {
        hook();
      }
      waited = true;
      WaitUntilDone(lock, id);
      jobs_.erase(id);
    }
  }

  void WaitUntilDone(MutexLock& lock, uint64_t id) REQUIRES(mutex_) {
    while (jobs_.at(id).state != State::Done) lock.Wait(done_);
  }

  void WorkerLoop() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    for (;;) {
      while (!stopping_ && queue_.empty()) lock.Wait(queued_);
      if (stopping_) return;
      const uint64_t id = queue_.front();
      queue_.pop_front();
      Entry& entry = jobs_.at(id);
      entry.state = State::Running;
      Job job = std::move(entry.job);
      lock.Unlock();
      Result result = job();
      lock.Lock();
      // Map nodes stay put while other jobs come and go, and a running job's
      // record stays until it is Done: its ticket waits for that.
      Entry& finished = jobs_.at(id);
      finished.result = std::move(result);
      finished.state = State::Done;
      done_.notify_all();
    }
  }

  Mutex mutex_;
  // Workers wait for queued_ (a job was queued, or the pool stops), the
  // collecting threads for done_ (a job became Done): a finished job wakes
  // no idle worker, and a new job wakes no collector.
  std::condition_variable queued_;
  std::condition_variable done_;
  std::map<uint64_t, Entry> jobs_ GUARDED_BY(mutex_);  // every job whose ticket is held
  std::deque<uint64_t> queue_ GUARDED_BY(mutex_);      // jobs no worker has taken, in order
  uint64_t nextId_ GUARDED_BY(mutex_) = 1;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::vector<std::thread> workers_;  // the owner's thread only: made by the constructor, joined by the destructor
};

}  // namespace velazip
