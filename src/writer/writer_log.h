// Where a writer reports what it could not add, or left out on its own: its
// log route and component.
#pragma once

#include "report/logging.h"

namespace velazip {

struct WriterLog {
  LogRoute route;
  const char16_t* component;

  template <typename... Args>
  void Error(const char16_t* format, const Args&... args) const {
    LogMessage(route, kLevelError, component, format, args...);
  }
  template <typename... Args>
  void Warning(const char16_t* format, const Args&... args) const {
    LogMessage(route, kLevelWarning, component, format, args...);
  }
};

}  // namespace velazip
