// Output made on another thread and handed to the caller's thread in order:
// pieces of data and the block counts between them, within a bound on the
// bytes queued, so that memory stays the same however long the output is.
// PieceProducer runs the making on a thread of its own; the consumer takes
// the items one by one, writes and reports them, and cancels when it stops
// early (a failed write, the host's answer), which makes the producer's next
// Put fail at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "util/thread_annotations.h"

namespace velazip {

class PieceChannel {
 public:
  struct Item {
    enum class Kind { Data, Block, End };
    Kind kind = Kind::End;
    std::vector<uint8_t> data;  // Data
    uint64_t block = 0;         // Block: the count a report gives
  };

  explicit PieceChannel(size_t mostBytesQueued) : mostBytesQueued_(mostBytesQueued) {}
  PieceChannel(const PieceChannel&) = delete;
  PieceChannel& operator=(const PieceChannel&) = delete;

  // The producer's side; false once the consumer has cancelled. A piece
  // waits while the queue holds too much to take it beside what is queued.
  bool PutData(const uint8_t* data, size_t size) EXCLUDES(mutex_);
  bool PutBlock(uint64_t count) EXCLUDES(mutex_);
  // No more items: the consumer's Take gives End once the queue is empty.
  void Close() EXCLUDES(mutex_);

  // The consumer's side: the next item, waiting for it.
  Item Take() EXCLUDES(mutex_);
  // Gives a taken piece's buffer back for the producer to fill again.
  void Recycle(std::vector<uint8_t> data) EXCLUDES(mutex_);
  void Cancel() EXCLUDES(mutex_);

 private:
  const size_t mostBytesQueued_;
  Mutex mutex_;
  std::condition_variable changed_;  // an item was put or taken, or the channel closed or was cancelled
  std::deque<Item> items_ GUARDED_BY(mutex_);
  std::vector<std::vector<uint8_t>> spare_ GUARDED_BY(mutex_);
  size_t bytesQueued_ GUARDED_BY(mutex_) = 0;
  bool closed_ GUARDED_BY(mutex_) = false;
  bool cancelled_ GUARDED_BY(mutex_) = false;
};

// Runs make(channel) on a thread of its own and closes the channel when it
// returns. Destroying the producer cancels the channel and waits for the
// thread: no thread outlives it, whatever way the consumer leaves.
class PieceProducer {
 public:
  PieceProducer(size_t mostBytesQueued, std::function<void(PieceChannel&)> make);
  ~PieceProducer();
  PieceProducer(const PieceProducer&) = delete;
  PieceProducer& operator=(const PieceProducer&) = delete;

  PieceChannel& channel() { return channel_; }
  // Waits until make has returned; what it set is then safe to read.
  void Finish();

 private:
  PieceChannel channel_;
  std::thread thread_;  // last: it uses the channel
};

}  // namespace velazip
