// A limit on the memory that work running ahead may hold at once. Shares are
// taken without waiting (a refused share means: do the work later, in turn)
// and given back when the share is destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace velazip {

class MemoryBudget;

// The memory a call's work running ahead may hold at once, in bytes: the
// environment variable VELAZIP_MEMORY_MIB (a whole number of MiB, from 1)
// when set, else a quarter of the machine's physical memory (1 GiB when that
// cannot be had). Read when called, once per library call. What runs at once
// may depend on it; the bytes written never do.
uint64_t DefaultMemoryBudget();

class BudgetShare {
 public:
  BudgetShare() = default;
  BudgetShare(MemoryBudget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}
  BudgetShare(BudgetShare&& other) noexcept
      : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
  BudgetShare& operator=(BudgetShare&& other) noexcept {
    if (this != &other) {
      Release();
      budget_ = std::exchange(other.budget_, nullptr);
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  BudgetShare(const BudgetShare&) = delete;
  BudgetShare& operator=(const BudgetShare&) = delete;
  ~BudgetShare() { Release(); }

  explicit operator bool() const { return budget_ != nullptr; }

 private:
  inline void Release();

  MemoryBudget* budget_ = nullptr;
  uint64_t bytes_ = 0;
};

class MemoryBudget {
 public:
  explicit MemoryBudget(uint64_t limit) : limit_(limit) {}

  // An empty share when bytes do not fit beside what is held already.
  BudgetShare TryTake(uint64_t bytes) {
    uint64_t held = held_.load(std::memory_order_relaxed);
    do {
      if (bytes > limit_ || held > limit_ - bytes) return {};
    } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    return BudgetShare(this, bytes);
  }

 private:
  friend class BudgetShare;
  void Give(uint64_t bytes) { held_.fetch_sub(bytes, std::memory_order_relaxed); }

  const uint64_t limit_;
  std::atomic<uint64_t> held_{0};
};

inline void BudgetShare::Release() {
  if (budget_ != nullptr) budget_->Give(bytes_);
  budget_ = nullptr;
  bytes_ = 0;
}

}  // namespace velazip
