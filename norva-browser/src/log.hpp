// The engine's log lines, through the process's log subscriber (spdlog's default logger).
#pragma once

#include <string_view>

namespace norva::browser {

void log_debug(std::string_view line);
void log_warning(std::string_view line);

}  // namespace norva::browser
