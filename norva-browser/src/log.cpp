#include "norva-browser/src/log.hpp"

#include <spdlog/spdlog.h>

#include "norva-error/src/debug_form.hpp"

namespace norva::browser {

void log_debug(std::string_view line) {
  spdlog::default_logger_raw()->debug("{}", debug::log_line_text(line));
}

void log_warning(std::string_view line) {
  spdlog::default_logger_raw()->warn("{}", debug::log_line_text(line));
}

}  // namespace norva::browser
