// The logging facade: what every component outside the logging set-up uses to log. It keeps the
// logging library out of their headers and sources; lines go to the process's one subscriber
// (logging.hpp), filtered by target and level, with the thread's open spans before the message.
//
//   log_info("norva_catalog::install", "installed {} rows", count);
//
// The message is formatted only when the target's level passes. Never log a secret: keys,
// tokens, passwords and sealed values stay out of every line.
//
// Threads: any thread.
#pragma once

#include <fmt/core.h>

#include <string_view>
#include <utility>

#include "norva-sdk/src/log_level.hpp"

namespace norva::sdk {

// True when a line of `level` for `target` would be written.
bool log_enabled(std::string_view target, LogLevel level);
// Writes one line (already formatted) for `target` at `level` when it passes the filter.
void log_message(std::string_view target, LogLevel level, std::string_view message);

template <class... Args>
void log_at(LogLevel level, std::string_view target, fmt::format_string<Args...> format,
            Args&&... args) {
  if (!log_enabled(target, level)) return;
  log_message(target, level, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void log_debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_at(LogLevel::Debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void log_info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_at(LogLevel::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void log_warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_at(LogLevel::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void log_error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_at(LogLevel::Error, target, format, std::forward<Args>(args)...);
}

// A span: while it lives, the lines of its thread carry its name (outermost first), when its
// level passes for its target.
class LogSpan {
 public:
  LogSpan(std::string_view target, const char* name, LogLevel level = LogLevel::Info);
  ~LogSpan();
  LogSpan(const LogSpan&) = delete;
  LogSpan& operator=(const LogSpan&) = delete;

  bool active() const noexcept { return active_; }

 private:
  bool active_ = false;
};

}  // namespace norva::sdk
