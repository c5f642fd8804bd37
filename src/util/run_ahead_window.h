// How far work started ahead of its consumer may run. An item may start
// when no started item is unfinished, so that the one the consumer needs
// next can always start, whatever its size; beyond that, only while the
// started, unfinished items are fewer than a count limit and hold fewer
// bytes than a byte limit (the item that crosses it still starts). Used by
// the consumer's thread only; it takes no lock.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace velazip {

class RunAheadWindow {
 public:
  RunAheadWindow(uint64_t byteLimit, size_t countLimit)
      : byteLimit_(byteLimit), mostCount_(countLimit), countLimit_(countLimit) {}
  // Begins with a count limit of firstCountLimit, which Widen raises to countLimit.
  RunAheadWindow(uint64_t byteLimit, size_t countLimit, size_t firstCountLimit)
      : byteLimit_(byteLimit), mostCount_(countLimit), countLimit_(std::min(firstCountLimit, countLimit)) {}

  // Whether one more item may start now.
  bool MayStart() const { return count_ == 0 || (bytes_ < byteLimit_ && count_ < countLimit_); }
  // Every started item is finished once, with the bytes it started with.
  void Started(uint64_t bytes) {
    ++count_;
    bytes_ += bytes;
  }
  void Finished(uint64_t bytes) {
    --count_;
    bytes_ -= bytes;
  }
  // Raises the count limit by one, up to the most it was made with.
  void Widen() { countLimit_ = std::min(countLimit_ + 1, mostCount_); }

 private:
  const uint64_t byteLimit_;
  const size_t mostCount_;
  size_t countLimit_;
  uint64_t bytes_ = 0;  // held by the started, unfinished items
  size_t count_ = 0;    // started, unfinished items
};

}  // namespace velazip
