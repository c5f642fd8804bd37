#include "util/settings.h"

#include <charconv>

namespace velazip {
namespace {

// A whole number from 1 up to most, with nothing else around it; none for
// anything else, which leaves the default in place.
std::optional<uint64_t> PositiveSetting(const std::optional<std::string>& text, uint64_t most) {
  if (!text || text->empty()) return std::nullopt;
  uint64_t value = 0;
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, value);
  if (error != std::errc() || stop != end || value == 0 || value > most) return std::nullopt;
  return value;
}

}  // namespace

unsigned WorkerCountSetting(const std::optional<std::string>& threadsText, unsigned usableProcessors) {
  // More threads than this only cost stacks and context switches.
  constexpr uint64_t kMostWorkers = 1024;
  if (const auto threads = PositiveSetting(threadsText, kMostWorkers)) return static_cast<unsigned>(*threads);
  return usableProcessors > 0 ? usableProcessors : 1;
}

uint64_t MemoryLimitSetting(const std::optional<std::string>& mebibytesText, uint64_t usableMemory) {
  constexpr uint64_t kMebibyte = 1ull << 20;
  constexpr uint64_t kMostMebibytes = uint64_t{1} << 40;  // keeps the product in range
  if (const auto mebibytes = PositiveSetting(mebibytesText, kMostMebibytes)) return *mebibytes * kMebibyte;
  return usableMemory != 0 ? usableMemory / 4 : 1024 * kMebibyte;
}

}  // namespace velazip
