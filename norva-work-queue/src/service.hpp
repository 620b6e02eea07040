// The job service and the work-queue service over the kit's runtime-state store. Jobs are
// checked here before they are written; a job's run and an item's work are those of its kind
// (kinds.hpp), and this service claims, leases, finishes and retries the items.
//
// Errors: a refusal (a bad job setting, an unknown item or job, a bad status word or time) is
// the kit's WorkflowRun error with its text; store failures are the kit's RuntimeState error.
// Threads: any thread; runners run on the caller's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-work-queue/src/kinds.hpp"
#include "norva-work-queue/src/records.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::work_queue {

// The job kinds the service accepts, in the order the refusal lists them.
inline constexpr std::string_view kJobKinds[] = {"watch-folder", "poll-inbox", "poll-sync1",
                                                 "archive-notebooks"};
inline constexpr int64_t kMinIntervalMinutes = 5;
inline constexpr int64_t kMaxIntervalMinutes = 10'080;  // one week

// Only the letters and digits of `text` (any script), lower-cased.
std::string fold_label_key(std::string_view text);

// ---- jobs ----

// Throws the refusal of a bad kind, interval, anchor time or active hours.
void check_job_kind(std::string_view kind);
void check_job_schedule(int64_t interval_minutes, const std::optional<std::string>& anchor_time,
                        const std::optional<std::string>& active_hours);

JobReply job_reply(const runtime_state::Job& job);
JobReply create_job(sdk::NorvaKit& kit, const CreateJobInput& input);
// Throws for an unknown id.
JobReply update_job(sdk::NorvaKit& kit, const JobUpdateParams& params);
// Enabled jobs whose interval has passed since their last run (counted from the anchor time
// when there is one), inside their active hours, at the kit clock's now.
std::vector<JobReply> due_jobs(sdk::NorvaKit& kit);
// Runs the job's kind and records the run; a kind without a runner, or a runner that throws,
// records "failed" with the text.
JobStatusReply run_job_now(sdk::NorvaKit& kit, std::string_view id, const JobCredentials& creds);
// The runtime-state key "job:{}:continue": "true" when `more`, removed otherwise.
void set_job_continue(sdk::NorvaKit& kit, std::string_view job_id, bool more);

// ---- the work queue ----

// The intake state shown as a work item's "outcome".
std::string derive_outcome(const runtime_state::WorkItem& item,
                           const std::optional<WorkItemResult>& result);
WorkItemReply work_item_reply(const runtime_state::WorkItem& item);
// The written IntakeOutcome: {"outcome", then "item" when given, then "reason" when given}.
std::string intake_outcome_json(std::string_view outcome,
                                const std::optional<runtime_state::WorkItem>& item,
                                const std::optional<std::string>& reason);
WorkItemEventReply work_item_event_reply(const runtime_state::WorkItemEvent& event);

std::optional<runtime_state::WorkItem> get_work_item(sdk::NorvaKit& kit, std::string_view id);
// The items whose dedup key begins with `prefix`, most recently updated first.
std::vector<runtime_state::WorkItem> find_work_item_by_dedup_pattern(sdk::NorvaKit& kit,
                                                                     std::string_view prefix);

inline constexpr int64_t kLeaseMinutes = 30;
inline constexpr int64_t kRetryDelayMinutes = 15;

struct WorkItemRun {
  runtime_state::WorkItem item;            // as stored afterwards
  std::optional<std::string> intake_json;  // what the kind's run answered
  bool ran = false;                        // whether this call claimed and ran it
};
// Expired leases go back to the queue first; then the item is claimed (exclusively where its
// kind says), run through its kind and finished "done" with its result or "failed" with the
// failure's text and the notebook the run left. Throws for an unknown id.
WorkItemRun run_work_item(sdk::NorvaKit& kit, std::string_view id);
// A failed item back to the queue, its next attempt 15 minutes on, with a "retry_scheduled"
// event; throws when its kind cannot retry it. Answers whether the item was requeued.
bool schedule_work_item_retry(sdk::NorvaKit& kit, std::string_view id);

// Throws the WorkflowRun refusal with `text`.
[[noreturn]] void refuse(std::string text);

}  // namespace norva::work_queue
