// The engine's diagnostics: debug lines on standard error behind NORVA_QUARN_DEBUG_PDFIUM,
// unconditional notices, and log events through the process's log subscriber.
//
// Any thread may call these; each line is written with one call, so lines never interleave.
#pragma once

#include <string_view>

#include "norva-platform/src/environment.hpp"
#include "norva-quarn/src/context.hpp"

namespace norva::quarn {

// True when NORVA_QUARN_DEBUG_PDFIUM is exactly "1", "yes", "YES", "true" or "TRUE". Read anew
// on every call.
bool pdfium_debug_enabled(const platform::Environment& vars);

// "[quarn/pdfium] {text}\n" on standard error, when the debug switch is on.
void debug_line(const Context& ctx, std::string_view text);

// `line` and a newline on standard error, whatever the switch says.
void notice(std::string_view line);

// Events of the log subscriber (spdlog's default logger): the message, then "key=value" fields.
void log_debug(std::string_view message, std::string_view field = {}, std::string_view value = {});
void log_warn(std::string_view message, std::string_view field = {}, std::string_view value = {});

}  // namespace norva::quarn
