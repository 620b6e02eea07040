// The persistent work queue: rows of the `work_items` table of the runtime-state store. The
// operations that claim, lease, complete, retry, dismiss and reroute items are methods of
// RuntimeStateStore; each is one statement, so a claim is race-free without a transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norva::runtime_state {

// The status texts, in this order: "queued", "running", "done", "failed", "unroutable",
// "unreadable", "dismissed".
enum class WorkItemStatus { Queued, Running, Done, Failed, Unroutable, Unreadable, Dismissed };

// Exact, case-sensitive; any other text gives none.
std::optional<WorkItemStatus> parse_work_item_status(std::string_view text);
std::string_view work_item_status_text(WorkItemStatus status);

// The kind of a Sync1 loan-application item, never taken by the claim of the oldest item.
inline constexpr std::string_view kSync1ApplicationKind = "sync1_application";

// One row of `work_items`; the row keeps its status as text.
struct WorkItem {
  std::string id;
  std::string source;
  std::optional<std::string> external_ref = std::nullopt;
  std::string dedup_key;  // unique; an item reusing a key is not stored
  std::string kind;
  std::string payload_json;
  std::optional<std::string> queue_name = std::nullopt;
  std::optional<std::string> product_key = std::nullopt;
  std::optional<std::string> recipe_key = std::nullopt;
  std::string status;
  std::optional<std::string> notebook_id = std::nullopt;
  std::optional<std::string> run_id = std::nullopt;
  std::optional<std::string> lease_expires_at = std::nullopt;
  std::optional<std::string> error = std::nullopt;
  int64_t attempts = 0;  // claims since creation or the latest reroute
  std::optional<std::string> next_attempt_at = std::nullopt;
  std::optional<std::string> started_at = std::nullopt;
  std::optional<std::string> result_json = std::nullopt;
  std::string first_seen_at;  // the queue's order
  std::string updated_at;
  bool operator==(const WorkItem&) const = default;
};

// What complete_work_item records. notebook_id and run_id replace the stored ones only when
// given; error replaces the stored one (none clears it).
struct WorkItemCompletion {
  WorkItemStatus status = WorkItemStatus::Done;
  std::optional<std::string> notebook_id = std::nullopt;
  std::optional<std::string> run_id = std::nullopt;
  std::optional<std::string> error = std::nullopt;
};

// The new payload and routing of a rerouted item, and the status it restarts in.
struct WorkItemReroute {
  std::string payload_json;
  std::optional<std::string> queue_name = std::nullopt;
  std::optional<std::string> product_key = std::nullopt;
  std::optional<std::string> recipe_key = std::nullopt;
  WorkItemStatus status = WorkItemStatus::Queued;
  std::optional<std::string> error = std::nullopt;
};

// Turns a prefix into a LIKE pattern (used with ESCAPE '\') that matches exactly the texts
// beginning with it: backslash, "%" and "_" are escaped, then "%" is appended.
std::string escape_like_prefix(std::string_view prefix);

}  // namespace norva::runtime_state
