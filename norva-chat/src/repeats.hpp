// The repeated-call check between the turn loop (or a voice session) and the tools that look
// things up in outside systems.
//
// It refuses a call when the same session made two identical successful calls in the last 120
// seconds, refuses calls of a tool that failed twice in a row for the session (for 900 seconds
// after the last attempt), and adds a notice to the second consecutive failure. A call counts as
// failed when it throws or yields a plain-text output, and as successful when its output has
// content blocks. Only tools whose `repeat_checked` is true take part, and never a call that the
// user started directly (the context's `direct_run`).
//
// This is the one registry of repeated calls in the process; the voice session uses it too, and
// nothing keeps a second store or threshold of its own. Its four operations on the maps are all
// there is: `count_repeats` and `forget_repeats` over recent successful calls (keyed by the call
// key, so by tool and input), `list_repeats` and `record_repeat` over failures. Failures are
// counted per (session, tool name), whatever the input: a tool that keeps failing is refused
// however its next call is worded. The second consecutive failure brings the notice ("`", the
// tool name, the instruction), and every later attempt is refused. A session's failures are
// cleared at the start of each of its turns (and by the voice session when a call ends), so a new
// turn may try a failed tool again; identical successful calls still count until they age out.
//
// A RepeatRegistry keeps both maps, each with a lock that covers a single map operation; no
// lock is held while a tool runs, and the two are never held together. The process keeps one
// (`process_repeat_registry`), shared by every turn and voice session; tests make their own.
// Times are read from the platform Env's monotonic clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "norva-chat/src/tool.hpp"

namespace norva::platform {
class Env;
}  // namespace norva::platform

namespace norva::chat {

using MonotonicTime = std::chrono::steady_clock::time_point;

struct RecentCall {
  MonotonicTime at;
  std::string key;
};
// Session id → its successful calls, oldest first.
using RecentCalls = std::map<std::string, std::vector<RecentCall>, std::less<>>;

struct FailureEntry {
  MonotonicTime at;       // the last failure or refused attempt
  uint64_t failures = 0;  // consecutive failures
};
// (session id, tool name) → its failures.
using FailureMap = std::map<std::pair<std::string, std::string>, FailureEntry>;

inline constexpr std::chrono::seconds kRecentCallWindow{120};
inline constexpr std::chrono::seconds kFailureWindow{900};

// The call key: the tool's name, U+0000, and the compact JSON text of the input (object members
// in ascending byte order, so member order does not matter).
std::string repeat_call_key(std::string_view tool_name, const json::Value& input);

// The operations on the maps; the caller holds the map's lock.
// Drops every recorded call 120 s old or more (and sessions left empty), then refuses when the
// session has two or more calls with this key.
std::optional<std::string> count_repeats(RecentCalls& recent, MonotonicTime now,
                                         std::string_view session, std::string_view tool_name,
                                         std::string_view call_key);
// Drops every entry 900 s old or more, then refuses (and restarts the entry's window) when the
// tool has failed twice or more for the session.
std::optional<std::string> list_repeats(FailureMap& failures, MonotonicTime now,
                                        std::string_view session, std::string_view tool_name);
// Counts one more failure; from the second on, the notice.
std::optional<std::string> record_repeat(FailureMap& failures, MonotonicTime now,
                                         std::string_view session, std::string_view tool_name);
// Records one successful call.
void forget_repeats(RecentCalls& recent, MonotonicTime now, std::string_view session,
                    std::string_view call_key);

class RepeatRegistry {
 public:
  // Runs `f` on the map under its lock.
  template <class F>
  auto with_recent(F&& f) {
    std::lock_guard lock(recent_mutex_);
    return f(recent_);
  }
  template <class F>
  auto with_failures(F&& f) {
    std::lock_guard lock(failure_mutex_);
    return f(failures_);
  }

 private:
  std::mutex recent_mutex_;
  RecentCalls recent_;
  std::mutex failure_mutex_;
  FailureMap failures_;
};

// The registry of the process (never destroyed).
RepeatRegistry& process_repeat_registry();

// The outcome of one checked call: refused (the tool was not called), or ran with the tool's
// output or error and an optional notice.
struct RepeatRefused {
  std::string text;
};
struct RepeatRan {
  std::variant<ToolOutput, std::exception_ptr> outcome;
  std::optional<std::string> notice;
};
using RepeatOutcome = std::variant<RepeatRefused, RepeatRan>;

// Calls `tool` through the check. When `stop` is requested by the time the tool returns (the
// turn was cancelled), nothing is recorded for the call.
RepeatOutcome check_repeat(const Tool& tool, json::Value input, const ChatContext& context,
                           std::stop_token stop, RepeatRegistry& registry,
                           const platform::Env& env);

// The tool's outcome as the loop uses it: a refusal becomes a plain-text output; a notice is
// appended (after a blank line) to a plain-text output or to the error's full message. An error
// is rethrown (with the notice, as a ChatError ToolFailed).
ToolOutput apply_repeat_outcome(RepeatOutcome outcome);

// Removes every failure entry of the session (a new turn starts with a clean slate); recent
// identical calls still count until they age out.
void clear_session_repeats(RepeatRegistry& registry, std::string_view session);

}  // namespace norva::chat
