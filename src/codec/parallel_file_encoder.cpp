/*
 * Runs file encodings on a fixed set of threads, with a map holding each job until it is collected
 * or discarded and a queue naming those a worker may start. One mutex guards both, and is released
 * while a file is encoded. Submitting queues a ticket, a worker takes it and stores the result,
 * and collecting hands that out and erases the job.
 */
#include "codec/parallel_file_encoder.h"

#include <algorithm>

#include "codec/lzma2_encoder.h"

namespace velazip::codec {

ParallelFileEncoder::ParallelFileEncoder(unsigned workers) {
  workers_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { WorkerLoop(); });
}

ParallelFileEncoder::~ParallelFileEncoder() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Jobs still queued are dropped, but a running encoding is finished before its worker can be
    // joined.
    queue_.clear();
  }
  changed_.notify_all();
  for (auto& worker : workers_) worker.join();
}

unsigned ParallelFileEncoder::DefaultWorkers() {
  const unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown, which becomes 1; 16 cores become
  // 8.
  return std::clamp(cores, 1u, 8u);
}

ParallelFileEncoder::Ticket ParallelFileEncoder::Submit(std::string sourceUtf8, std::string destinationUtf8) {
  Ticket ticket;
  {
    std::lock_guard lock(mutex_);
    ticket = nextTicket_++;
    Job& job = jobs_[ticket];
    job.source = std::move(sourceUtf8);
    job.destination = std::move(destinationUtf8);
    // Without workers the job simply stays Queued in the map, which makes Collect run it.
    if (!workers_.empty()) queue_.push_back(ticket);
  }
  changed_.notify_one();
  return ticket;
}

ParallelFileEncoder::Result ParallelFileEncoder::Encode(const Job& job) {
  Result result;
  result.encoded = EncodeFileToLzma2(job.source, job.destination, &result.consumed);
  return result;
}

ParallelFileEncoder::Result ParallelFileEncoder::Collect(Ticket ticket) {
  std::unique_lock lock(mutex_);
  auto found = jobs_.find(ticket);
  // An unknown ticket, or one already collected, gives a result with encoded false.
  if (found == jobs_.end()) return {};
  if (found->second.state == Job::State::Queued) {
    // Not started yet: run it here rather than wait for a worker.
    std::erase(queue_, ticket);
    // Leaving the queue and becoming Running under one lock keeps a worker from starting the same
    // job.
    found->second.state = Job::State::Running;
    const Job job = found->second;
    lock.unlock();
    const Result result = Encode(job);
    lock.lock();
    jobs_.erase(ticket);
    return result;
  }
  changed_.wait(lock, [&] { return jobs_.at(ticket).state == Job::State::Done; });
  const Result result = jobs_.at(ticket).result;
  jobs_.erase(ticket);
  return result;
}

void ParallelFileEncoder::Discard(Ticket ticket) {
  std::unique_lock lock(mutex_);
  auto found = jobs_.find(ticket);
  if (found == jobs_.end()) return;
  if (found->second.state == Job::State::Queued) {
    std::erase(queue_, ticket);
  } else {
    changed_.wait(lock, [&] { return jobs_.at(ticket).state == Job::State::Done; });
  }
  jobs_.erase(ticket);
}

void ParallelFileEncoder::WorkerLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    const Ticket ticket = queue_.front();
    queue_.pop_front();
    Job& job = jobs_.at(ticket);
    job.state = Job::State::Running;
    // A copy, so that encoding reads nothing shared while the lock is released.
    const Job work = job;
    lock.unlock();
    const Result result = Encode(work);
    lock.lock();
    // The map's nodes stay put while other jobs come and go.
    Job& finished = jobs_.at(ticket);
    finished.result = result;
    finished.state = Job::State::Done;
    // Idle workers and callers waiting for other tickets share this condition variable, so all are
    // woken and each tests its own condition.
    changed_.notify_all();
  }
}

}  // namespace velazip::codec
