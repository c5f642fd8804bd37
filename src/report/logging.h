// The library's route to the host's log receivers.
//
// Three process-wide slots, set only by velazipSetLogger. Messages of the
// packed writer and reader and of the listing export (LogRoute::Handler)
// carry the product tag "VELAZIP" and reach the handler function only;
// messages of the utilities and of the plain writer and reader
// (LogRoute::Utils) carry "KeelUtils" and reach the utilities function or,
// when none is installed, entry 13 (Log) of the logger object, which gets no
// product tag.
//
// A fourth slot, set by velazipSetMessageReceiver, holds a receiver of
// formatted messages: every message of both routes reaches it as UTF-8 text
// with its component and level (no product tag), whatever the three slots
// hold.
//
// Every message goes through LogMessage, which finds the receivers first and
// only then produces the arguments that cost work (ErrorText, ErrorCode).
//
// The layers and threads: docs/design.md
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "velazip/velazip.h"

namespace velazip {

enum class LogRoute { Handler, Utils };

inline constexpr int32_t kLevelTrace = VELAZIP_LOG_TRACE;
inline constexpr int32_t kLevelConversion = VELAZIP_LOG_WARNING;
inline constexpr int32_t kLevelWarning = VELAZIP_LOG_WARNING;  // the same level, for what else is warned of
inline constexpr int32_t kLevelError = VELAZIP_LOG_ERROR;

// The receivers' slots, as velazipSetLogger fills them.
void SetLogReceivers(LogCallback logFunction, LoggerObject* logObject);
// The formatted messages' slot, as velazipSetMessageReceiver fills it; a
// null receiver empties it. False when the memory to hold it could not be had.
bool SetMessageReceiver(VelazipMessageReceiver receiver, void* context);

// Stands for the text of a system error (ErrorTextFor the code) in a message;
// the code is the one a failure's status carries (platform/status.h).
struct ErrorText {
  int code;
};
// Stands for the number of a system error in a message.
struct ErrorCode {
  int code;
};

class LogReceiver {
 public:
  // The receiver of a route, or an empty one (operator bool false).
  static LogReceiver For(LogRoute route);
  explicit operator bool() const { return function_ != nullptr || object_ != nullptr; }

  // Arguments: const char16_t* for each %s, int32_t for each %d.
  template <typename... Args>
  void Call(int32_t level, const char16_t* component, const char16_t* format, Args... args) const {
    static_assert(((std::is_same_v<Args, const char16_t*> || std::is_same_v<Args, int32_t>)&&...),
                  "log arguments are UTF-16 texts and 32-bit integers");
    if (function_ != nullptr) {
      function_(level, product_, component, u"", u"", format, args...);
    } else if (object_ != nullptr) {
      object_->table->Log(object_, level, u"", component, format, args...);
    }
  }

 private:
  LogCallback function_ = nullptr;
  LoggerObject* object_ = nullptr;
  const char16_t* product_ = u"";
};

// The receiver of formatted messages, or an empty one (operator bool false).
class MessageReceiver {
 public:
  static MessageReceiver Installed();
  explicit operator bool() const { return receiver_ != nullptr; }

  // Formats the message as UTF-8 and hands it over. Arguments: const
  // char16_t* for each %s, int32_t for each %d. A message that cannot be
  // formatted for want of memory is dropped.
  template <typename... Args>
  void Call(int32_t level, const char16_t* component, const char16_t* format, Args... args) const {
    static_assert(((std::is_same_v<Args, const char16_t*> || std::is_same_v<Args, int32_t>)&&...),
                  "log arguments are UTF-16 texts and 32-bit integers");
    Deliver(level, component, format, args...);
  }

 private:
  void Deliver(int32_t level, const char16_t* component, const char16_t* format, ...) const;

  VelazipMessageReceiver receiver_ = nullptr;
  void* context_ = nullptr;
};

namespace log_detail {
std::u16string Render(ErrorText text);
inline int32_t Render(ErrorCode code) { return static_cast<int32_t>(code.code); }
inline const char16_t* Render(const char16_t* text) { return text; }
inline const std::u16string& Render(const std::u16string& text) { return text; }
inline int32_t Render(int32_t value) { return value; }

inline const char16_t* Pass(const std::u16string& text) { return text.c_str(); }
inline const char16_t* Pass(const char16_t* text) { return text; }
inline int32_t Pass(int32_t value) { return value; }
}  // namespace log_detail

// Emits one message. Arguments may be texts (std::u16string or const
// char16_t*), int32_t, ErrorText or ErrorCode.
template <typename... Args>
void LogMessage(LogRoute route, int32_t level, const char16_t* component, const char16_t* format, const Args&... args) {
  const LogReceiver receiver = LogReceiver::For(route);
  const MessageReceiver formatted = MessageReceiver::Installed();
  if (!receiver && !formatted) return;
  std::tuple<std::decay_t<decltype(log_detail::Render(args))>...> rendered(log_detail::Render(args)...);
  std::apply(
      [&](const auto&... values) {
        if (receiver) receiver.Call(level, component, format, log_detail::Pass(values)...);
        if (formatted) formatted.Call(level, component, format, log_detail::Pass(values)...);
      },
      rendered);
}

}  // namespace velazip
