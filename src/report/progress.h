// The progress protocol shared by the four handlers: one ProgressInfo record
// per handler, reused for every report, and the callback slot that holds the
// built-in callback (always answering 0) until the host's replaces it.
#pragma once

#include <cstdint>
#include <string>

#include "velazip/velazip.h"

namespace velazip {

enum ProgressAnswer : int32_t {
  ProgressContinue = VELAZIP_ANSWER_CONTINUE,
  ProgressStop = VELAZIP_ANSWER_STOP,
  ProgressSkip = VELAZIP_ANSWER_SKIP,
};

inline constexpr int32_t kPhaseStart = VELAZIP_PHASE_START;
inline constexpr int32_t kPhaseBlock = VELAZIP_PHASE_BLOCK;
inline constexpr int32_t kPhaseFinish = VELAZIP_PHASE_FINISH;

// True for the answers 1 and 2: one unsigned comparison of (answer - 1) with
// 1, so that negative answers go on.
constexpr bool IsStopOrSkip(int32_t answer) { return static_cast<uint32_t>(answer) - 1u <= 1u; }

int32_t BuiltInProgressCallback(ProgressInfo* info);

class ProgressReporter {
 public:
  ProgressReporter() = default;
  ProgressReporter(const ProgressReporter&) = delete;
  ProgressReporter& operator=(const ProgressReporter&) = delete;

  // Stores the host's callback and context; a null callback keeps the built-in one.
  void Install(ProgressCallback callback, void* context);

  // A phase 1 or phase 3 report: byteCount 0, name and path set for the call
  // only. Returns the host's answer.
  int32_t ReportItem(int32_t phase, const std::u16string& name, const std::u16string& path, bool isDirectory = false);
  // A phase 2 report for one block of bytes.
  int32_t ReportBlock(uint32_t byteCount);

  const ProgressInfo& info() const { return info_; }

 private:
  ProgressInfo info_{};
  ProgressCallback callback_ = &BuiltInProgressCallback;
};

}  // namespace velazip
