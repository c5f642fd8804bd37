/*
 * Passes data pieces and block counts from a producing thread to a consuming one in the order they
 * were put. One mutex guards the queue, its byte count and the flags, and one condition wakes both
 * sides. Buffers go round: Take hands one out, Recycle returns it and PutData fills it again.
 */
#include "extract/piece_channel.h"

#include <utility>

namespace velazip {

// With a bound of 100 and 80 bytes queued, a piece of 30 waits. The bound relies on a single
// producer, as room is checked before the lock is let go for the copy.
bool PieceChannel::PutData(const uint8_t* data, size_t size) {
  MutexLock lock(mutex_);
  // A piece larger than the bound still goes through an empty queue.
  while (!cancelled_ && bytesQueued_ != 0 && bytesQueued_ + size > mostBytesQueued_) lock.Wait(changed_);
  if (cancelled_) return false;
  Item item;
  item.kind = Item::Kind::Data;
  if (!spare_.empty()) {
    item.data = std::move(spare_.back());
    spare_.pop_back();
  }
  lock.Unlock();
  item.data.assign(data, data + size);  // outside the lock: the consumer may take what is queued meanwhile
  lock.Lock();
  // Cancel may have come during the copy.
  if (cancelled_) return false;
  bytesQueued_ += size;
  items_.push_back(std::move(item));
  changed_.notify_all();
  return true;
}

// Block counts add no bytes, so they never wait for room.
bool PieceChannel::PutBlock(uint64_t count) {
  MutexLock lock(mutex_);
  if (cancelled_) return false;
  Item item;
  item.kind = Item::Kind::Block;
  item.block = count;
  items_.push_back(std::move(item));
  changed_.notify_all();
  return true;
}

void PieceChannel::Close() {
  MutexLock lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

PieceChannel::Item PieceChannel::Take() {
  MutexLock lock(mutex_);
  while (!closed_ && items_.empty()) lock.Wait(changed_);
  // Reached only after Close, once everything queued has been taken; the default Item marks the
  // end.
  if (items_.empty()) return Item{};
  Item item = std::move(items_.front());
  items_.pop_front();
  bytesQueued_ -= item.data.size();
  changed_.notify_all();
  return item;
}

void PieceChannel::Recycle(std::vector<uint8_t> data) {
  MutexLock lock(mutex_);
  spare_.push_back(std::move(data));
}

// Stops only the puts: Take still waits for Close.
void PieceChannel::Cancel() {
  MutexLock lock(mutex_);
  cancelled_ = true;
  changed_.notify_all();
}

PieceProducer::PieceProducer(size_t mostBytesQueued, std::function<void(PieceChannel&)> make)
    : channel_(mostBytesQueued), thread_([this, make = std::move(make)] {
        make(channel_);
        channel_.Close();
      }) {}

PieceProducer::~PieceProducer() {
  // Wakes a producer waiting for room, which the join would otherwise wait on forever.
  channel_.Cancel();
  Finish();
}

void PieceProducer::Finish() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace velazip
