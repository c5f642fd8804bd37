/*
 * Fills the reporter's one record and passes it to the installed callback, whose answer goes back
 * to the caller uninterpreted.
 */
#include "report/progress.h"

namespace velazip {

int32_t BuiltInProgressCallback(ProgressInfo*) { return ProgressContinue; }

void ProgressReporter::Install(ProgressCallback callback, void* context) {
  // A null callback discards its context too, so the earlier pair stays together.
  if (callback == nullptr) return;
  callback_ = callback;
  info_.context = context;
}

int32_t ProgressReporter::ReportItem(int32_t phase, const std::u16string& name, const std::u16string& path,
                                     bool isDirectory) {
  info_.phase = phase;
  info_.byteCount = 0;
  info_.isDirectory = isDirectory ? 1 : 0;
  info_.name = name.c_str();
  info_.path = path.c_str();
  const int32_t answer = callback_(&info_);
  // These pointers borrow the caller's strings, which may not outlive this call.
  info_.name = nullptr;
  info_.path = nullptr;
  return answer;
}

int32_t ProgressReporter::ReportBlock(uint32_t byteCount) {
  // isDirectory is not reset here and carries over from the preceding item report.
  info_.phase = kPhaseBlock;
  info_.byteCount = byteCount;
  return callback_(&info_);
}

}  // namespace velazip
