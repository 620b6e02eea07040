/*
 * Reads, writes and applies the two chat limits, which are kept as text in the runtime state.
 * set_retention checks both values before it builds its entries and answers through
 * read_retention, so the caller sees what the store then holds. apply_retention runs the days pass
 * first and lists the sessions again for the episodes pass, which therefore works on what the
 * first one left. Both passes claim a session before they open or delete its file, and one
 * session's failure does not stop the rest.
 */
#include "norva-chat-sessions/src/retention.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <exception>
#include <utility>

#include "norva-chat-sessions/src/session_files.hpp"
#include "norva-chat-sessions/src/trim.hpp"
#include "norva-json/src/text.hpp"
#include "norva-notebooks/src/errors.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/log.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::chat_sessions {

namespace {

using sdk::SdkError;
using sdk::SdkErrorKind;

constexpr std::string_view kLogTarget = "norva_chat_sessions::retention";

// Reads one runtime-state value (NULL and a missing row are none).
std::optional<std::string> read_setting(sdk::NorvaKit& kit, std::string_view key) {
  sdk::probe_sdk_state_lock(kit.state);
  return sdk::require_runtime_state_store(kit.stores().runtime_state).get_runtime_state_value(key);
}

std::string error_text(const std::exception_ptr& error) {
  return notebooks::notebook_error_text(error);
}

[[noreturn]] void limit_exceeded(std::string_view what, uint64_t limit) {
  throw SdkError::with_text(
      SdkErrorKind::ChatRetention,
      fmt::format("{} must be a whole number up to {}, or 0 for off", what, limit));
}

}  // namespace

std::optional<uint64_t> parse_retention_days(std::optional<std::string_view> stored) {
  if (!stored) return std::nullopt;
  std::string_view text = json::trim_unicode(*stored);
  // std::from_chars takes a minus sign but no plus, so one leading plus is removed by hand: "+30"
  // reads as 30, while "++30" is off.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text, so "30d" is off rather than 30; a number too large for
  // int64_t sets the error code and is off too.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Out-of-range values are not clamped: 36500 is kept, while 0, -1 and 36501 all read as off.
  if (value < 1 || value > static_cast<int64_t>(kMaxRetentionDays)) return std::nullopt;
  return static_cast<uint64_t>(value);
}

std::optional<uint64_t> retention_days(sdk::NorvaKit& kit) {
  const std::optional<std::string> stored = read_setting(kit, kRetentionDaysKey);
  // The view points into `stored`, which must stay alive until the parse returns.
  return parse_retention_days(stored ? std::optional<std::string_view>(*stored) : std::nullopt);
}

std::optional<uint64_t> episodes_kept(sdk::NorvaKit& kit) noexcept {
  return chat_service::chat_episodes_kept(kit);
}

// A failure to read the days limit reaches the caller, whereas a failed episodes read shows up as
// 0.
ChatRetention read_retention(sdk::NorvaKit& kit) {
  ChatRetention out;
  out.days = retention_days(kit).value_or(0);
  out.episodes = episodes_kept(kit).value_or(0);
  return out;
}

ChatRetention set_retention(sdk::NorvaKit& kit, const RetentionParams& params, platform::Env& env) {
  // A value of 0 counts as given, so switching a limit off passes this test; only a call with
  // neither value is refused.
  if (!params.days && !params.episodes) {
    throw SdkError::with_text(SdkErrorKind::ChatRetention, std::string(kRetentionRequired));
  }
  const auto beyond = [](std::optional<int64_t> value, uint64_t limit) {
    return value && (*value < 0 || static_cast<uint64_t>(*value) > limit);
  };
  // Both checks come before anything is written, so a call with days 30 and an episodes value over
  // its limit changes neither setting.
  if (beyond(params.days, kMaxRetentionDays)) limit_exceeded("days", kMaxRetentionDays);
  if (beyond(params.episodes, kMaxEpisodesKept)) limit_exceeded("episodes", kMaxEpisodesKept);
  std::vector<runtime_state::RuntimeStateEntry> entries;
  // Zero becomes a null value, which the readers take as off. Days 30 with episodes 0 gives "30"
  // for the first key and null for the second; an omitted parameter adds no entry.
  const auto entry = [&](std::string_view key, uint64_t value) {
    entries.emplace_back(std::string(key),
                         value > 0 ? std::optional(std::to_string(value)) : std::nullopt);
  };
  if (params.days) entry(kRetentionDaysKey, static_cast<uint64_t>(*params.days));
  if (params.episodes) entry(kEpisodesKeptKey, static_cast<uint64_t>(*params.episodes));
  {
    sdk::probe_sdk_state_lock(kit.state);
    sdk::require_runtime_state_store(kit.stores().runtime_state)
        .set_runtime_state_values(entries, platform::format_utc_millis(env.now()));
  }
  return read_retention(kit);
}

std::vector<std::string> apply_retention(sdk::NorvaKit& kit, platform::Env& env) {
  // The time is read once so that every session is measured against the same cutoff.
  const auto now = env.now();
  std::vector<std::string> deleted;
  std::exception_ptr days_failure;
  // A failure to read the days limit or to list the sessions is put aside here, so that the
  // episodes pass still runs before it is reported.
  try {
    if (const std::optional<uint64_t> days = retention_days(kit)) {
      // A limit of 30 days is 2,592,000 seconds. The largest, 36500 days, is 3,153,600,000
      // seconds, which a signed 32-bit number cannot hold, hence the 64-bit cast.
      const auto cutoff = now - std::chrono::seconds(static_cast<int64_t>(*days) * 86400);
      for (const NotebookSummary& session : list_chat_sessions(kit)) {
        if (is_pinned_agent_session(session.metadata)) continue;
        // The claim comes before the staleness test and lasts to the end of this loop turn, so
        // test and deletion happen under one hold; delete_chat_session takes none itself.
        std::optional<SessionHold> hold = claim_session(session.id);
        if (!hold) continue;
        if (!session_is_stale(kit, session, cutoff)) continue;
        try {
          delete_chat_session(kit, session.id);
          deleted.push_back(session.id);
        } catch (...) {
          sdk::log_warn(kLogTarget, "chat retention: could not delete session={} err={}",
                        session.id, error_text(std::current_exception()));
        }
      }
    }
  } catch (...) {
    days_failure = std::current_exception();
  }

  if (const std::optional<uint64_t> keep = episodes_kept(kit)) {
    std::vector<NotebookSummary> sessions;
    try {
      sessions = list_chat_sessions(kit);
    } catch (...) {
      // The list stays empty after this failure, so the loop below does nothing and the run still
      // returns the deleted ids.
      sdk::log_warn(kLogTarget, "chat retention: could not trim episodes err={}",
                    error_text(std::current_exception()));
    }
    for (const NotebookSummary& session : sessions) {
      const auto flag = session.metadata.find(std::string(kAutoCompactKey));
      // Only the exact text "true" opts a session in. Pinned assistant sessions are not exempt
      // here, unlike in the days pass.
      if (flag == session.metadata.end() || flag->second != "true") continue;
      std::optional<SessionHold> hold = claim_session(session.id);
      if (!hold) continue;
      try {
        notebook_file::NotebookDb db = notebooks::resolve_notebook_ref(kit, session.id);
        trim_old_episodes(db, session.id, *keep);
      } catch (...) {
        sdk::log_warn(kLogTarget, "chat retention: could not trim episodes session={} err={}",
                      session.id, error_text(std::current_exception()));
      }
    }
  }
  // The caller gets this error in place of the list of deleted ids.
  if (days_failure) std::rethrow_exception(days_failure);
  return deleted;
}

}  // namespace norva::chat_sessions
