// The settings the environment gives a call: worker count and memory budget.
#include <charconv>
#include <optional>
#include <string>

#include "platform/machine.h"
#include "util/memory_budget.h"
#include "util/work_ahead_pool.h"

namespace velazip {
namespace {

// A whole number from 1 up to most, with nothing else around it; none for
// anything else, which leaves the default in place.
std::optional<uint64_t> PositiveSetting(const char* name, uint64_t most) {
  const std::optional<std::string> text = platform::EnvironmentVariable(name);
  if (!text || text->empty()) return std::nullopt;
  uint64_t value = 0;
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, value);
  if (error != std::errc() || stop != end || value == 0 || value > most) return std::nullopt;
  return value;
}

}  // namespace

unsigned DefaultWorkerCount() {
  const unsigned fixed = work_ahead_detail::workerCountOverride.load(std::memory_order_relaxed);
  if (fixed != 0) return fixed;
  // More threads than this only cost stacks and context switches.
  constexpr uint64_t kMostWorkers = 1024;
  if (const auto threads = PositiveSetting("VELAZIP_THREADS", kMostWorkers)) return static_cast<unsigned>(*threads);
  return platform::UsableProcessorCount();
}

uint64_t DefaultMemoryBudget() {
  constexpr uint64_t kMebibyte = 1ull << 20;
  constexpr uint64_t kMostMebibytes = uint64_t{1} << 40;  // keeps the product in range
  if (const auto mebibytes = PositiveSetting("VELAZIP_MEMORY_MIB", kMostMebibytes)) return *mebibytes * kMebibyte;
  const uint64_t physical = platform::PhysicalMemoryBytes();
  return physical != 0 ? physical / 4 : 1024 * kMebibyte;
}

}  // namespace velazip
