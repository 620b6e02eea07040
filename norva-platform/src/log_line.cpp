/*
 * Decides whether a diagnostic line is wanted and sends it to one of three places: a capture, the
 * installed route, or standard error. Both steps work on one process-wide Lines, and that state
 * may change between log_line_enabled and write_log_line, so each reads the atomics anew. The
 * mutex guards the captured text; with no capture on, a line passes without taking it.
 */
#include "norva-platform/src/log_line.hpp"

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>

#include "norva-error/src/debug_form.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-platform/src/mutex.hpp"

namespace norva::platform {

namespace {

struct Lines {
  std::atomic<bool (*)(LineLevel, std::string_view)> enabled{nullptr};
  std::atomic<void (*)(LineLevel, std::string_view, std::string_view)> write{nullptr};
  std::atomic<bool> capturing{false};
  Mutex mutex;
  std::optional<std::string> captured GUARDED_BY(mutex);
};

Lines& lines() {
  static NoDestructor<Lines> state;
  return *state;
}

// Keeps the line, as it would be written, when a capture is on; false when none is.
bool capture(std::string_view line) {
  Lines& s = lines();
  if (!s.capturing.load(std::memory_order_acquire)) return false;
  const MutexLock lock(s.mutex);
  // The capture may have ended between the flag's test and the lock; the line then takes the
  // ordinary way out.
  if (!s.captured) return false;
  s.captured->append(debug::log_line_text(line)).push_back('\n');
  return true;
}

}  // namespace

bool log_line_enabled(LineLevel level, std::string_view target) {
  const Lines& s = lines();
  if (s.capturing.load(std::memory_order_acquire)) return true;
  auto* enabled = s.enabled.load(std::memory_order_acquire);
  return enabled == nullptr ? level != LineLevel::Debug : enabled(level, target);
}

void write_log_line(LineLevel level, std::string_view target, std::string_view line) {
  if (capture(line)) return;
  Lines& s = lines();
  if (auto* write = s.write.load(std::memory_order_acquire)) {
    write(level, target, line);
    return;
  }
  if (level == LineLevel::Debug) return;
  // The line's own breaks and control characters are written escaped: quoted peer text makes
  // no line of its own.
  std::string out = debug::log_line_text(line);
  out.push_back('\n');
  // One fwrite holds the stream's lock for the whole line.
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

void route_log_lines(LineRoute route) {
  Lines& s = lines();
  // The writer goes in before the filter: a thread that sees the new filter then also sees the
  // writer, so a Debug line the filter admits is not dropped by the Debug check in write_log_line.
  s.write.store(route.write, std::memory_order_release);
  s.enabled.store(route.enabled, std::memory_order_release);
}

LogLineCapture::LogLineCapture() {
  Lines& s = lines();
  const MutexLock lock(s.mutex);
  s.captured.emplace();
  s.capturing.store(true, std::memory_order_release);
}

LogLineCapture::~LogLineCapture() {
  Lines& s = lines();
  const MutexLock lock(s.mutex);
  s.capturing.store(false, std::memory_order_release);
  s.captured.reset();
}

std::string LogLineCapture::text() const {
  Lines& s = lines();
  const MutexLock lock(s.mutex);
  return s.captured.value_or(std::string());
}

std::string LogLineCapture::take() {
  Lines& s = lines();
  const MutexLock lock(s.mutex);
  std::string out = s.captured.value_or(std::string());
  if (s.captured) s.captured->clear();
  return out;
}

}  // namespace norva::platform
