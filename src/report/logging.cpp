#include "report/logging.h"

#include <atomic>
#include <cstdarg>
#include <new>
#include <string>

#include "platform/text.h"
#include "report/error_text.h"
#include "velazip/log_format.h"

namespace velazip {
namespace {

// Word-sized slots read and written with relaxed ordering: the cost of plain
// variables without a data race when a host sets them while operations run.
std::atomic<LogCallback> g_handlerLogFunction{nullptr};
std::atomic<LogCallback> g_utilsLogFunction{nullptr};
std::atomic<LoggerObject*> g_utilsLogObject{nullptr};

// A receiver of formatted messages and its context, which must be read as
// one: the slot holds a pointer to a record that is never changed or freed
// once published, so that an operation that loaded it may still be calling
// through it when the host installs another. Every record made is kept on
// one list and made again for no pair that is already on it, so that a host
// switching between receivers does not make the list grow.
struct MessageReceiverRecord {
  VelazipMessageReceiver receiver;
  void* context;
  const MessageReceiverRecord* older;
};
std::atomic<const MessageReceiverRecord*> g_messageReceiver{nullptr};
std::atomic<const MessageReceiverRecord*> g_messageReceiverRecords{nullptr};

const MessageReceiverRecord* RecordFor(VelazipMessageReceiver receiver, void* context) {
  const MessageReceiverRecord* newest = g_messageReceiverRecords.load(std::memory_order_acquire);
  for (const MessageReceiverRecord* record = newest; record != nullptr; record = record->older) {
    if (record->receiver == receiver && record->context == context) return record;
  }
  auto* record = new (std::nothrow) MessageReceiverRecord{receiver, context, newest};
  if (record == nullptr) return nullptr;
  while (!g_messageReceiverRecords.compare_exchange_weak(record->older, record, std::memory_order_release,
                                                         std::memory_order_acquire)) {
  }
  return record;
}

// The longest piece velazipFormatLog writes at once ("(null)"): a text that
// ends further than this from the buffer's end was not cut short.
constexpr size_t kLongestFormattedPiece = 6;

std::string FormattedText(const char16_t* format, va_list args) {
  std::string text(1024, '\0');
  for (;;) {
    const size_t length = velazipFormatLog(text.data(), text.size(), format, args);
    if (length + kLongestFormattedPiece + 1 < text.size()) {
      text.resize(length);
      return text;
    }
    text.resize(text.size() * 2);
  }
}

}  // namespace

bool SetMessageReceiver(VelazipMessageReceiver receiver, void* context) {
  const MessageReceiverRecord* record = nullptr;
  if (receiver != nullptr) {
    record = RecordFor(receiver, context);
    if (record == nullptr) return false;
  }
  // Release and acquire, so that whoever loads the pointer sees the record
  // whole; on the processors the library runs on both are plain moves.
  g_messageReceiver.store(record, std::memory_order_release);
  return true;
}

MessageReceiver MessageReceiver::Installed() {
  MessageReceiver installed;
  if (const MessageReceiverRecord* record = g_messageReceiver.load(std::memory_order_acquire)) {
    installed.receiver_ = record->receiver;
    installed.context_ = record->context;
  }
  return installed;
}

void MessageReceiver::Deliver(int32_t level, const char16_t* component, const char16_t* format, ...) const {
  std::string message;
  std::string componentText;
  va_list args;
  va_start(args, format);
  try {
    message = FormattedText(format, args);
    componentText = platform::Utf16ToUtf8(component);
  } catch (const std::bad_alloc&) {
    va_end(args);
    return;
  }
  va_end(args);
  receiver_(context_, level, componentText.c_str(), message.c_str());
}

void SetLogReceivers(LogCallback logFunction, LoggerObject* logObject) {
  if (logFunction != nullptr) g_handlerLogFunction.store(logFunction, std::memory_order_relaxed);
  g_utilsLogFunction.store(logFunction, std::memory_order_relaxed);
  g_utilsLogObject.store(logObject, std::memory_order_relaxed);
}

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
