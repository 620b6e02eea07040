#include "norva-work-queue/src/records.hpp"

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/record_table.hpp"

namespace norva::work_queue {

using json::default_none;
using json::defaulted;
using json::field;
using json::optional;
using json::record;
using json::RecordDesc;

namespace {

constexpr json::FieldOptions kSecretNone{.presence = json::Presence::DefaultNone, .secret = true};

}  // namespace

const RecordDesc& record_desc(const CreateJobInput*) {
  using T = CreateJobInput;
  static const NoDestructor<RecordDesc> d(record<T>(
      "CreateJobInput",
      {field<&T::name>("name"), field<&T::kind>("kind"), field<&T::config>("config", defaulted),
       field<&T::interval_minutes>("intervalMinutes"),
       field<&T::anchor_time>("anchorTime", default_none),
       field<&T::active_hours>("activeHours", default_none),
       field<&T::enabled>("enabled", defaulted)}));
  return *d;
}

const RecordDesc& record_desc(const UpdateJobInput*) {
  using T = UpdateJobInput;
  static const NoDestructor<RecordDesc> d(
      record<T>("UpdateJobInput",
                {field<&T::name>("name"), field<&T::config>("config", defaulted),
                 field<&T::interval_minutes>("intervalMinutes"),
                 field<&T::anchor_time>("anchorTime", optional),
                 field<&T::active_hours>("activeHours", optional), field<&T::enabled>("enabled")}));
  return *d;
}

const RecordDesc& record_desc(const JobUpdateParams*) {
  using T = JobUpdateParams;
  static const NoDestructor<RecordDesc> d(
      record<T>("UpdateParams", {field<&T::id>("id"), field<&T::input>("input", json::flatten)}));
  return *d;
}

const RecordDesc& record_desc(const GetParams*) {
  using T = GetParams;
  static const NoDestructor<RecordDesc> d(record<T>("GetParams", {field<&T::id>("id")}));
  return *d;
}

const RecordDesc& record_desc(const RunNowParams*) {
  using T = RunNowParams;
  static const NoDestructor<RecordDesc> d(record<T>(
      "RunNowParams", {field<&T::id>("id"), field<&T::access_token>("accessToken", kSecretNone),
                       field<&T::mailbox>("mailbox", default_none),
                       field<&T::storage_access_token>("storageAccessToken", kSecretNone),
                       field<&T::storage_account>("storageAccount", default_none),
                       field<&T::storage_unavailable>("storageUnavailable", default_none),
                       field<&T::storage_expires_at>("storageExpiresAt", default_none)}));
  return *d;
}

const RecordDesc& record_desc(const ListParams*) {
  using T = ListParams;
  static const NoDestructor<RecordDesc> d(record<T>(
      "ListParams",
      {field<&T::status>("status", default_none), field<&T::limit>("limit", default_none)}));
  return *d;
}

const RecordDesc& record_desc(const EventsParams*) {
  using T = EventsParams;
  static const NoDestructor<RecordDesc> d(
      record<T>("EventsParams", {field<&T::id>("id"), field<&T::limit>("limit", default_none)}));
  return *d;
}

const RecordDesc& record_desc(const FinishParams*) {
  using T = FinishParams;
  static const NoDestructor<RecordDesc> d(record<T>(
      "FinishParams",
      {field<&T::id>("id"), field<&T::status>("status"),
       field<&T::notebook_id>("notebookId", default_none), field<&T::run_id>("runId", default_none),
       field<&T::error>("error", default_none)}));
  return *d;
}

const RecordDesc& record_desc(const FeedParams*) {
  using T = FeedParams;
  static const NoDestructor<RecordDesc> d(record<T>(
      "FeedParams", {field<&T::since>("since"), field<&T::after_id>("afterId", default_none),
                     field<&T::limit>("limit", default_none)}));
  return *d;
}

const RecordDesc& record_desc(const ResolveRouteParams*) {
  using T = ResolveRouteParams;
  static const NoDestructor<RecordDesc> d(
      record<T>("ResolveRouteParams", {field<&T::queue>("queue")}));
  return *d;
}

const RecordDesc& record_desc(const EnqueueParams*) {
  using T = EnqueueParams;
  static const NoDestructor<RecordDesc> d(
      record<T>("EnqueueParams", {field<&T::subject>("subject"), field<&T::body>("body"),
                                  field<&T::external_ref>("externalRef", default_none)}));
  return *d;
}

const RecordDesc& record_desc(const DismissQueuedParams*) {
  using T = DismissQueuedParams;
  static const NoDestructor<RecordDesc> d(record<T>(
      "DismissQueuedParams",
      {field<&T::source>("source", default_none), field<&T::queue>("queue", default_none)}));
  return *d;
}

const RecordDesc& record_desc(const EnqueueSync1Params*) {
  using T = EnqueueSync1Params;
  static const NoDestructor<RecordDesc> d(
      record<T>("EnqueueSync1Params",
                {field<&T::queue>("queue"), field<&T::application_id>("applicationId")}));
  return *d;
}

const RecordDesc& record_desc(const Sync1Request*) {
  using T = Sync1Request;
  static const NoDestructor<RecordDesc> d(
      record<T>("Sync1Request", {field<&T::application_id>("applicationId"),
                                 field<&T::queue>("queue"), field<&T::file_ids>("fileIds")}));
  return *d;
}

const json::EnumDesc& enum_desc(const WorkflowMessageRole*) {
  static const NoDestructor<json::EnumDesc> d(
      json::enumeration("WorkflowMessageRole", {"user", "assistant", "tool-use", "tool-result"}));
  return *d;
}

std::string_view workflow_message_role_text(WorkflowMessageRole role) {
  return json::wire_name(role);
}

const RecordDesc& record_desc(const SaveWorkflowMessageInput*) {
  using T = SaveWorkflowMessageInput;
  static const NoDestructor<RecordDesc> d(
      record<T>("SaveWorkflowMessageInput",
                {field<&T::id>("id"), field<&T::run_id>("runId"), field<&T::step_id>("stepId"),
                 field<&T::agent_id>("agentId"), field<&T::turn>("turn"), field<&T::role>("role"),
                 field<&T::content>("content"), field<&T::created_at>("createdAt")}));
  return *d;
}

const RecordDesc& record_desc(const SaveRunMessageParams*) {
  using T = SaveRunMessageParams;
  static const NoDestructor<RecordDesc> d(record<T>(
      "SaveRunMessageParams", {field<&T::notebook_id>("notebookId"), field<&T::run_id>("runId"),
                               field<&T::message>("message")}));
  return *d;
}

const RecordDesc& record_desc(const RunMessagesListParams*) {
  using T = RunMessagesListParams;
  static const NoDestructor<RecordDesc> d(record<T>(
      "RunMessagesListParams", {field<&T::notebook_id>("notebookId"), field<&T::run_id>("runId"),
                                field<&T::step_id>("stepId", optional)}));
  return *d;
}

const RecordDesc& record_desc(const RunMessageIdParams*) {
  using T = RunMessageIdParams;
  static const NoDestructor<RecordDesc> d(
      record<T>("RunMessageIdParams",
                {field<&T::notebook_id>("notebookId"), field<&T::run_id>("runId", optional),
                 field<&T::message_id>("messageId")}));
  return *d;
}

const RecordDesc& record_desc(const RunIdParams*) {
  using T = RunIdParams;
  static const NoDestructor<RecordDesc> d(
      record<T>("RunIdParams", {field<&T::notebook_id>("notebookId"), field<&T::run_id>("runId")}));
  return *d;
}

const RecordDesc& record_desc(const WorkflowRunQuery*) {
  using T = WorkflowRunQuery;
  static const NoDestructor<RecordDesc> d(
      record<T>("WorkflowRunQuery",
                {field<&T::notebook_id>("notebookId", optional),
                 field<&T::workflow_id>("workflowId", optional),
                 field<&T::status>("status", optional), field<&T::page>("page", defaulted)}));
  return *d;
}

const RecordDesc& record_desc(const RunQueryParams*) {
  using T = RunQueryParams;
  static const NoDestructor<RecordDesc> d(record<T>(
      "RunQueryParams", {field<&T::notebook_id>("notebookId"), field<&T::query>("query")}));
  return *d;
}

const RecordDesc& record_desc(const CreateWorkflowRunInput*) {
  using T = CreateWorkflowRunInput;
  static const NoDestructor<RecordDesc> d(record<T>(
      "CreateWorkflowRunInput", {field<&T::id>("id"), field<&T::workflow_id>("workflowId"),
                                 field<&T::provenance>("provenance", default_none),
                                 field<&T::created_at>("createdAt", default_none)}));
  return *d;
}

const RecordDesc& record_desc(const CreateWorkflowRunParams*) {
  using T = CreateWorkflowRunParams;
  static const NoDestructor<RecordDesc> d(
      record<T>("CreateWorkflowRunParams",
                {field<&T::notebook_id>("notebookId"), field<&T::input>("input")}));
  return *d;
}

const RecordDesc& record_desc(const WorkflowRunStatusUpdate*) {
  using T = WorkflowRunStatusUpdate;
  static const NoDestructor<RecordDesc> d(record<T>(
      "WorkflowRunStatusUpdate",
      {field<&T::status>("status", optional),
       field<&T::current_step_id>("currentStepId", default_none),
       field<&T::error>("error", default_none), field<&T::result>("result", default_none)}));
  return *d;
}

const RecordDesc& record_desc(const UpdateWorkflowRunParams*) {
  using T = UpdateWorkflowRunParams;
  static const NoDestructor<RecordDesc> d(record<T>(
      "UpdateWorkflowRunParams", {field<&T::notebook_id>("notebookId"), field<&T::run_id>("runId"),
                                  field<&T::update>("update")}));
  return *d;
}

const RecordDesc& record_desc(const RunStepParams*) {
  using T = RunStepParams;
  static const NoDestructor<RecordDesc> d(
      record<T>("RunStepParams", {field<&T::notebook_id>("notebookId"), field<&T::run_id>("runId"),
                                  field<&T::step_id>("stepId"), field<&T::at>("at", optional)}));
  return *d;
}

const RecordDesc& record_desc(const FailRunStepParams*) {
  using T = FailRunStepParams;
  static const NoDestructor<RecordDesc> d(record<T>(
      "FailRunStepParams",
      {field<&T::notebook_id>("notebookId"), field<&T::run_id>("runId"),
       field<&T::step_id>("stepId"), field<&T::error>("error"), field<&T::at>("at", optional)}));
  return *d;
}

const RecordDesc& record_desc(const WorkflowRunTokenUsage*) {
  using T = WorkflowRunTokenUsage;
  static const NoDestructor<RecordDesc> d(
      record<T>("WorkflowRunTokenUsage",
                {field<&T::input_tokens>("inputTokens"), field<&T::output_tokens>("outputTokens"),
                 field<&T::cache_read_tokens>("cacheReadTokens", defaulted),
                 field<&T::cache_write_tokens>("cacheWriteTokens", defaulted)}));
  return *d;
}

const RecordDesc& record_desc(const RunTokenUsageParams*) {
  using T = RunTokenUsageParams;
  static const NoDestructor<RecordDesc> d(
      record<T>("RunTokenUsageParams", {field<&T::notebook_id>("notebookId"),
                                        field<&T::run_id>("runId"), field<&T::usage>("usage")}));
  return *d;
}

const RecordDesc& record_desc(const WorkflowRunStepLlmCallRecord*) {
  using T = WorkflowRunStepLlmCallRecord;
  static const NoDestructor<RecordDesc> d(record<T>(
      "WorkflowRunStepLlmCallRecord",
      {field<&T::id>("id"), field<&T::run_id>("runId"), field<&T::step_id>("stepId"),
       field<&T::message_id>("messageId", optional), field<&T::provider>("provider"),
       field<&T::model>("model"), field<&T::call_kind>("callKind"),
       field<&T::input_tokens>("inputTokens"), field<&T::output_tokens>("outputTokens"),
       field<&T::cache_read_tokens>("cacheReadTokens", defaulted),
       field<&T::cache_write_tokens>("cacheWriteTokens", defaulted),
       field<&T::latency_ms>("latencyMs", optional), field<&T::error>("error", optional),
       field<&T::started_at>("startedAt"), field<&T::completed_at>("completedAt", optional),
       field<&T::created_at>("createdAt")}));
  return *d;
}

const RecordDesc& record_desc(const RecordRunStepLlmCallParams*) {
  using T = RecordRunStepLlmCallParams;
  static const NoDestructor<RecordDesc> d(record<T>(
      "RecordRunStepLlmCallParams",
      {field<&T::notebook_id>("notebookId"), field<&T::run_id>("runId"), field<&T::call>("call")}));
  return *d;
}

const RecordDesc& record_desc(const JobReply*) {
  using T = JobReply;
  static const NoDestructor<RecordDesc> d(record<T>(
      "Job", {field<&T::id>("id"), field<&T::name>("name"), field<&T::kind>("kind"),
              field<&T::config>("config"), field<&T::interval_minutes>("intervalMinutes"),
              field<&T::anchor_time>("anchorTime", optional),
              field<&T::active_hours>("activeHours", optional), field<&T::enabled>("enabled"),
              field<&T::last_run_at>("lastRunAt", optional),
              field<&T::last_status>("lastStatus", optional),
              field<&T::last_detail>("lastDetail", optional), field<&T::created_at>("createdAt"),
              field<&T::updated_at>("updatedAt")}));
  return *d;
}

const RecordDesc& record_desc(const JobStatusReply*) {
  using T = JobStatusReply;
  static const NoDestructor<RecordDesc> d(record<T>(
      "JobStatus",
      {field<&T::job>("job"), field<&T::status>("status"), field<&T::detail>("detail", optional)}));
  return *d;
}

const RecordDesc& record_desc(const CheckCounts*) {
  using T = CheckCounts;
  static const NoDestructor<RecordDesc> d(record<T>(
      "CheckCounts", {field<&T::total>("total"), field<&T::pass>("pass"), field<&T::fail>("fail"),
                      field<&T::review>("review"), field<&T::skip>("skip")}));
  return *d;
}

const RecordDesc& record_desc(const WorkItemResult*) {
  using T = WorkItemResult;
  static const NoDestructor<RecordDesc> d(
      record<T>("WorkItemResult",
                {field<&T::documents_fetched>("documentsFetched"),
                 field<&T::documents_staged>("documentsStaged"),
                 field<&T::findings_artifact_id>("findingsArtifactId", default_none),
                 field<&T::checks>("checks", default_none),
                 field<&T::quality_label>("qualityLabel", default_none),
                 field<&T::quality_trust>("qualityTrust", default_none),
                 field<&T::findings_unreadable>("findingsUnreadable", json::optional_omitted)}));
  return *d;
}

const RecordDesc& record_desc(const WorkItemReply*) {
  using T = WorkItemReply;
  static const NoDestructor<RecordDesc> d(
      record<T>("WorkItem", {field<&T::id>("id"),
                             field<&T::source>("source"),
                             field<&T::external_ref>("externalRef", optional),
                             field<&T::dedup_key>("dedupKey"),
                             field<&T::kind>("kind"),
                             field<&T::payload>("payload"),
                             field<&T::queue_name>("queueName", optional),
                             field<&T::product_key>("productKey", optional),
                             field<&T::recipe_key>("recipeKey", optional),
                             field<&T::status>("status"),
                             field<&T::notebook_id>("notebookId", optional),
                             field<&T::run_id>("runId", optional),
                             field<&T::error>("error", optional),
                             field<&T::attempts>("attempts"),
                             field<&T::next_attempt_at>("nextAttemptAt", optional),
                             field<&T::started_at>("startedAt", optional),
                             field<&T::result>("result", optional),
                             field<&T::outcome>("outcome"),
                             field<&T::first_seen_at>("firstSeenAt"),
                             field<&T::updated_at>("updatedAt")}));
  return *d;
}

const RecordDesc& record_desc(const WorkItemEventReply*) {
  using T = WorkItemEventReply;
  static const NoDestructor<RecordDesc> d(record<T>(
      "WorkItemEvent",
      {field<&T::id>("id"), field<&T::work_item_id>("workItemId"), field<&T::attempt>("attempt"),
       field<&T::at>("at"), field<&T::kind>("kind"), field<&T::data>("data")}));
  return *d;
}

}  // namespace norva::work_queue
