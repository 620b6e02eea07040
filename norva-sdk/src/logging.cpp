#include "norva-sdk/src/logging.hpp"

#include "norva-error/src/debug_form.hpp"
#include "norva-error/src/no_destructor.hpp"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/spdlog.h>

#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>

#include "norva-json/src/text.hpp"
#include "norva-platform/src/log_line.hpp"
#include "norva-sdk/src/logging_layer.hpp"

namespace norva::sdk {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::optional<LogLevel> parse_level(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::pair<std::string_view, LogLevel> kLevels[] = {
      {"trace", LogLevel::Trace},       {"debug", LogLevel::Debug},  {"info", LogLevel::Info},
      {"warn", LogLevel::Warn},         {"warning", LogLevel::Warn}, {"error", LogLevel::Error},
      {"critical", LogLevel::Critical}, {"off", LogLevel::Off}};
  for (const auto& [name, level] : kLevels) {
    if (name == lower) return level;
  }
  return std::nullopt;
}

// `target` is `prefix` itself or lies below it ("a::b" below "a").
bool covers(std::string_view prefix, std::string_view target) {
  if (target.substr(0, prefix.size()) != prefix) return false;
  return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

spdlog::level::level_enum to_spdlog(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return spdlog::level::trace;
    case LogLevel::Debug: return spdlog::level::debug;
    case LogLevel::Info: return spdlog::level::info;
    case LogLevel::Warn: return spdlog::level::warn;
    case LogLevel::Error: return spdlog::level::err;
    case LogLevel::Critical: return spdlog::level::critical;
    case LogLevel::Off: break;
  }
  return spdlog::level::off;
}

// The sink every logger writes to: it forwards to the installed formatting layer, and drops
// events before one is installed (loggers are then off anyway).
class SubscriberSink final : public spdlog::sinks::sink {
 public:
  void install(std::shared_ptr<spdlog::sinks::sink> layer) {
    layer_owner_ = std::move(layer);
    layer_.store(layer_owner_.get(), std::memory_order_release);
  }
  void log(const spdlog::details::log_msg& msg) override {
    if (auto* layer = layer_.load(std::memory_order_acquire)) layer->log(msg);
  }
  void flush() override {
    if (auto* layer = layer_.load(std::memory_order_acquire)) layer->flush();
  }
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  std::shared_ptr<spdlog::sinks::sink> layer_owner_;  // set once, never released
  std::atomic<spdlog::sinks::sink*> layer_{nullptr};
};

// The process-wide subscriber. Never destroyed, so loggers stay usable during exit.
struct Subscriber {
  std::mutex mutex;
  bool installed = false;
  std::atomic<bool> ready{false};  // set once `filter` is final: it may then be read unlocked
  LogFilter filter;
  std::shared_ptr<SubscriberSink> sink = std::make_shared<SubscriberSink>();
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Subscriber& subscriber() {
  static auto* s = new Subscriber();
  return *s;
}

}  // namespace

LogLevel LogFilter::level_for(std::string_view target) const {
  const std::pair<std::string, LogLevel>* best = nullptr;
  for (const auto& directive : targets_) {
    if (covers(directive.first, target) &&
        (best == nullptr || directive.first.size() > best->first.size())) {
      best = &directive;
    }
  }
  if (best != nullptr) return best->second;
  return default_level_.value_or(LogLevel::Off);
}

LogFilter build_log_filter(std::string_view directives, std::ostream& diagnostics) {
  LogFilter filter;
  bool usable = false;
  while (!directives.empty()) {
    size_t comma = directives.find(',');
    std::string_view part = trim(directives.substr(0, comma));
    directives =
        comma == std::string_view::npos ? std::string_view{} : directives.substr(comma + 1);
    if (part.empty()) continue;

    size_t eq = part.find('=');
    std::string_view target =
        eq == std::string_view::npos ? std::string_view{} : trim(part.substr(0, eq));
    std::string_view level_text = eq == std::string_view::npos ? part : trim(part.substr(eq + 1));
    std::optional<LogLevel> level = parse_level(level_text);
    if (!level || (eq != std::string_view::npos && target.empty())) {
      // The directive comes from the environment: its control characters are written escaped.
      diagnostics << "ignoring `" << norva::debug::log_line_text(part)
                  << "`: expected a level or target=level\n";
      continue;
    }
    usable = true;
    if (eq == std::string_view::npos) {
      filter.default_level_ = *level;
      continue;
    }
    auto same = std::find_if(filter.targets_.begin(), filter.targets_.end(),
                             [&](const auto& d) { return d.first == target; });
    if (same != filter.targets_.end()) {
      same->second = *level;
    } else {
      filter.targets_.emplace_back(std::string(target), *level);
    }
  }
  if (!usable) filter.default_level_ = LogLevel::Error;
  return filter;
}

LogFilter build_log_filter(std::string_view directives) {
  return build_log_filter(directives, std::cerr);
}

EnvLookup process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::string log_directive_from_env(const EnvLookup& env) {
  std::optional<std::string> value = env("SPDLOG_LEVEL");
  if (!value || !norva::json::is_valid_utf8(*value)) return "info";
  return *value;
}

bool log_colors_from_env(const EnvLookup& env) {
  std::optional<std::string> value = env("NO_COLOR");
  return !value || value->empty();
}

namespace {

// The spans open on each thread, outermost first. A fixed array (nothing to destroy when a
// thread or the process ends); spans nested deeper than its size are counted but not shown.
constexpr int kMaxSpans = 16;
struct SpanStack {
  const char* names[kMaxSpans];
  int depth;
};
thread_local SpanStack t_spans{};

// "%*": the thread's open spans and ": " before the message, or nothing.
class SpanFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg&, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    if (t_spans.depth == 0) return;
    const std::string spans = current_log_spans();
    dest.append(spans.data(), spans.data() + spans.size());
    dest.append(std::string_view(": "));
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<SpanFlag>();
  }
};

}  // namespace

namespace {

// The status line a terminal shows below the log lines (the command line's progress line), as
// the bytes that draw it; empty when none.
struct StatusLine {
  std::mutex mutex;
  std::string drawing;
};
StatusLine& status_line() {
  static NoDestructor<StatusLine> line;
  return *line;
}

// The formatting layer: spdlog's coloured line, taken whole and written with one call. While a
// status line is shown, each log line first clears it and draws it again after itself, in the
// same write, so that the status line stays below the log lines instead of taking one in.
class LineLayer final : public spdlog::sinks::sink {
 public:
  LineLayer(bool ansi, std::FILE* out) : out_(out) {
    // The coloured line is written into `pending_` through a stream of our own.
    capture_ = fopencookie(this, "w", {nullptr, &LineLayer::capture, nullptr, nullptr});
    if (capture_ != nullptr) std::setvbuf(capture_, nullptr, _IONBF, 0);
    using Colour = spdlog::sinks::ansicolor_sink<spdlog::details::console_nullmutex>;
    colour_ =
        std::make_unique<Colour>(capture_ != nullptr ? capture_ : out,
                                 ansi ? spdlog::color_mode::always : spdlog::color_mode::never);
    // spdlog's default line, with the open spans before the message.
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<SpanFlag>('*').set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%n] [%^%l%$] %*%v");
    colour_->set_formatter(std::move(formatter));
  }
  LineLayer(const LineLayer&) = delete;
  LineLayer& operator=(const LineLayer&) = delete;
  ~LineLayer() override {
    if (capture_ != nullptr) std::fclose(capture_);
  }

  void log(const spdlog::details::log_msg& msg) override {
    std::lock_guard lock(mutex_);
    if (capture_ == nullptr) {
      colour_->log(msg);
      return;
    }
    pending_.clear();
    colour_->log(msg);
    std::string text;
    {
      StatusLine& status = status_line();
      std::lock_guard status_lock(status.mutex);
      if (status.drawing.empty()) {
        text = std::move(pending_);
      } else {
        text.reserve(pending_.size() + status.drawing.size() + 4);
        text.append("\r\x1b[K").append(pending_).append(status.drawing);
      }
    }
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
  }
  void flush() override { std::fflush(out_); }
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  static ssize_t capture(void* self, const char* data, size_t size) {
    static_cast<LineLayer*>(self)->pending_.append(data, size);
    return static_cast<ssize_t>(size);
  }

  std::mutex mutex_;
  std::FILE* out_;
  std::FILE* capture_ = nullptr;
  std::string pending_;
  std::unique_ptr<spdlog::sinks::sink> colour_;
};

}  // namespace

std::shared_ptr<spdlog::sinks::sink> make_formatting_layer(bool ansi, std::FILE* out) {
  return std::make_shared<LineLayer>(ansi, out);
}

void set_status_line(std::string_view drawing) {
  StatusLine& status = status_line();
  std::lock_guard lock(status.mutex);
  status.drawing.assign(drawing);
}

bool log_enabled(std::string_view target, LogLevel level) {
  const Subscriber& s = subscriber();
  return s.ready.load(std::memory_order_acquire) && s.filter.enabled(target, level);
}

LogSpan::LogSpan(std::string_view target, const char* name, LogLevel level)
    : active_(log_enabled(target, level)) {
  if (active_) {
    if (t_spans.depth < kMaxSpans) t_spans.names[t_spans.depth] = name;
    ++t_spans.depth;
  }
}

LogSpan::~LogSpan() {
  if (active_) --t_spans.depth;
}

std::string current_log_spans() {
  std::string out;
  for (int i = 0; i < t_spans.depth && i < kMaxSpans; ++i) {
    if (!out.empty()) out += ':';
    out += t_spans.names[i];
  }
  return out;
}

namespace {

LogLevel line_level(platform::LineLevel level) noexcept {
  switch (level) {
    case platform::LineLevel::Debug: return LogLevel::Debug;
    case platform::LineLevel::Info: return LogLevel::Info;
    case platform::LineLevel::Warn: return LogLevel::Warn;
    case platform::LineLevel::Error: break;
  }
  return LogLevel::Error;
}

// The diagnostic lines of the components below the kit, through this subscriber.
constexpr platform::LineRoute kLineRoute{
    [](platform::LineLevel level, std::string_view target) {
      return log_enabled(target, line_level(level));
    },
    [](platform::LineLevel level, std::string_view target, std::string_view line) {
      log_message(target, line_level(level), line);
    }};

}  // namespace

bool install_log_subscriber(LogFilter filter, bool ansi, std::FILE* out) {
  Subscriber& s = subscriber();
  std::lock_guard lock(s.mutex);
  if (s.installed) return false;
  s.installed = true;
  s.filter = std::move(filter);
  s.ready.store(true, std::memory_order_release);
  s.sink->install(make_formatting_layer(ansi, out));
  for (auto& [target, logger] : s.loggers) logger->set_level(to_spdlog(s.filter.level_for(target)));
  platform::route_log_lines(kLineRoute);
  return true;
}

bool init_logging(const EnvLookup& env) {
  return install_log_subscriber(build_log_filter(log_directive_from_env(env)),
                                log_colors_from_env(env));
}

std::shared_ptr<spdlog::logger> log_target(const std::string& target) {
  Subscriber& s = subscriber();
  std::lock_guard lock(s.mutex);
  if (auto it = s.loggers.find(target); it != s.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(target, s.sink);
  logger->set_level(s.installed ? to_spdlog(s.filter.level_for(target)) : spdlog::level::off);
  s.loggers.emplace(target, logger);
  return logger;
}

}  // namespace norva::sdk

namespace norva::sdk {

void log_message(std::string_view target, LogLevel level, std::string_view message) {
  if (!log_enabled(target, level)) return;
  log_target(std::string(target))->log(to_spdlog(level), "{}", debug::log_line_text(message));
}

}  // namespace norva::sdk
