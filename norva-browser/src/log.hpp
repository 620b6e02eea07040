// The engine's log lines: diagnostic lines of the target "norva_browser"
// (norva-platform/src/log_line.hpp), which reach the kit's log subscriber once one is installed.
#pragma once

#include <string_view>

namespace norva::browser {

void log_debug(std::string_view line);
void log_warning(std::string_view line);

}  // namespace norva::browser
