// Chat retention: the two limits kept in the runtime state (chatRetentionDays: whole
// conversations idle longer than that many days are deleted; chatEpisodesKept: conversations that
// compact automatically keep that many closed episodes), their reading and writing, and one run
// of both. Nothing applies them on a timer: the application calls chat.applyRetention.
//
// Threads: any; the runtime state serialises its own reads and writes. A retention run holds each
// session exclusively (claim_session) only while it tests and deletes or trims it, and skips a
// session in use.
//
// Errors: sdk::SdkError ChatRetention with the validation texts below, RuntimeStateDisabled
// ("runtime state is disabled") and PoisonedLock; the runtime state's own RuntimeStateError, which
// the `chat` family maps to RuntimeState (chat_errors.hpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat-service/src/turn_runner.hpp"
#include "norva-chat-sessions/src/records.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::chat_sessions {

inline constexpr std::string_view kRetentionDaysKey = "chatRetentionDays";
inline constexpr std::string_view kEpisodesKeptKey = chat_service::kEpisodesKeptSetting;
inline constexpr uint64_t kMaxRetentionDays = 36500;
inline constexpr uint64_t kMaxEpisodesKept = chat_service::kMaxEpisodesKept;
inline constexpr std::string_view kRetentionRequired = "days or episodes is required";

// A stored chatRetentionDays text: trimmed, a signed whole number, 1 to 36500; else off.
std::optional<uint64_t> parse_retention_days(std::optional<std::string_view> stored);

// The days limit, or none when off. Fails when the store is disabled or unreadable.
std::optional<uint64_t> retention_days(sdk::NorvaKit& kit);
// The episodes limit, or none when off; every failure reads as off.
std::optional<uint64_t> episodes_kept(sdk::NorvaKit& kit) noexcept;

// chat.retention: both limits, 0 when off.
ChatRetention read_retention(sdk::NorvaKit& kit);
// chat.setRetention: validates, writes the given values in one transaction (0 as NULL) and
// answers both limits as read back.
ChatRetention set_retention(sdk::NorvaKit& kit, const RetentionParams& params, platform::Env& env);
// chat.applyRetention: deletes the idle sessions that are not pinned to an assistant (days
// limit), then trims the sessions that compact automatically (episodes limit); answers the ids
// deleted, in listing order. Per-session failures are logged as warnings.
std::vector<std::string> apply_retention(sdk::NorvaKit& kit, platform::Env& env);

}  // namespace norva::chat_sessions
