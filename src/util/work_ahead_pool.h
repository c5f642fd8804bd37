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
// Small jobs (SubmitSmall: a tiny file's whole work, say) go to the workers
// in batches: the workers are woken once a run of them holds kMostInBatch
// jobs or kMostBytesInBatch bytes of work, when the collector catches up
// with one, or when the submitter hands them over, and a worker takes a whole run of consecutive small jobs at
// once, so that a wake-up and the queue's lock are paid once for many jobs;
// the worker and the collector of the batch's jobs then meet at the batch's
// own lock, never at the queue's.
// A job of a batch that the worker has not begun is still not started: its
// ticket's collector runs it, and dropping it, or DropQueued, keeps it from
// ever running; the worker goes on with the next job of its batch.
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
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "util/settings.h"
#include "util/thread_annotations.h"

namespace velazip {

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

  // With no workers every job runs when it is collected. Of the probes the
  // pool calls discardWait.
  explicit WorkAheadPool(unsigned workers, const CallProbes& probes = {})
      : discardWait_(probes.discardWait), probeContext_(probes.context) {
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

  // A job of its own: a worker is woken for it at once.
  [[nodiscard]] Ticket Submit(Job job) EXCLUDES(mutex_) { return Add(std::move(job), std::nullopt); }
  // A small job of about bytes of work, which may wait to be handed to a
  // worker in a batch with the small jobs submitted after it.
  [[nodiscard]] Ticket SubmitSmall(Job job, uint64_t bytes) EXCLUDES(mutex_) { return Add(std::move(job), bytes); }

  // Wakes the workers for the small jobs queued so far, however few: for
  // the submitter that will submit nothing more for a while.
  void HandOverSmallJobs() EXCLUDES(mutex_) {
    bool wake;
    {
      MutexLock lock(mutex_);
      wake = unannounced_ > 0;
      Announce();
    }
    if (wake) queued_.notify_one();
  }

  // The most jobs, and bytes of work, a worker takes up at once.
  static constexpr size_t kMostInBatch = 32;
  static constexpr uint64_t kMostBytesInBatch = uint64_t{1} << 20;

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
    Announce();
    // Jobs that a worker took up in a batch and has not begun stay with it
    // no longer: the worker passes them by.
    for (auto& [id, entry] : jobs_) {
      if (entry.batch == nullptr) continue;
      MutexLock batchLock(entry.batch->mutex);
      Slot& slot = entry.batch->slots[entry.slot];
      if (slot.state == SlotState::Waiting) slot.state = SlotState::Withheld;
    }
  }

 private:
  // A job taken up by a worker, in a batch: Waiting for it, Withheld from
  // it (the collector may still run it), Running, Done, or Gone (collected
  // or dropped: the worker passes it by).
  enum class SlotState { Waiting, Withheld, Running, Done, Gone };
  struct Slot {
    Job job;
    SlotState state = SlotState::Waiting;
    Result result{};
  };
  // The jobs one worker took up at once. Its own lock, so that the worker
  // and the collector of its jobs meet there and not at the pool's.
  struct Batch {
    explicit Batch(size_t size) : slots(size) {}
    Mutex mutex;
    std::condition_variable done;               // a slot became Done
    std::vector<Slot> slots GUARDED_BY(mutex);  // never resized
  };
  // One job's record, in jobs_ from its submission until its ticket collects
  // or discards it: queued with its job until a worker takes it up, then in
  // the worker's batch.
  struct Entry {
    Job job;
    std::optional<uint64_t> smallBytes;  // a small job's bytes of work
    std::shared_ptr<Batch> batch;        // once a worker has taken it up
    size_t slot = 0;
  };

  Ticket Add(Job job, std::optional<uint64_t> smallBytes) EXCLUDES(mutex_) {
    uint64_t id;
    bool wake = false;
    {
      MutexLock lock(mutex_);
      id = nextId_++;
      Entry& entry = jobs_[id];
      entry.job = std::move(job);
      entry.smallBytes = smallBytes;
      if (!workers_.empty()) {
        queue_.push_back(id);
        ++unannounced_;
        if (smallBytes) unannouncedBytes_ += *smallBytes;
        wake = !smallBytes || unannounced_ >= kMostInBatch || unannouncedBytes_ >= kMostBytesInBatch;
        if (wake) Announce();
      }
    }
    if (wake) queued_.notify_one();
    return Ticket(this, id);
  }

  // The jobs at the queue's tail that no worker was woken for are counted
  // as announced from now on.
  void Announce() REQUIRES(mutex_) {
    unannounced_ = 0;
    unannouncedBytes_ = 0;
  }

  // Takes the job off the queue, if it is there.
  void Unqueue(uint64_t id) REQUIRES(mutex_) {
    const auto found = std::find(queue_.begin(), queue_.end(), id);
    if (found == queue_.end()) return;
    // The unannounced jobs are the queue's tail.
    if (static_cast<size_t>(queue_.end() - found) <= unannounced_) --unannounced_;
    queue_.erase(found);
  }

  // The job of an entry that has not begun, taken from wherever it waits
  // (the queue, or a worker's batch, which then passes it by); none when it
  // has begun.
  std::optional<Job> TakeNotBegun(Entry& entry, uint64_t id) REQUIRES(mutex_) {
    if (entry.batch == nullptr) {
      Unqueue(id);
      return std::move(entry.job);
    }
    MutexLock batchLock(entry.batch->mutex);
    Slot& slot = entry.batch->slots[entry.slot];
    if (slot.state != SlotState::Waiting && slot.state != SlotState::Withheld) return std::nullopt;
    slot.state = SlotState::Gone;
    return std::move(slot.job);
  }

  // Waits until the begun job in the batch's slot is done, and gives its
  // result; called without the pool's lock.
  static Result WaitForSlot(Batch& batch, size_t index) {
    MutexLock batchLock(batch.mutex);
    while (batch.slots[index].state != SlotState::Done) batchLock.Wait(batch.done);
    batch.slots[index].state = SlotState::Gone;
    return std::move(batch.slots[index].result);
  }

  Result Collect(uint64_t id) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    auto found = jobs_.find(id);
    if (std::optional<Job> job = TakeNotBegun(found->second, id)) {
      jobs_.erase(found);
      // The collector has caught up with the workers: the small jobs
      // queued behind this one wait for no batch to fill.
      const bool wake = unannounced_ > 0;
      if (wake) Announce();
      lock.Unlock();
      if (wake) queued_.notify_one();
      return (*job)();
    }
    // Only this ticket's holder erases its entry, once the job is done.
    const std::shared_ptr<Batch> batch = found->second.batch;
    const size_t index = found->second.slot;
    lock.Unlock();
    Result result = WaitForSlot(*batch, index);
    lock.Lock();
    jobs_.erase(id);
    return result;
  }

  void Discard(uint64_t id) EXCLUDES(mutex_) { DiscardIds(std::span<const uint64_t>(&id, 1)); }

  void DiscardIds(std::span<const uint64_t> ids) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    for (const uint64_t id : ids) {
      auto found = jobs_.find(id);
      if (TakeNotBegun(found->second, id)) jobs_.erase(found);
    }
    bool waited = false;
    for (const uint64_t id : ids) {
      auto found = jobs_.find(id);
      if (found == jobs_.end()) continue;
      if (discardWait_ != nullptr && !waited) discardWait_(probeContext_);
      waited = true;
      const std::shared_ptr<Batch> batch = found->second.batch;
      const size_t index = found->second.slot;
      lock.Unlock();
      WaitForSlot(*batch, index);
      lock.Lock();
      jobs_.erase(id);
    }
  }

  // Takes up the job at the queue's front, with the small jobs right behind
  // a small one as far as a batch goes, into a batch of the worker's.
  std::shared_ptr<Batch> TakeBatch() REQUIRES(mutex_) {
    size_t count = 0;
    uint64_t bytes = 0;
    for (const uint64_t id : queue_) {
      const Entry& entry = jobs_.at(id);
      if (count > 0 && (!entry.smallBytes || count >= kMostInBatch || bytes + *entry.smallBytes > kMostBytesInBatch)) {
        break;
      }
      ++count;
      if (!entry.smallBytes) break;
      bytes += *entry.smallBytes;
    }
    auto batch = std::make_shared<Batch>(count);
    MutexLock batchLock(batch->mutex);
    for (size_t index = 0; index < count; ++index) {
      Entry& entry = jobs_.at(queue_.front());
      queue_.pop_front();
      batch->slots[index].job = std::move(entry.job);
      entry.batch = batch;
      entry.slot = index;
    }
    unannounced_ = std::min(unannounced_, queue_.size());
    if (unannounced_ == 0) unannouncedBytes_ = 0;
    return batch;
  }

  void WorkerLoop() EXCLUDES(mutex_) {
    for (;;) {
      std::shared_ptr<Batch> batch;
      {
        MutexLock lock(mutex_);
        while (!stopping_ && queue_.empty()) lock.Wait(queued_);
        if (stopping_) return;
        batch = TakeBatch();
        // Announced jobs are left: another worker takes them up meanwhile.
        if (queue_.size() > unannounced_) queued_.notify_one();
      }
      MutexLock batchLock(batch->mutex);
      for (Slot& slot : batch->slots) {
        // A job of the batch may have been collected, dropped or withheld
        // while the ones before it ran.
        if (slot.state != SlotState::Waiting) continue;
        slot.state = SlotState::Running;
        Job job = std::move(slot.job);
        batchLock.Unlock();
        Result result = job();
        batchLock.Lock();
        slot.result = std::move(result);
        slot.state = SlotState::Done;
        batch->done.notify_all();
      }
    }
  }

  void (*const discardWait_)(void*);  // the call's probe, or null
  void* const probeContext_;
  Mutex mutex_;
  // Workers wait for queued_ (a job was queued, or the pool stops), the
  // collecting threads for their batch's done: a finished job wakes no idle
  // worker, and a new job wakes no collector.
  std::condition_variable queued_;
  std::map<uint64_t, Entry> jobs_ GUARDED_BY(mutex_);  // every job whose ticket is held
  std::deque<uint64_t> queue_ GUARDED_BY(mutex_);      // jobs no worker has taken, in order
  size_t unannounced_ GUARDED_BY(mutex_) = 0;          // small jobs at the queue's tail no worker was woken for
  uint64_t unannouncedBytes_ GUARDED_BY(mutex_) = 0;   // their bytes of work, about
  uint64_t nextId_ GUARDED_BY(mutex_) = 1;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::vector<std::thread> workers_;  // the owner's thread only: made by the constructor, joined by the destructor
};

}  // namespace velazip
