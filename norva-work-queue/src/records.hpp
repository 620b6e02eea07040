// The records of the `jobs`, `workQueue` and `runMessages` families: the parameters each method
// decodes before anything runs, and the answers it writes (members in declared order).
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
struct Sync1Request {
  std::string application_id;
  std::string queue;
  std::optional<std::vector<std::string>> file_ids;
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
