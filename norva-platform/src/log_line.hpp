// Diagnostic lines: the single lines that document processing, the PDF engine, the inference
// client, the credential store and the other components below the kit write about their work
// ("[auto-process] ...", "[segment_inference] ...", "[page-images] ..."). Each has a level and
// a target, as the lines of the kit's logging facade (norva-sdk/src/log.hpp) do.
//
// Once the kit's logging set-up has installed the process's subscriber, it routes every line
// there (route_log_lines): the subscriber's filter (SPDLOG_LEVEL, ./norva --log) decides, and a
// line that passes takes the subscriber's form and stream. Before that (a program or a test that
// opens no kit) a line of level Info or above goes to standard error as it is, and a debug line
// nowhere.
//
//   platform::log_line(LineLevel::Warn, "norva_processing::segments",
//                      "[segment_inference] {} left unclassified: {}", file, reason);
//
// The text is formatted only when the line would be written. Never put a secret in a line.
//
// Threads: any; each line is written whole, with one call.
#pragma once

#include <fmt/core.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace norva::platform {

enum class LineLevel : uint8_t { Debug, Info, Warn, Error };

// Whether a line of `level` for `target` would be written: the route's filter, else any line
// above Debug.
bool log_line_enabled(LineLevel level, std::string_view target);
// Writes one line (without its line feed).
void write_log_line(LineLevel level, std::string_view target, std::string_view line);

template <class... Args>
void log_line(LineLevel level, std::string_view target, fmt::format_string<Args...> format,
              Args&&... args) {
  if (!log_line_enabled(level, target)) return;
  write_log_line(level, target, fmt::format(format, std::forward<Args>(args)...));
}

// The subscriber's side, installed once by the logging set-up and kept for the process.
struct LineRoute {
  bool (*enabled)(LineLevel level, std::string_view target) = nullptr;
  void (*write)(LineLevel level, std::string_view target, std::string_view line) = nullptr;
};
void route_log_lines(LineRoute route);

// For tests: while one lives, every line of every thread, whatever its level, is kept in it
// (the line and a line feed) and goes nowhere else. One at a time; not nested.
class LogLineCapture {
 public:
  LogLineCapture();
  ~LogLineCapture();
  LogLineCapture(const LogLineCapture&) = delete;
  LogLineCapture& operator=(const LogLineCapture&) = delete;

  // The lines kept so far.
  std::string text() const;
  // The lines kept so far, which are then forgotten.
  std::string take();
};

}  // namespace norva::platform
