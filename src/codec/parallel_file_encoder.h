// Encodes files ahead of the writer that stores them, on worker threads of
// its own, over the single-stream EncodeFileToLzma2. Jobs are taken in the
// order they were submitted; the caller collects each one by its ticket.
//
// The pool owns no file: the caller names the destination of every job and
// removes it afterwards. A job that has not started when the caller waits
// for it runs on the caller's thread instead. The destructor drops the jobs
// that have not started and joins the workers, so no thread outlives the pool.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velazip::codec {

class ParallelFileEncoder {
 public:
  using Ticket = uint64_t;
  struct Result {
    bool encoded = false;
    uint64_t consumed = 0;  // source bytes the stream holds
  };

  // workers 0 runs every job on the caller's thread when it is collected.
  explicit ParallelFileEncoder(unsigned workers);
  ~ParallelFileEncoder();
  ParallelFileEncoder(const ParallelFileEncoder&) = delete;
  ParallelFileEncoder& operator=(const ParallelFileEncoder&) = delete;

  Ticket Submit(std::string sourceUtf8, std::string destinationUtf8);
  // Blocks until the job is done and returns its result.
  Result Collect(Ticket ticket);
  // Forgets a job: one that has not started never runs; one that runs is
  // waited for, so that its destination can be removed safely afterwards.
  void Discard(Ticket ticket);

  // Workers for this machine: one per core, at most eight (each encoder may
  // take some 200 MiB for its match finder).
  static unsigned DefaultWorkers();

 private:
  struct Job {
    std::string source;
    std::string destination;
    enum class State { Queued, Running, Done } state = State::Queued;
    Result result;
  };

  void WorkerLoop();
  static Result Encode(const Job& job);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<Ticket, Job> jobs_;
  std::deque<Ticket> queue_;
  Ticket nextTicket_ = 1;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace velazip::codec
