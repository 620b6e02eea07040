/*
 * Passes the engine's lines to the platform's log writer under one fixed target, so that debug and
 * warning lines carry the same name.
 */
#include "norva-browser/src/log.hpp"

#include "norva-platform/src/log_line.hpp"

namespace norva::browser {

namespace {
constexpr std::string_view kTarget = "norva_browser";
}  // namespace

void log_debug(std::string_view line) {
  platform::write_log_line(platform::LineLevel::Debug, kTarget, line);
}

void log_warning(std::string_view line) {
  platform::write_log_line(platform::LineLevel::Warn, kTarget, line);
}

}  // namespace norva::browser
