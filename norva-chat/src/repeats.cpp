/*
 * Wraps a tool call in checks against repetition and turns the result into something a turn can
 * use. check_repeat asks count_repeats and then list_repeats whether to refuse, runs the tool, and
 * writes the result back through record_repeat on failure or forget_repeats on success.
 * apply_repeat_outcome then unpacks the outcome into an output or an exception. The map functions
 * take no lock themselves, so they run inside with_recent or with_failures.
 */
#include "norva-chat/src/repeats.hpp"

#include <algorithm>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/error.hpp"
#include "norva-chat/src/instructions.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::chat {

namespace {

// Age in whole seconds has reached `window`.
bool aged(MonotonicTime at, MonotonicTime now, std::chrono::seconds window) {
  // The cast drops fractions of a second: with a window of 120, an age of 119.9 s counts as 119
  // and stays, and 120.0 s has aged.
  return std::chrono::duration_cast<std::chrono::seconds>(now - at) >= window;
}

// Takes the number of earlier calls and names the one being attempted: 2 gives "third", 3 gives
// "4th". count_repeats passes only counts of 2 or more.
std::string ordinal(size_t count) {
  return count == 2 ? std::string("third") : std::to_string(count + 1) + "th";
}

}  // namespace

std::string repeat_call_key(std::string_view tool_name, const json::Value& input) {
  std::string key(tool_name);
  key.push_back('\0');
  json::Writer writer(key);
  writer.value(input);
  return key;
}

std::optional<std::string> count_repeats(RecentCalls& recent, MonotonicTime now,
                                         std::string_view session, std::string_view tool_name,
                                         std::string_view call_key) {
  // Prunes every session, not just the one asked about, so sessions that have gone quiet do not
  // stay in the map.
  for (auto it = recent.begin(); it != recent.end();) {
    auto& calls = it->second;
    calls.erase(
        std::remove_if(calls.begin(), calls.end(),
                       [&](const RecentCall& c) { return aged(c.at, now, kRecentCallWindow); }),
        calls.end());
    it = calls.empty() ? recent.erase(it) : std::next(it);
  }
  auto it = recent.find(session);
  if (it == recent.end()) return std::nullopt;
  const size_t count =
      static_cast<size_t>(std::count_if(it->second.begin(), it->second.end(),
                                        [&](const RecentCall& c) { return c.key == call_key; }));
  if (count < 2) return std::nullopt;
  return std::string(instructions::kRepeatCallLead) + std::string(tool_name) +
         std::string(instructions::kRepeatCallMiddle) + ordinal(count) +
         std::string(instructions::kRepeatCallTail);
}

std::optional<std::string> list_repeats(FailureMap& failures, MonotonicTime now,
                                        std::string_view session, std::string_view tool_name) {
  std::erase_if(failures,
                [&](const auto& entry) { return aged(entry.second.at, now, kFailureWindow); });
  auto it = failures.find({std::string(session), std::string(tool_name)});
  if (it == failures.end() || it->second.failures < 2) return std::nullopt;
  // A refused attempt restarts the 900 s: after a failure at 0 s and a refusal at 800 s, the entry
  // lasts until 1700 s unless it is cleared.
  it->second.at = now;
  return std::string(instructions::kFailedToolLead) + std::string(tool_name) +
         std::string(instructions::kFailedToolTail);
}

std::optional<std::string> record_repeat(FailureMap& failures, MonotonicTime now,
                                         std::string_view session, std::string_view tool_name) {
  // operator[] creates a zero count for a first failure, so the increment gives 1 and no notice;
  // the next gives 2 and the notice.
  FailureEntry& entry = failures[{std::string(session), std::string(tool_name)}];
  entry.at = now;
  entry.failures += 1;
  if (entry.failures < 2) return std::nullopt;
  return "`" + std::string(tool_name) + std::string(instructions::kFailedToolNotice);
}

// Appending keeps a session's calls oldest first as long as callers pass times that do not go
// back. Old calls are pruned in count_repeats, not here.
void forget_repeats(RecentCalls& recent, MonotonicTime now, std::string_view session,
                    std::string_view call_key) {
  auto it = recent.find(session);
  if (it == recent.end())
    it = recent.emplace(std::string(session), std::vector<RecentCall>{}).first;
  it->second.push_back(RecentCall{now, std::string(call_key)});
}

RepeatRegistry& process_repeat_registry() {
  static NoDestructor<RepeatRegistry> registry;
  return *registry;
}

RepeatOutcome check_repeat(const Tool& tool, json::Value input, const ChatContext& context,
                           std::stop_token stop, RepeatRegistry& registry,
                           const platform::Env& env) {
  // Moves `input` away, so it may run once at most and the key must be built before it. Catching
  // the exception lets the failure be counted before apply_repeat_outcome throws it on.
  auto run = [&]() -> std::variant<ToolOutput, std::exception_ptr> {
    try {
      return tool.call(std::move(input), context, stop);
    } catch (...) {
      return std::current_exception();
    }
  };
  if (!tool.repeat_checked() || context.direct_run) return RepeatRan{run(), std::nullopt};

  const std::string name = tool.definition().name;
  const std::string& session = context.session_id();
  const std::string key = repeat_call_key(name, input);
  if (auto refusal = registry.with_recent([&](RecentCalls& recent) {
        return count_repeats(recent, env.monotonic_now(), session, name, key);
      })) {
    return RepeatRefused{std::move(*refusal)};
  }
  if (auto refusal = registry.with_failures([&](FailureMap& failures) {
        return list_repeats(failures, env.monotonic_now(), session, name);
      })) {
    return RepeatRefused{std::move(*refusal)};
  }

  RepeatRan ran{run(), std::nullopt};
  // A cancelled turn drops the call: nothing is recorded for it.
  if (stop.stop_requested()) return ran;

  const auto* output = std::get_if<ToolOutput>(&ran.outcome);
  // `output` is null when the tool threw, so an exception and an output without blocks take the
  // same failure path.
  const bool succeeded = output && output->has_blocks();
  registry.with_failures([&](FailureMap& failures) {
    if (succeeded) {
      // Success removes the entry, so only consecutive failures add up: fail, succeed, fail leaves
      // 1 and brings no notice.
      failures.erase({session, name});
    } else {
      ran.notice = record_repeat(failures, env.monotonic_now(), session, name);
    }
  });
  if (succeeded) {
    registry.with_recent(
        [&](RecentCalls& recent) { forget_repeats(recent, env.monotonic_now(), session, key); });
  }
  return ran;
}

ToolOutput apply_repeat_outcome(RepeatOutcome outcome) {
  if (auto* refused = std::get_if<RepeatRefused>(&outcome))
    return ToolOutput::plain(std::move(refused->text));
  auto& ran = std::get<RepeatRan>(outcome);
  if (auto* error = std::get_if<std::exception_ptr>(&ran.outcome)) {
    // Without a notice the original exception goes on with its type intact; with one, a ChatError
    // carrying both texts takes its place.
    if (!ran.notice) std::rethrow_exception(*error);
    try {
      std::rethrow_exception(*error);
    } catch (const std::exception& e) {
      throw ChatError(ChatErrorKind::ToolFailed, chain_text(e) + "\n\n" + *ran.notice);
    }
  }
  ToolOutput output = std::move(std::get<ToolOutput>(ran.outcome));
  if (ran.notice && !output.has_blocks()) output.text += "\n\n" + *ran.notice;
  return output;
}

void clear_session_repeats(RepeatRegistry& registry, std::string_view session) {
  registry.with_failures([&](FailureMap& failures) {
    std::erase_if(failures, [&](const auto& e) { return e.first.first == session; });
  });
}

}  // namespace norva::chat
