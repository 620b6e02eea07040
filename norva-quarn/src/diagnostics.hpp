// The engine's diagnostics, all of them diagnostic lines of the target "norva_quarn"
// (norva-platform/src/log_line.hpp: the kit's log subscriber once one is installed, else standard
// error): debug lines behind NORVA_QUARN_DEBUG_PDFIUM, notices, and log events with a field.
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

// "[quarn/pdfium] {text}" as a notice, when the debug switch is on.
void debug_line(const Context& ctx, std::string_view text);

// `line` at warning level, whatever the switch says.
void notice(std::string_view line);

// Lines of their level: the message, then " key=value" when a field is given.
void log_debug(std::string_view message, std::string_view field = {}, std::string_view value = {});
void log_warn(std::string_view message, std::string_view field = {}, std::string_view value = {});

}  // namespace norva::quarn
