// Runs jobs on worker threads ahead of a consumer that takes their results
// one by one, each by the ticket its submission returned. Jobs start in the
// order they were submitted.
//
// A job that no worker has started yet when its result is collected runs on
// the collecting thread instead, so a consumer never waits on a queue. The
// destructor drops the jobs that have not started and joins the workers: no
// thread outlives the pool, and a job never outlives what it refers to as
// long as that outlives the pool.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace velazip {

namespace work_ahead_detail {
inline std::atomic<unsigned> workerCountOverride{0};
}  // namespace work_ahead_detail

// Workers for this machine: one per core, at most eight, unless a test has
// fixed the count (the results must be the same at any count).
inline unsigned DefaultWorkerCount() {
  const unsigned fixed = work_ahead_detail::workerCountOverride.load(std::memory_order_relaxed);
  return fixed != 0 ? fixed : std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}
// For tests: every pool made from now on gets this many workers; 0 restores
// the machine's default.
inline void OverrideWorkerCount(unsigned workers) {
  work_ahead_detail::workerCountOverride.store(workers, std::memory_order_relaxed);
}

template <typename Result>
class WorkAheadPool {
 public:
  using Ticket = uint64_t;
  using Job = std::function<Result()>;

  // With no workers every job runs when it is collected.
  explicit WorkAheadPool(unsigned workers) {
    workers_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { WorkerLoop(); });
  }
  ~WorkAheadPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      queue_.clear();
    }
    changed_.notify_all();
    for (auto& worker : workers_) worker.join();
  }
  WorkAheadPool(const WorkAheadPool&) = delete;
  WorkAheadPool& operator=(const WorkAheadPool&) = delete;

  Ticket Submit(Job job) {
    Ticket ticket;
    {
      std::lock_guard lock(mutex_);
      ticket = nextTicket_++;
      jobs_[ticket].job = std::move(job);
      if (!workers_.empty()) queue_.push_back(ticket);
    }
    changed_.notify_one();
    return ticket;
  }

  // Blocks until the job is done and returns its result; a default Result
  // for a ticket that is not (or no longer) known.
  Result Collect(Ticket ticket) {
    std::unique_lock lock(mutex_);
    auto found = jobs_.find(ticket);
    if (found == jobs_.end()) return {};
    if (found->second.state == State::Queued) {
      std::erase(queue_, ticket);
      Job job = std::move(found->second.job);
      jobs_.erase(found);
      lock.unlock();
      return job();
    }
    changed_.wait(lock, [&] { return jobs_.at(ticket).state == State::Done; });
    Result result = std::move(jobs_.at(ticket).result);
    jobs_.erase(ticket);
    return result;
  }

  // Forgets a job: one that has not started never runs; one that runs is
  // waited for, so that whatever it writes may be cleaned up afterwards.
  void Discard(Ticket ticket) {
    std::unique_lock lock(mutex_);
    auto found = jobs_.find(ticket);
    if (found == jobs_.end()) return;
    if (found->second.state == State::Queued) {
      std::erase(queue_, ticket);
    } else {
      changed_.wait(lock, [&] { return jobs_.at(ticket).state == State::Done; });
    }
    jobs_.erase(ticket);
  }

 private:
  enum class State { Queued, Running, Done };
  struct Entry {
    Job job;
    State state = State::Queued;
    Result result{};
  };

  void WorkerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      const Ticket ticket = queue_.front();
      queue_.pop_front();
      Entry& entry = jobs_.at(ticket);
      entry.state = State::Running;
      Job job = std::move(entry.job);
      lock.unlock();
      Result result = job();
      lock.lock();
      // Map nodes stay put while other jobs come and go.
      Entry& finished = jobs_.at(ticket);
      finished.result = std::move(result);
      finished.state = State::Done;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<Ticket, Entry> jobs_;
  std::deque<Ticket> queue_;
  Ticket nextTicket_ = 1;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace velazip
