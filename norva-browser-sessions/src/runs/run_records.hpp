// The records a recipe's browser steps leave: one step record per step in the run's log, the
// failure record of a failed step, the run log, the references of every step artifact, the
// action as those records show it (typed values masked), the size check of a step, and the
// pick of a step's earlier good snapshots for a repair.
//
// Records are JSON values whose objects keep their members in byte order at every level and
// are written compactly. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-browser/src/error.hpp"
#include "norva-browser/src/records.hpp"
#include "norva-chat/src/context/host_records.hpp"
#include "norva-json/src/value.hpp"

namespace norva::browser_sessions {

inline constexpr std::string_view kMaskedValue = "\u2022\u2022\u2022";

// The action with "kind" among its members in byte order, unmasked.
json::Value sorted_action_json(const browser::BrowserAction& action);
// The same with a fill value, a select option and each non-empty hand-off value as "•••".
json::Value masked_action_json(const browser::BrowserAction& action);

// "hand-off fields are too many or too long" (over 50 fields or a value over 10,000 bytes),
// "fill value is too long" (over 10,000 bytes), or nothing.
std::optional<std::string> check_hand_off_sizes(const browser::BrowserAction& action);

// step_id, step_index, display "hidden", name = title, then run_id when there is one.
chat::ArtifactRefs browser_artifact_refs(const std::optional<std::string>& run_id,
                                         const browser::BrowserStep& step, std::string title);

// What a step saw around its action.
struct StepEvidence {
  std::vector<json::Value> blocked;  // {"navigation", "reason", "url"}
  std::optional<std::string> url_before;
  std::optional<std::string> url_after;
  std::optional<std::vector<uint8_t>> screenshot;
  std::optional<json::Value> snapshot;
  uint64_t duration_ms = 0;
};

// A step's record before its outcome: every member but "status", "error" and "file".
json::Value step_record(const browser::BrowserStep& step, const StepEvidence& evidence,
                        const std::optional<std::string>& screenshot_id,
                        const std::optional<std::string>& snapshot_id);
// The completion: "status" "ok" with the file when there is one, or "failed" with "error".
void complete_step_record(json::Value& record, const browser::browser_outcome::Download* file);
void fail_step_record(json::Value& record, const std::string& error);

json::Value failure_record(const browser::BrowserStep& step, const browser::BrowserError& error,
                           const StepEvidence& evidence,
                           const std::optional<std::string>& screenshot_id,
                           const std::optional<std::string>& snapshot_id);

json::Value run_log_record(const std::optional<std::string>& run_id,
                           const std::vector<std::string>& domains, bool failed,
                           std::vector<json::Value> steps);

// A notebook artifact as its listing gives it, with its references.
using ListedArtifact = std::pair<chat::ArtifactEntry, chat::ArtifactRefs>;

// The value of the first reference named exactly `key`; a later pair of the same key is not
// consulted.
std::optional<std::string> first_ref(const chat::ArtifactRefs& refs, std::string_view key);

// The snapshots of `step_id` whose step_status is exactly "ok" and that are not of `run_id`
// (one without run_id stays), in their order. The repair flow picks the last good page of the
// failed step from them.
std::vector<ListedArtifact> earlier_good_snapshots(std::vector<ListedArtifact> candidates,
                                                   std::string_view step_id,
                                                   std::string_view run_id);

}  // namespace norva::browser_sessions
