/*
 * Sends the engine's messages to the platform's log under one target. Log events share a helper
 * that appends an optional field, while notices are handed over as finished text. Debug lines
 * check the switch first and then go out as notices, so they appear at warning level.
 */
#include "norva-quarn/src/diagnostics.hpp"

#include <string>

#include "norva-json/src/text.hpp"
#include "norva-platform/src/log_line.hpp"

namespace norva::quarn {

namespace {

constexpr std::string_view kTarget = "norva_quarn";

void log_event(platform::LineLevel level, std::string_view message, std::string_view field,
               std::string_view value) {
  // The field name decides: a value passed without one is dropped.
  if (field.empty()) {
    platform::log_line(level, kTarget, "{}", message);
  } else {
    platform::log_line(level, kTarget, "{} {}={}", message, field, value);
  }
}

}  // namespace

bool pdfium_debug_enabled(const platform::Environment& vars) {
  const std::optional<std::string> value = vars.get("NORVA_QUARN_DEBUG_PDFIUM");
  // An unset variable or one that is not valid UTF-8 counts as off.
  if (!value || !json::is_valid_utf8(*value)) return false;
  return *value == "1" || *value == "yes" || *value == "YES" || *value == "true" ||
         *value == "TRUE";
}

void notice(std::string_view line) {
  platform::write_log_line(platform::LineLevel::Warn, kTarget, line);
}

void debug_line(const Context& ctx, std::string_view text) {
  if (!pdfium_debug_enabled(ctx.vars())) return;
  std::string line = "[quarn/pdfium] ";
  line.append(text);
  notice(line);
}

void log_debug(std::string_view message, std::string_view field, std::string_view value) {
  log_event(platform::LineLevel::Debug, message, field, value);
}

void log_warn(std::string_view message, std::string_view field, std::string_view value) {
  log_event(platform::LineLevel::Warn, message, field, value);
}

}  // namespace norva::quarn
