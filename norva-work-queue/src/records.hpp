// The records of the `jobs`, `workQueue`, `runMessages` and `runs` families: the parameters each
// method decodes before anything runs, and the answers it writes (members in declared order).
// The runs and run messages themselves are the notebook file's records
// (norva-notebook-file/src/records.hpp), written in the form the replies carry.
//
// Plain values; any thread may build, read or copy them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value.hpp"
#include "norva-notebook-file/src/records.hpp"
#include "norva-notebooks/src/artifacts/records.hpp"
#include "norva-notebooks/src/status.hpp"

namespace norva::work_queue {

// ---- parameters ----

struct CreateJobInput {
  std::string name;
  std::string kind;
  json::Value config;
  int64_t interval_minutes = 0;
  std::optional<std::string> anchor_time;
  std::optional<std::string> active_hours;
  bool enabled = true;
};
const json::RecordDesc& record_desc(const CreateJobInput*);

struct UpdateJobInput {
  std::string name;
  json::Value config;
  int64_t interval_minutes = 0;
  std::optional<std::string> anchor_time;
  std::optional<std::string> active_hours;
  bool enabled = false;
};
const json::RecordDesc& record_desc(const UpdateJobInput*);

// `jobs.update`: the id, and the job's new settings flattened beside it.
struct JobUpdateParams {
  std::string id;
  UpdateJobInput input;
};
const json::RecordDesc& record_desc(const JobUpdateParams*);

// `jobs.get`, `jobs.delete`, and the single-id methods of `workQueue`.
struct GetParams {
  std::string id;
};
const json::RecordDesc& record_desc(const GetParams*);

struct RunNowParams {
  std::string id;
  std::optional<std::string> access_token;
  std::optional<std::string> mailbox;
  std::optional<std::string> storage_access_token;
  std::optional<std::string> storage_account;
  std::optional<std::string> storage_unavailable;
  std::optional<int64_t> storage_expires_at;
};
const json::RecordDesc& record_desc(const RunNowParams*);

struct ListParams {
  std::optional<std::string> status;
  std::optional<int64_t> limit;
};
const json::RecordDesc& record_desc(const ListParams*);

struct EventsParams {
  std::string id;
  std::optional<int64_t> limit;
};
const json::RecordDesc& record_desc(const EventsParams*);

struct FinishParams {
  std::string id;
  std::string status;
  std::optional<std::string> notebook_id;
  std::optional<std::string> run_id;
  std::optional<std::string> error;
};
const json::RecordDesc& record_desc(const FinishParams*);

struct FeedParams {
  std::string since;
  std::optional<int64_t> after_id;
  std::optional<int64_t> limit;
};
const json::RecordDesc& record_desc(const FeedParams*);

struct ResolveRouteParams {
  std::string queue;
};
const json::RecordDesc& record_desc(const ResolveRouteParams*);

struct EnqueueParams {
  std::string subject;
  std::string body;
  std::optional<std::string> external_ref;
};
const json::RecordDesc& record_desc(const EnqueueParams*);

struct DismissQueuedParams {
  std::optional<std::string> source;
  std::optional<std::string> queue;
};
const json::RecordDesc& record_desc(const DismissQueuedParams*);

struct EnqueueSync1Params {
  std::string queue;
  std::string application_id;
};
const json::RecordDesc& record_desc(const EnqueueSync1Params*);

// The stored request of a "sync1_application" work item (its payload, written as a JSON value:
// applicationId, fileIds, queue).
// Kept as a work item's stored JSON value, and read back out of that value.
struct Sync1Request {
  std::string application_id;
  std::string queue;
  std::vector<std::string> file_ids;
};
const json::RecordDesc& record_desc(const Sync1Request*);

enum class WorkflowMessageRole { User, Assistant, ToolUse, ToolResult };
const json::EnumDesc& enum_desc(const WorkflowMessageRole*);
std::string_view workflow_message_role_text(WorkflowMessageRole role);

struct SaveWorkflowMessageInput {
  std::string id;
  std::string run_id;
  std::string step_id;
  std::string agent_id;
  int64_t turn = 0;
  WorkflowMessageRole role = WorkflowMessageRole::User;
  std::string content;
  std::string created_at;
};
const json::RecordDesc& record_desc(const SaveWorkflowMessageInput*);

struct SaveRunMessageParams {
  std::string notebook_id;
  std::string run_id;
  SaveWorkflowMessageInput message;
};
const json::RecordDesc& record_desc(const SaveRunMessageParams*);

struct RunMessagesListParams {
  std::string notebook_id;
  std::string run_id;
  std::optional<std::string> step_id;
};
const json::RecordDesc& record_desc(const RunMessagesListParams*);

struct RunMessageIdParams {
  std::string notebook_id;
  std::optional<std::string> run_id;
  std::string message_id;
};
const json::RecordDesc& record_desc(const RunMessageIdParams*);

// ---- runs ----

// A run's status: the kit's enumeration of the words its row stores.
using sdk::WorkflowRunStatus;

// `runs.get`, `runs.llmCalls`.
struct RunIdParams {
  std::string notebook_id;
  std::string run_id;
};
const json::RecordDesc& record_desc(const RunIdParams*);

// The filter and page of `runs.query`: each present field must match.
struct WorkflowRunQuery {
  std::optional<std::string> notebook_id;
  std::optional<std::string> workflow_id;
  std::optional<WorkflowRunStatus> status;
  notebooks::Page page;
};
const json::RecordDesc& record_desc(const WorkflowRunQuery*);

struct RunQueryParams {
  std::string notebook_id;
  WorkflowRunQuery query;
};
const json::RecordDesc& record_desc(const RunQueryParams*);

// A new run: without `createdAt` it is made now; without provenance it has none.
struct CreateWorkflowRunInput {
  std::string id;
  std::string workflow_id;
  std::optional<notebook_file::WorkflowRunProvenance> provenance = std::nullopt;
  std::optional<std::string> created_at = std::nullopt;
};
const json::RecordDesc& record_desc(const CreateWorkflowRunInput*);

struct CreateWorkflowRunParams {
  std::string notebook_id;
  CreateWorkflowRunInput input;
};
const json::RecordDesc& record_desc(const CreateWorkflowRunParams*);

// A change to a run: each field given sets it, an absent (or null) one leaves it as it is.
struct WorkflowRunStatusUpdate {
  std::optional<WorkflowRunStatus> status;
  std::optional<std::string> current_step_id;
  std::optional<std::string> error;
  std::optional<std::string> result;  // the result's text (JSON text is written as its value)
};
const json::RecordDesc& record_desc(const WorkflowRunStatusUpdate*);

struct UpdateWorkflowRunParams {
  std::string notebook_id;
  std::string run_id;
  WorkflowRunStatusUpdate update;
};
const json::RecordDesc& record_desc(const UpdateWorkflowRunParams*);

// `runs.startStep`, `runs.completeStep`; without `at` the step's time is now.
struct RunStepParams {
  std::string notebook_id;
  std::string run_id;
  std::string step_id;
  std::optional<std::string> at;
};
const json::RecordDesc& record_desc(const RunStepParams*);

// `runs.failStep`; without `at` the failure's time is now.
struct FailRunStepParams {
  std::string notebook_id;
  std::string run_id;
  std::string step_id;
  std::string error;
  std::optional<std::string> at;
};
const json::RecordDesc& record_desc(const FailRunStepParams*);

// Token counts added to a run's totals.
struct WorkflowRunTokenUsage {
  int64_t input_tokens = 0;
  int64_t output_tokens = 0;
  int64_t cache_read_tokens = 0;
  int64_t cache_write_tokens = 0;
};
const json::RecordDesc& record_desc(const WorkflowRunTokenUsage*);

struct RunTokenUsageParams {
  std::string notebook_id;
  std::string run_id;
  WorkflowRunTokenUsage usage;
};
const json::RecordDesc& record_desc(const RunTokenUsageParams*);

// One model call made by a step of a run, as the caller records it. (The call as stored, and as
// `runs.llmCalls` lists it, is notebook_file::WorkflowRunStepLlmCall: its step is the step's row.)
struct WorkflowRunStepLlmCallRecord {
  std::string id;
  std::string run_id;
  std::string step_id;
  std::optional<std::string> message_id;
  std::string provider;
  std::string model;
  std::string call_kind;
  int64_t input_tokens = 0;
  int64_t output_tokens = 0;
  int64_t cache_read_tokens = 0;
  int64_t cache_write_tokens = 0;
  std::optional<int64_t> latency_ms;
  std::optional<std::string> error;
  std::string started_at;
  std::optional<std::string> completed_at;
  std::string created_at;
};
const json::RecordDesc& record_desc(const WorkflowRunStepLlmCallRecord*);

struct RecordRunStepLlmCallParams {
  std::string notebook_id;
  std::string run_id;
  WorkflowRunStepLlmCallRecord call;
};
const json::RecordDesc& record_desc(const RecordRunStepLlmCallParams*);

// ---- answers ----

struct JobReply {
  std::string id;
  std::string name;
  std::string kind;
  json::Value config;
  int64_t interval_minutes = 0;
  std::optional<std::string> anchor_time;
  std::optional<std::string> active_hours;
  bool enabled = false;
  std::optional<std::string> last_run_at;
  std::optional<std::string> last_status;
  std::optional<std::string> last_detail;
  std::string created_at;
  std::string updated_at;
};
const json::RecordDesc& record_desc(const JobReply*);

struct JobStatusReply {
  JobReply job;
  std::string status;
  std::optional<std::string> detail;
};
const json::RecordDesc& record_desc(const JobStatusReply*);

struct CheckCounts {
  uint64_t total = 0;
  uint64_t pass = 0;
  uint64_t fail = 0;
  uint64_t review = 0;
  uint64_t skip = 0;
};
const json::RecordDesc& record_desc(const CheckCounts*);

// What a finished intake item produced; stored with the item in this same form.
struct WorkItemResult {
  uint64_t documents_fetched = 0;
  uint64_t documents_staged = 0;
  std::optional<std::string> findings_artifact_id;
  std::optional<CheckCounts> checks;
  std::optional<std::string> quality_label;
  std::optional<std::string> quality_trust;
  std::optional<bool> findings_unreadable;  // written only when true
};
const json::RecordDesc& record_desc(const WorkItemResult*);

struct WorkItemReply {
  std::string id;
  std::string source;
  std::optional<std::string> external_ref;
  std::string dedup_key;
  std::string kind;
  json::Value payload;
  std::optional<std::string> queue_name;
  std::optional<std::string> product_key;
  std::optional<std::string> recipe_key;
  std::string status;
  std::optional<std::string> notebook_id;
  std::optional<std::string> run_id;
  std::optional<std::string> error;
  int64_t attempts = 0;
  std::optional<std::string> next_attempt_at;
  std::optional<std::string> started_at;
  std::optional<WorkItemResult> result;
  std::string outcome;
  std::string first_seen_at;
  std::string updated_at;
};
const json::RecordDesc& record_desc(const WorkItemReply*);

struct WorkItemEventReply {
  int64_t id = 0;
  std::string work_item_id;
  int64_t attempt = 0;
  std::string at;
  std::string kind;
  json::Value data;
};
const json::RecordDesc& record_desc(const WorkItemEventReply*);

}  // namespace norva::work_queue
