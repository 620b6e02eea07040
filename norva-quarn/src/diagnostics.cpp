#include "norva-quarn/src/diagnostics.hpp"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <string>

#include "norva-json/src/text.hpp"

namespace norva::quarn {

bool pdfium_debug_enabled(const platform::Environment& vars) {
  const std::optional<std::string> value = vars.get("NORVA_QUARN_DEBUG_PDFIUM");
  if (!value || !json::is_valid_utf8(*value)) return false;
  return *value == "1" || *value == "yes" || *value == "YES" || *value == "true" ||
         *value == "TRUE";
}

void notice(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 1);
  out.append(line).push_back('\n');
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

void debug_line(const Context& ctx, std::string_view text) {
  if (!pdfium_debug_enabled(ctx.vars())) return;
  std::string line = "[quarn/pdfium] ";
  line.append(text);
  notice(line);
}

namespace {

void log_event(spdlog::level::level_enum level, std::string_view message, std::string_view field,
               std::string_view value) {
  if (!spdlog::should_log(level)) return;
  if (field.empty()) {
    spdlog::log(level, "{}", message);
  } else {
    spdlog::log(level, "{} {}={}", message, field, value);
  }
}

}  // namespace

void log_debug(std::string_view message, std::string_view field, std::string_view value) {
  log_event(spdlog::level::debug, message, field, value);
}

void log_warn(std::string_view message, std::string_view field, std::string_view value) {
  log_event(spdlog::level::warn, message, field, value);
}

}  // namespace norva::quarn
