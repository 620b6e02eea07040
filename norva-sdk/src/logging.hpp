// Logging set-up: one process-wide log subscriber, built on spdlog.
//
// The subscriber is a formatting layer (spdlog's default line: time stamp, logger name as the
// target, level, message) written to standard output, plus a filter of events by target and
// level. Code logs through log_target("norva_sdk::kit"), a spdlog logger whose level the filter
// sets; the components below the kit write their diagnostic lines through
// norva-platform/src/log_line.hpp, which reaches the same subscriber once it is installed
// (spdlog's own default logger is not part of it). Nothing of the kit's facade is written before
// a subscriber is installed, and only the first installation in a process takes effect.
//
// Filter directives (the text of SPDLOG_LEVEL): a comma-separated list, each part a level alone
// ("info") or a target and a level ("norva_sdk::kit=debug"). Levels are trace, debug, info,
// warn (or warning), error, critical and off, in any letter case. A target directive applies to
// the target itself and to targets below it ("norva_sdk" covers "norva_sdk::kit"); the longest
// match wins, and a later directive for the same target replaces an earlier one. Targets that no
// directive covers get the bare level, or nothing when only target directives were given. An
// empty part is skipped; an unusable one is skipped and reported on standard error. When no
// usable part remains, events of level error and above pass.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-sdk/src/log.hpp"

namespace spdlog {
class logger;
}

namespace norva::sdk {

class LogFilter {
 public:
  // The lowest level that passes for `target` (Off: nothing passes).
  LogLevel level_for(std::string_view target) const;
  bool enabled(std::string_view target, LogLevel level) const {
    LogLevel min = level_for(target);
    return min != LogLevel::Off && level >= min;
  }

 private:
  friend LogFilter build_log_filter(std::string_view directives, std::ostream& diagnostics);

  std::optional<LogLevel> default_level_;
  std::vector<std::pair<std::string, LogLevel>> targets_;
};

// Builds the filter from directive text; unusable parts are reported to `diagnostics`.
LogFilter build_log_filter(std::string_view directives, std::ostream& diagnostics);
LogFilter build_log_filter(std::string_view directives);  // reports to standard error

// Reads an environment variable; none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
EnvLookup process_environment();

// The directive text: SPDLOG_LEVEL when it is set and valid UTF-8, else "info".
std::string log_directive_from_env(const EnvLookup& env);
// Whether lines are coloured: yes unless NO_COLOR is set to a non-empty value.
bool log_colors_from_env(const EnvLookup& env);

// Installs the process-wide subscriber: `filter` and the formatting layer writing to `out`,
// coloured with ANSI escapes when `ansi`; the diagnostic lines of the components below the kit
// (norva-platform/src/log_line.hpp) are routed to it from then on. Returns false, and changes
// nothing, when a subscriber is already installed.
bool install_log_subscriber(LogFilter filter, bool ansi, std::FILE* out = stdout);

// The bytes that draw the status line a terminal shows below the log lines (the command line's
// progress line), or empty for none: while one is set, each log line is written as a clearing
// of the terminal's line, the log line and then these bytes, with one call.
void set_status_line(std::string_view drawing);

// What opening a kit calls: builds the filter and the layer from the environment and installs
// them; a refusal (a subscriber already installed) is not an error.
bool init_logging(const EnvLookup& env = process_environment());

// The logger of one target, for the logging set-up and its tests (other code logs through
// log.hpp). Loggers made before the subscriber is installed pick it up then. The loggers belong
// to the subscriber; none is handed to spdlog's own registry, so nothing of ours is left for
// spdlog to destroy after the addon is gone.
std::shared_ptr<spdlog::logger> log_target(const std::string& target);

// log_enabled (log.hpp): whether the installed subscriber lets `level` through for `target`;
// false before one is installed. Cheap: the filter never changes once installed.
//
// LogSpan (log.hpp): while it lives, every line its thread writes carries the span's name before
// the message ("callJson: …"; nested spans outermost first, joined by ":"). It exists only when
// the subscriber enables `level` for `target`; otherwise it costs that one check. Spans belong to
// the thread that made them and must end in the reverse order of their start (scope them).
// `name` must outlive the span (a literal or a name kept for the process).

// The names of the spans open on this thread, outermost first, joined by ":" (empty when none).
std::string current_log_spans();

}  // namespace norva::sdk
