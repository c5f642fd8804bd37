// Work run ahead of the caller's thread, in both directions.
//
// Packing. The caller's thread walks the folder and only lists what it finds
// (files, folders with entries of their own, the walk's log lines) in archive
// order; it then goes through that plan writing each item in turn: it emits
// the lines, asks the host about each file (phase 1), writes every entry and
// makes every report. Meanwhile the workers of a WorkAheadPool prepare the
// files the writer has not reached yet, each file cut into pieces of a fixed
// size so that one large file also keeps every core busy; the sizes never
// depend on the number of workers, so neither do the bytes written. The plain
// writer has them deflate 1 MiB parts (256 KiB for a file larger than it
// deflates ahead) into memory, each part with the 32 KiB before it as its
// dictionary, so that the joined parts are one stream. The packed writer has
// them LZMA2-encode files of at most 16 MiB into a temporary file each, and
// larger files in 16 MiB segments into memory, each segment with the 16 MiB
// before it as its preset dictionary; the writer joins the segments, in
// order, into one stream in the file's temporary file.
// A file within the run-ahead window has all its pieces started when the
// window reaches it: another file is started only while the files started
// and not yet written hold less than 64 MiB (plain: files of at most 16 MiB)
// or 256 MiB (packed) of source and are fewer than 4096, and the next file
// the writer takes has always been started or left to the writer
// (RunAheadWindow). A larger file waits for the host's phase 1 answer; the
// writer then keeps more of its pieces in flight than there are workers
// (plain: four a worker). The packed pool has no more workers than the
// memory budget holds encoders (each some 200 MiB). Whatever way a file's
// add ends, the writer sets its jobs' cancel flag, so that a job still
// running for a refused file stops at its next read, then drops the jobs'
// tickets, which wait for the jobs, and only then removes the packed
// temporary file.
//
// Unpacking. A prefetch (PackedPrefetch, PlainPrefetch, both on
// EntryPrefetch) lists the archive's file entries through a second reading of
// its central directory. Its workers read the stored bytes of small entries,
// in batches, through an archive handle of their own, and decode them (LZMA2
// for packed entries of at most 4 MiB stored, inflate with libdeflate and the
// CRC-32 for plain ones of at most 16 MiB) into buffers whose memory a
// MemoryBudget grants; an entry whose buffer does not fit, or that a worker
// could not read or found flawed, is read by the caller's thread in its turn,
// so that every failure is met exactly as without prefetching. Another batch
// is submitted only while those submitted and not yet taken hold less than
// 64 MiB of stored bytes and are fewer than 16. A larger entry is decoded on
// a thread of its own into a queue of a few MiB that the caller's thread
// empties into the file (the next large packed entry may start so while the
// one before is written). The caller's thread takes the entries in archive
// order, reports their blocks, writes the files and logs; entries it passes
// by are dropped, and a stop cancels what runs ahead.
//
// So workers never report, never log and never touch a handle or a buffer of
// the caller's: they are given what they work on when they are submitted
// (paths, sizes, a cancel flag, the budget) and hand back a result, and the
// caller's thread does everything the host can see, in the order of a
// sequential run. The results are the same at any number of workers, none
// included: a job that no worker has started when the caller needs it runs
// on the caller's thread.
//
// The pool: jobs start in the order they were submitted. Each submission
// gives a ticket, which collects the job's result, or, dropped without being
// collected, discards the job: one that has not started never runs, one that
// runs is waited for, so that whatever it writes may be cleaned up after.
// Tickets must not outlive their pool. The destructor drops the jobs that
// have not started and joins the workers: no thread outlives the pool.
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
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace velazip {

namespace work_ahead_detail {
inline std::atomic<unsigned> workerCountOverride{0};
}  // namespace work_ahead_detail

// The workers a call uses: what a test fixed with OverrideWorkerCount, else
// the environment variable VELAZIP_THREADS (a whole number from 1), else one
// per processor this process may use. Read when called, so each library call
// takes the setting as it stands when it begins. The results are the same at
// any count.
unsigned DefaultWorkerCount();
// For tests: every pool made from now on gets this many workers; 0 restores
// the default.
inline void OverrideWorkerCount(unsigned workers) {
  work_ahead_detail::workerCountOverride.store(workers, std::memory_order_relaxed);
}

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
      std::lock_guard lock(mutex_);
      stopping_ = true;
      queue_.clear();
    }
    queued_.notify_all();
    for (auto& worker : workers_) worker.join();
  }
  WorkAheadPool(const WorkAheadPool&) = delete;
  WorkAheadPool& operator=(const WorkAheadPool&) = delete;

  [[nodiscard]] Ticket Submit(Job job) {
    uint64_t id;
    {
      std::lock_guard lock(mutex_);
      id = nextId_++;
      jobs_[id].job = std::move(job);
      if (!workers_.empty()) queue_.push_back(id);
    }
    queued_.notify_one();
    return Ticket(this, id);
  }

 private:
  enum class State { Queued, Running, Done };
  // One job's record, in jobs_ under mutex_ from its submission until its
  // ticket collects or discards it. A worker moves job out under the lock
  // and runs it without; result and state are written under the lock.
  struct Entry {
    Job job;
    State state = State::Queued;
    Result result{};
  };

  Result Collect(uint64_t id) {
    std::unique_lock lock(mutex_);
    auto found = jobs_.find(id);
    if (found->second.state == State::Queued) {
      std::erase(queue_, id);
      Job job = std::move(found->second.job);
      jobs_.erase(found);
      lock.unlock();
      return job();
    }
    done_.wait(lock, [&] { return jobs_.at(id).state == State::Done; });
    Result result = std::move(jobs_.at(id).result);
    jobs_.erase(id);
    return result;
  }

  void Discard(uint64_t id) {
    std::unique_lock lock(mutex_);
    auto found = jobs_.find(id);
    if (found->second.state == State::Queued) {
      std::erase(queue_, id);
    } else {
      done_.wait(lock, [&] { return jobs_.at(id).state == State::Done; });
    }
    jobs_.erase(id);
  }

  void WorkerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      const uint64_t id = queue_.front();
      queue_.pop_front();
      Entry& entry = jobs_.at(id);
      entry.state = State::Running;
      Job job = std::move(entry.job);
      lock.unlock();
      Result result = job();
      lock.lock();
      // Map nodes stay put while other jobs come and go, and a running job's
      // record stays until it is Done: its ticket waits for that.
      Entry& finished = jobs_.at(id);
      finished.result = std::move(result);
      finished.state = State::Done;
      done_.notify_all();
    }
  }

  std::mutex mutex_;  // guards jobs_, queue_, nextId_ and stopping_
  // Workers wait for queued_ (a job was queued, or the pool stops), the
  // collecting threads for done_ (a job became Done): a finished job wakes
  // no idle worker, and a new job wakes no collector.
  std::condition_variable queued_;
  std::condition_variable done_;
  std::map<uint64_t, Entry> jobs_;    // under mutex_: every job whose ticket is held
  std::deque<uint64_t> queue_;        // under mutex_: jobs no worker has taken, in order
  uint64_t nextId_ = 1;               // under mutex_
  bool stopping_ = false;             // under mutex_
  std::vector<std::thread> workers_;  // the owner's thread only: made by the constructor, joined by the destructor
};

}  // namespace velazip
