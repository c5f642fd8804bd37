#include "report/logging.h"

#include <atomic>

#include "platform/error.h"
#include "report/error_text.h"

namespace velazip {
namespace {

// Word-sized slots read and written with relaxed ordering: the cost of plain
// variables without a data race when a host sets them while operations run.
std::atomic<LogCallback> g_handlerLogFunction{nullptr};
std::atomic<LogCallback> g_utilsLogFunction{nullptr};
std::atomic<LoggerObject*> g_utilsLogObject{nullptr};

}  // namespace

void SetLogReceivers(LogCallback logFunction, LoggerObject* logObject) {
  if (logFunction != nullptr) g_handlerLogFunction.store(logFunction, std::memory_order_relaxed);
  g_utilsLogFunction.store(logFunction, std::memory_order_relaxed);
  g_utilsLogObject.store(logObject, std::memory_order_relaxed);
}

ErrorText LastErrorTextArg() { return ErrorText{platform::LastError()}; }
ErrorCode LastErrorCodeArg() { return ErrorCode{platform::LastError()}; }

LogReceiver LogReceiver::For(LogRoute route) {
  LogReceiver receiver;
  if (route == LogRoute::Handler) {
    receiver.function_ = g_handlerLogFunction.load(std::memory_order_relaxed);
    receiver.product_ = u"VELAZIP";
    return receiver;
  }
  receiver.product_ = u"KeelUtils";
  receiver.function_ = g_utilsLogFunction.load(std::memory_order_relaxed);
  if (receiver.function_ == nullptr) {
    LoggerObject* object = g_utilsLogObject.load(std::memory_order_relaxed);
    if (object != nullptr && object->table != nullptr && object->table->Log != nullptr) receiver.object_ = object;
  }
  return receiver;
}

namespace log_detail {
std::u16string Render(ErrorText text) { return ErrorTextFor(text.code); }
}  // namespace log_detail

}  // namespace velazip
