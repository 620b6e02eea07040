#include "norva-browser/src/log.hpp"

#include <spdlog/spdlog.h>

namespace norva::browser {

void log_debug(std::string_view line) { spdlog::default_logger_raw()->debug("{}", line); }

void log_warning(std::string_view line) { spdlog::default_logger_raw()->warn("{}", line); }

}  // namespace norva::browser
