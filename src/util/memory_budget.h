// A limit on the memory that work running ahead may hold at once. Shares are
// taken without waiting (a refused share means: do the work later, in turn)
// and given back when the share is destroyed. Budgets nest: a share of one
// made within another counts against both, so that the budget of a part of
// a call (the buffers one prefetch holds) stays within the call's, and the
// call's budget counts what every call in the process holds (MemoryInUse).
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace velazip {

class MemoryBudget;

// Bytes held under every budget made over it, and the most ever held at once.
class MemoryInUse {
 public:
  uint64_t bytes() const { return bytes_.load(std::memory_order_relaxed); }
  uint64_t peak() const { return peak_.load(std::memory_order_relaxed); }

 private:
  friend class MemoryBudget;
  // Adds bytes when they fit beside what is held within limit, or always
  // when forced.
  bool Add(uint64_t bytes, uint64_t limit, bool forced);
  void Remove(uint64_t bytes) { bytes_.fetch_sub(bytes, std::memory_order_relaxed); }

  std::atomic<uint64_t> bytes_{0};
  std::atomic<uint64_t> peak_{0};
};

// What all the calls running in the process hold; each call's budget is
// made over it, with the limit the call's settings give.
MemoryInUse& ProcessMemoryInUse();

class BudgetShare {
 public:
  BudgetShare() = default;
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
  uint64_t bytes() const { return bytes_; }

 private:
  friend class MemoryBudget;
  BudgetShare(MemoryBudget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}
  inline void Release();

  MemoryBudget* budget_ = nullptr;
  uint64_t bytes_ = 0;
};

class MemoryBudget {
 public:
  // A budget that counts its shares on its own.
  explicit MemoryBudget(uint64_t limit) : limit_(limit), inUse_(&own_) {}
  // A budget whose limit holds for everything counted in inUse, by this
  // budget and every other one made over it.
  MemoryBudget(uint64_t limit, MemoryInUse& inUse) : limit_(limit), inUse_(&inUse) {}
  // A budget of its own limit whose shares also count against within.
  MemoryBudget(uint64_t limit, MemoryBudget& within) : limit_(limit), inUse_(&own_), within_(&within) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  uint64_t limit() const { return limit_; }

  // An empty share when bytes do not fit beside what is held already.
  BudgetShare TryTake(uint64_t bytes) {
    if (!Add(bytes, false)) return {};
    return BudgetShare(this, bytes);
  }
  // As many units as fit, up to most of them, and one even when none fits:
  // for what a call holds whatever its budget (one encoder, one segment in
  // flight), so that the work is done, with less running at once. The share
  // tells how many it holds through its bytes.
  BudgetShare TakeUnits(uint64_t unit, uint64_t most) {
    for (uint64_t units = most; units > 1; --units) {
      if (unit <= UINT64_MAX / units && Add(unit * units, false)) return BudgetShare(this, unit * units);
    }
    Add(unit, true);
    return BudgetShare(this, unit);
  }

 private:
  friend class BudgetShare;
  bool Add(uint64_t bytes, bool forced) {
    if (!inUse_->Add(bytes, limit_, forced)) return false;
    if (within_ != nullptr && !within_->Add(bytes, forced)) {
      inUse_->Remove(bytes);
      return false;
    }
    return true;
  }
  void Give(uint64_t bytes) {
    inUse_->Remove(bytes);
    if (within_ != nullptr) within_->Give(bytes);
  }

  const uint64_t limit_;
  MemoryInUse own_;
  MemoryInUse* const inUse_;
  MemoryBudget* const within_ = nullptr;
};

inline bool MemoryInUse::Add(uint64_t bytes, uint64_t limit, bool forced) {
  uint64_t held = bytes_.load(std::memory_order_relaxed);
  do {
    if (!forced && (bytes > limit || held > limit - bytes)) return false;
  } while (!bytes_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
  uint64_t peak = peak_.load(std::memory_order_relaxed);
  while (peak < held + bytes && !peak_.compare_exchange_weak(peak, held + bytes, std::memory_order_relaxed)) {
  }
  return true;
}

inline void BudgetShare::Release() {
  if (budget_ != nullptr) budget_->Give(bytes_);
  budget_ = nullptr;
  bytes_ = 0;
}

}  // namespace velazip
