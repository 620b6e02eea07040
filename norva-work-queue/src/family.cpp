/*
 * Answers the JSON calls on jobs, work items, stored run messages and workflow runs. A table at
 * the end ties each method name to a handler, which parses the call's parameters into a typed
 * record, does the work and returns JSON text. Jobs and work items are kept in the kit's runtime
 * state, while messages and runs are kept in the notebook the parameters name, opened anew for
 * each call. Handlers share no state of their own. Three families are exported with a shared error
 * translation; the run methods are exported as a bare span.
 */
#include "norva-work-queue/src/family.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "norva-chat/src/context/tool_helpers.hpp"
#include "norva-dispatch/src/error_translation.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebook-file/src/db.hpp"
#include "norva-notebook-file/src/error.hpp"
#include "norva-notebooks/src/artifacts/facade.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/records.hpp"
#include "norva-notebooks/src/status.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/log.hpp"
#include "norva-work-queue/src/records.hpp"
#include "norva-work-queue/src/runs.hpp"
#include "norva-work-queue/src/service.hpp"

namespace norva::work_queue {

namespace {

using dispatch::Call;

// Used for the warning about a model call that was recorded but not counted.
constexpr std::string_view kLogTarget = "norva_work_queue::runs";

// The JSON text null, which answers both a record that is not there and a method with nothing to
// report.
std::string null_reply() { return "null"; }

// Bounds how many rows one call can ask for: no limit gives 100, 0 or -5 gives 1, and 1000 gives
// 500. An out-of-range limit is corrected, not refused.
int64_t clamp_limit(const std::optional<int64_t>& limit) {
  if (!limit) return 100;
  return std::clamp<int64_t>(*limit, 1, 500);
}

std::vector<WorkItemReply> item_replies(const std::vector<runtime_state::WorkItem>& items) {
  std::vector<WorkItemReply> out;
  out.reserve(items.size());
  for (const runtime_state::WorkItem& item : items) out.push_back(work_item_reply(item));
  return out;
}

std::vector<WorkItemEventReply> event_replies(
    const std::vector<runtime_state::WorkItemEvent>& events) {
  std::vector<WorkItemEventReply> out;
  out.reserve(events.size());
  for (const runtime_state::WorkItemEvent& event : events)
    out.push_back(work_item_event_reply(event));
  return out;
}

// Reads the item afresh, so a handler that has just written answers with what the store now holds
// and not with what was asked for. An unknown id gives null, not an error.
std::string item_or_null(sdk::NorvaKit& kit, std::string_view id) {
  const std::optional<runtime_state::WorkItem> item = get_work_item(kit, id);
  if (!item) return null_reply();
  return json::to_json(work_item_reply(*item));
}

// The time comes from the kit's environment and not from the system clock directly, so a kit
// opened on another environment stamps its records with that environment's time.
std::string now_text(sdk::NorvaKit& kit) { return platform::format_utc_millis(kit.env().now()); }

// ---- jobs ----

std::string jobs_create(Call& call) {
  const auto p = json::parse_params<CreateJobInput>(call.params);
  return json::to_json(create_job(call.kit, p));
}

std::string jobs_update(Call& call) {
  const auto p = json::parse_params<JobUpdateParams>(call.params);
  return json::to_json(update_job(call.kit, p));
}

std::string jobs_get(Call& call) {
  const auto p = json::parse_params<GetParams>(call.params);
  const std::optional<runtime_state::Job> job = call.kit.runtime_state().select_job(p.id);
  if (!job) return null_reply();
  return json::to_json(job_reply(*job));
}

std::string jobs_delete(Call& call) {
  const auto p = json::parse_params<GetParams>(call.params);
  // The reply is null on success, so a caller that needs the deleted job must read it first.
  call.kit.runtime_state().delete_job(p.id);
  return null_reply();
}

std::string jobs_list(Call& call) {
  std::vector<JobReply> out;
  for (const runtime_state::Job& job : call.kit.runtime_state().select_jobs())
    out.push_back(job_reply(job));
  return json::value_to_json(out);
}

std::string jobs_due(Call& call) { return json::value_to_json(due_jobs(call.kit)); }

std::string jobs_run_now(Call& call) {
  const auto p = json::parse_params<RunNowParams>(call.params);
  JobCredentials creds;
  // The mailbox counts only together with a token: without `access_token` no mail credential is
  // made and a given mailbox is ignored. The storage account and expiry depend on the storage
  // token in the same way.
  if (p.access_token) creds.mail = MailCredential{*p.access_token, p.mailbox};
  if (p.storage_access_token)
    creds.storage =
        StorageCredential{*p.storage_access_token, p.storage_account, p.storage_expires_at};
  // Passed on whether or not a storage token came, so the run learns of it in both cases.
  creds.storage_unavailable = p.storage_unavailable;
  return json::to_json(run_job_now(call.kit, p.id, creds));
}

// ---- workQueue ----

std::string queue_list(Call& call) {
  const auto p = json::parse_params<ListParams>(call.params);
  // The view points into `p`, which lives until the handler returns; it must not be kept beyond
  // the store call. Without a status the store gets no filter value.
  std::optional<std::string_view> status;
  if (p.status) status = *p.status;
  return json::value_to_json(
      item_replies(call.kit.runtime_state().list_work_items(status, clamp_limit(p.limit))));
}

std::string queue_events(Call& call) {
  const auto p = json::parse_params<EventsParams>(call.params);
  return json::value_to_json(event_replies(
      call.kit.runtime_state().select_recent_work_item_events(p.id, clamp_limit(p.limit))));
}

std::string queue_get(Call& call) {
  const auto p = json::parse_params<GetParams>(call.params);
  return item_or_null(call.kit, p.id);
}

std::string queue_finish(Call& call) {
  const auto p = json::parse_params<FinishParams>(call.params);
  const std::optional<runtime_state::WorkItemStatus> status =
      runtime_state::parse_work_item_status(p.status);
  // Dismissed is a status that parses, but it is refused here with the same message as an unknown
  // name, since dismissing has its own method. `refuse` must not return: the call below
  // dereferences `status`.
  if (!status || *status == runtime_state::WorkItemStatus::Dismissed)
    refuse(fmt::format("workQueue.finish: unknown status `{}`", p.status));
  call.kit.runtime_state().complete_work_item(
      p.id, {.status = *status, .notebook_id = p.notebook_id, .run_id = p.run_id, .error = p.error},
      now_text(call.kit));
  return item_or_null(call.kit, p.id);
}

std::string queue_feed(Call& call) {
  const auto p = json::parse_params<FeedParams>(call.params);
  // The time is parsed and written again instead of being passed through, so the store gets it in
  // the form now_text writes. For example 04:04:05+01:00 and 03:04:05Z name one instant and reach
  // the store as the same text.
  const auto since = chat::parse_rfc3339(p.since);
  if (!since)
    refuse(fmt::format("workQueue.feed: bad `since`: `{}` is not an RFC 3339 time", p.since));
  const std::string since_text = platform::format_utc_millis(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(*since));
  // A missing `after_id` counts as 0. The limit follows the same rule as the lists, so a feed call
  // without one asks for 100 events.
  return json::value_to_json(event_replies(call.kit.runtime_state().select_work_item_events_since(
      since_text, p.after_id.value_or(0), clamp_limit(p.limit))));
}

std::string queue_run(Call& call) {
  const auto p = json::parse_params<GetParams>(call.params);
  WorkItemRun run = run_work_item(call.kit, p.id);
  // The intake's answer is written as its kind wrote it, so its members keep their order.
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("item");
  // raw_value inserts text that is already JSON. Writing it as a string would quote it and give
  // the caller a string instead of an object.
  w.raw_value(json::to_json(work_item_reply(run.item)));
  w.key("intake");
  // The key is present even without an intake answer, with null as its value, so the reply has the
  // same three members in either case.
  w.raw_value(run.intake_json ? *run.intake_json : std::string("null"));
  w.key("started");
  // Lets the caller tell a call that ran the item from one that only returned it.
  w.bool_value(run.ran);
  w.end_object();
  return out;
}

std::string queue_requeue(Call& call) {
  const auto p = json::parse_params<GetParams>(call.params);
  runtime_state::RuntimeStateStore& store = call.kit.runtime_state();
  const std::optional<runtime_state::WorkItem> item = store.read_work_item_by_id(p.id);
  if (!item) return null_reply();
  using runtime_state::WorkItemStatus;
  // A stored status that does not parse equals none of the three below, so such an item is left as
  // it is.
  const auto status = runtime_state::parse_work_item_status(item->status);
  // Only an item that ended in one of these three ways goes back to the queue. In any other status
  // it is left untouched and returned as it stands, so a second requeue of an item that is already
  // queued changes nothing.
  if (status == WorkItemStatus::Failed || status == WorkItemStatus::Unroutable ||
      status == WorkItemStatus::Unreadable) {
    // The payload, queue, product and recipe are handed back as read, so the item keeps its route;
    // what changes is the status, and the old error is cleared.
    store.reroute_work_item(p.id,
                            {.payload_json = item->payload_json,
                             .queue_name = item->queue_name,
                             .product_key = item->product_key,
                             .recipe_key = item->recipe_key,
                             .status = WorkItemStatus::Queued,
                             .error = std::nullopt},
                            now_text(call.kit));
  }
  return item_or_null(call.kit, p.id);
}

std::string queue_dismiss(Call& call) {
  const auto p = json::parse_params<GetParams>(call.params);
  call.kit.runtime_state().dismiss_work_item(p.id, now_text(call.kit));
  // The reply shows the item as stored after the dismissal, so the caller should read the status
  // from it rather than assume the outcome.
  return item_or_null(call.kit, p.id);
}

std::string queue_dismiss_queued(Call& call) {
  const auto p = json::parse_params<DismissQueuedParams>(call.params);
  // The two filters are independent: each may be given alone, and an absent one reaches the store
  // as no value, not as an empty text. Both views point into `p`.
  std::optional<std::string_view> source, queue;
  if (p.source) source = *p.source;
  if (p.queue) queue = *p.queue;
  return json::value_to_json(
      call.kit.runtime_state().dismiss_queued_work_items(source, queue, now_text(call.kit)));
}

std::string queue_resolve_route(Call& call) {
  const auto p = json::parse_params<ResolveRouteParams>(call.params);
  const std::optional<RouteResolver> resolver = kind_table(call.kit).route_resolver();
  // A kind table without a resolver is an ordinary answer here, null, whereas the two enqueue
  // methods below refuse in the same situation because they could not do what was asked.
  if (!resolver) return null_reply();
  // The resolver returns finished JSON text, which goes out unchanged.
  return (*resolver)(call.kit, p.queue);
}

std::string queue_enqueue_sync1(Call& call) {
  const auto p = json::parse_params<EnqueueSync1Params>(call.params);
  // The enqueue function is looked up in the kit's kind table on each call and may be absent.
  // `refuse` must leave the function, or the empty optional would be dereferenced below.
  const std::optional<Sync1Enqueue> enqueue = kind_table(call.kit).sync1_enqueue();
  if (!enqueue) refuse("Sync1 applications are not built into this addon yet");
  return (*enqueue)(call.kit, p);
}

std::string queue_enqueue_notification(Call& call) {
  const auto p = json::parse_params<EnqueueParams>(call.params);
  const std::optional<NoticeEnqueue> enqueue = kind_table(call.kit).notice_enqueue();
  if (!enqueue) refuse("e-mail notices are not built into this addon yet");
  return (*enqueue)(call.kit, p);
}

// ---- runMessages ----

// A stored message is answered only when its role is one of the role names; any other text
// fails the read with the role's contract error.
void check_stored_role(const notebook_file::WorkflowRunStepMessage& message) {
  (void)sdk::parse_workflow_message_role(message.role);
}

std::string messages_list(Call& call) {
  const auto p = json::parse_params<RunMessagesListParams>(call.params);
  notebook_file::NotebookDb db = notebooks::resolve_notebook_ref(call.kit, p.notebook_id);
  std::optional<std::string_view> step;
  if (p.step_id) step = *p.step_id;
  const std::vector<notebook_file::WorkflowRunStepMessage> messages =
      db.select_workflow_run_step_messages(p.run_id, step);
  // Every message is checked before the reply is built, so one bad role fails the whole list
  // instead of giving a partial one.
  for (const notebook_file::WorkflowRunStepMessage& message : messages) check_stored_role(message);
  return json::value_to_json(messages);
}

std::string messages_get(Call& call) {
  const auto p = json::parse_params<RunMessageIdParams>(call.params);
  notebook_file::NotebookDb db = notebooks::resolve_notebook_ref(call.kit, p.notebook_id);
  std::optional<notebook_file::WorkflowRunStepMessage> message =
      db.select_workflow_run_step_message(p.message_id);
  // A message of another run is answered like one that does not exist. This test comes before the
  // role check, so a bad role in another run's message gives null and not an error.
  if (!message || (p.run_id && message->workflow_run_id != *p.run_id)) return null_reply();
  check_stored_role(*message);
  return json::to_json(*message);
}

std::string messages_save(Call& call) {
  const auto p = json::parse_params<SaveRunMessageParams>(call.params);
  notebook_file::NotebookDb db = notebooks::resolve_notebook_ref(call.kit, p.notebook_id);
  const SaveWorkflowMessageInput& m = p.message;
  // The run id comes from the parameters beside the message, not from the message itself. The step
  // row and notebook ids go in empty, and the reply is the record the append returns, not this
  // local one.
  notebook_file::WorkflowRunStepMessage message{
      .id = m.id,
      .workflow_run_id = p.run_id,
      .workflow_run_step_id = {},
      .notebook_id = {},
      .step_id = m.step_id,
      .agent_id = m.agent_id,
      .turn = m.turn,
      .role = std::string(workflow_message_role_text(m.role)),
      .content = m.content,
      .created_at = m.created_at};
  return json::to_json(db.append_workflow_run_step_message(message));
}

// ---- runs ----

notebook_file::NotebookDb open_notebook(Call& call, std::string_view notebook_id) {
  // Returned by value, so handlers can call straight on the result: the temporary database lives
  // to the end of that statement, by which time the rows have been stored in locals.
  return notebooks::resolve_notebook_ref(call.kit, notebook_id);
}

std::string at_or_now(Call& call, const std::optional<std::string>& at) {
  // A time the caller gives is passed on as written; the kit's time is read only when there is
  // none.
  return at ? *at : now_text(call.kit);
}

// The notebook's runs as a reply carries them: a stored status that is none of the run statuses
// fails the reply (the kit's Contract error).
std::vector<notebook_file::WorkflowRun> read_runs(Call& call, std::string_view notebook_id) {
  std::vector<notebook_file::WorkflowRun> runs =
      open_notebook(call, notebook_id).select_workflow_runs();
  // Called for its error alone; the parsed value is dropped and the reply carries the stored text.
  for (const notebook_file::WorkflowRun& run : runs) sdk::parse_workflow_run_status(run.status);
  return runs;
}

std::string runs_create(Call& call) {
  const auto p = json::parse_params<CreateWorkflowRunParams>(call.params);
  return json::to_json(create_workflow_run(call.kit, p.notebook_id, p.input));
}

std::string runs_get(Call& call) {
  const auto p = json::parse_params<RunIdParams>(call.params);
  const std::optional<notebook_file::WorkflowRun> run =
      open_notebook(call, p.notebook_id).select_workflow_run(p.run_id);
  // A run that does not exist is answered before the status check, which would otherwise
  // dereference an empty optional.
  if (!run) return null_reply();
  sdk::parse_workflow_run_status(run->status);
  return json::to_json(*run);
}

std::string runs_list(Call& call) {
  const auto p = json::parse_params<notebooks::NotebookIdParams>(call.params);
  return json::value_to_json(read_runs(call, p.notebook_id));
}

// The runs that match the query, newest first, then its page of them.
std::string runs_query(Call& call) {
  const auto p = json::parse_params<RunQueryParams>(call.params);
  // The statuses of all runs are checked before the filter, so a bad status fails the query even
  // when that run would not have matched.
  std::vector<notebook_file::WorkflowRun> runs = read_runs(call, p.notebook_id);
  // Filtering must come before paging, or the page would be cut from runs that do not match: with
  // 30 runs of which 12 match, the page is taken from the 12. erase_if keeps the order of those
  // that remain.
  std::erase_if(runs,
                [&](const notebook_file::WorkflowRun& run) { return !run_matches(p.query, run); });
  return json::value_to_json(notebooks::apply_page(std::move(runs), p.query.page));
}

std::string runs_update(Call& call) {
  const auto p = json::parse_params<UpdateWorkflowRunParams>(call.params);
  // Goes through report_run_status with the kit, unlike the step methods below, which write to the
  // opened notebook directly.
  report_run_status(call.kit, p.notebook_id, p.run_id, run_update(p.update));
  return null_reply();
}

std::string runs_start_step(Call& call) {
  const auto p = json::parse_params<RunStepParams>(call.params);
  open_notebook(call, p.notebook_id)
      .start_workflow_run_step(p.run_id, p.step_id, at_or_now(call, p.at));
  return null_reply();
}

std::string runs_complete_step(Call& call) {
  const auto p = json::parse_params<RunStepParams>(call.params);
  open_notebook(call, p.notebook_id)
      .complete_workflow_run_step(p.run_id, p.step_id, at_or_now(call, p.at));
  return null_reply();
}

std::string runs_fail_step(Call& call) {
  const auto p = json::parse_params<FailRunStepParams>(call.params);
  open_notebook(call, p.notebook_id)
      .fail_workflow_run_step(p.run_id, p.step_id, p.error, at_or_now(call, p.at));
  return null_reply();
}

std::string runs_add_token_usage(Call& call) {
  const auto p = json::parse_params<RunTokenUsageParams>(call.params);
  const WorkflowRunTokenUsage& u = p.usage;
  open_notebook(call, p.notebook_id)
      .add_workflow_run_tokens(
          p.run_id, {u.input_tokens, u.output_tokens, u.cache_read_tokens, u.cache_write_tokens},
          now_text(call.kit));
  return null_reply();
}

// The call is recorded under the run the parameters name, which the call must name too.
std::string runs_record_step_llm_call(Call& call) {
  const auto p = json::parse_params<RecordRunStepLlmCallParams>(call.params);
  // Checked before the notebook is opened, so a mismatch, such as parameters for run "r1" with a
  // call naming "r2", leaves nothing recorded.
  if (p.call.run_id != p.run_id) {
    refuse(fmt::format("runs.recordStepLlmCall: the call names run `{}`, not run `{}`",
                       p.call.run_id, p.run_id));
  }
  const bool counted =
      open_notebook(call, p.notebook_id)
          .record_workflow_llm_call(p.run_id, p.call.step_id, llm_call_row(p.call));
  // A false result is logged and does not fail the call: the caller gets the same null reply as
  // for a counted one.
  if (!counted) sdk::log_warn(kLogTarget, "{}", notebook_file::kNoMetaRowWarning);
  return null_reply();
}

// The run's model calls, oldest first; a call without run or step row names them as "".
std::string runs_llm_calls(Call& call) {
  const auto p = json::parse_params<RunIdParams>(call.params);
  std::vector<notebook_file::WorkflowRunStepLlmCall> calls =
      open_notebook(call, p.notebook_id).select_llm_calls_of_run(p.run_id);
  // The empty texts are filled into the rows read for this reply; nothing is written back to the
  // notebook.
  for (notebook_file::WorkflowRunStepLlmCall& c : calls) {
    if (!c.workflow_run_id) c.workflow_run_id.emplace();
    if (!c.workflow_run_step_id) c.workflow_run_step_id.emplace();
  }
  return json::value_to_json(calls);
}

// The text in each row is the name callers use, so renaming one breaks them, while a handler's own
// name can change freely. A handler left out of its table cannot be called by name.
constexpr dispatch::Method kJobs[] = {
    {"jobs.create", jobs_create},  {"jobs.update", jobs_update}, {"jobs.get", jobs_get},
    {"jobs.delete", jobs_delete},  {"jobs.list", jobs_list},     {"jobs.due", jobs_due},
    {"jobs.runNow", jobs_run_now},
};

constexpr dispatch::Method kQueue[] = {
    {"workQueue.list", queue_list},
    {"workQueue.events", queue_events},
    {"workQueue.get", queue_get},
    {"workQueue.finish", queue_finish},
    {"workQueue.feed", queue_feed},
    {"workQueue.run", queue_run},
    {"workQueue.requeue", queue_requeue},
    {"workQueue.dismiss", queue_dismiss},
    {"workQueue.dismissQueued", queue_dismiss_queued},
    {"workQueue.resolveRoute", queue_resolve_route},
    {"workQueue.enqueueSync1", queue_enqueue_sync1},
    {"workQueue.enqueueNotification", queue_enqueue_notification},
};

constexpr dispatch::Method kMessages[] = {
    {"runMessages.list", messages_list},
    {"runMessages.get", messages_get},
    {"runMessages.save", messages_save},
};

// These rows have no family table here; they leave through kRunsMethods at the end.
constexpr dispatch::Method kRuns[] = {
    {"runs.create", runs_create},
    {"runs.get", runs_get},
    {"runs.list", runs_list},
    {"runs.query", runs_query},
    {"runs.update", runs_update},
    {"runs.startStep", runs_start_step},
    {"runs.completeStep", runs_complete_step},
    {"runs.failStep", runs_fail_step},
    {"runs.addTokenUsage", runs_add_token_usage},
    {"runs.recordStepLlmCall", runs_record_step_llm_call},
    {"runs.llmCalls", runs_llm_calls},
};

// Turns the two stores' own exceptions into SDK error kinds: those of the runtime state become
// RuntimeState and those of a notebook file become Store. One translation serves the three
// families because it covers both stores.
constexpr auto kTranslate = dispatch::translate_errors<
    dispatch::Wraps<runtime_state::RuntimeStateError, sdk::SdkErrorKind::RuntimeState>,
    dispatch::Wraps<notebook_file::NotebookDbError, sdk::SdkErrorKind::Store>>;

}  // namespace

const dispatch::FamilyTable kJobsFamily{.name = "jobs", .json = kJobs, .translate = kTranslate};
const dispatch::FamilyTable kWorkQueueFamily{
    .name = "workQueue", .json = kQueue, .translate = kTranslate};
const dispatch::FamilyTable kRunMessagesFamily{
    .name = "runMessages", .json = kMessages, .translate = kTranslate};
// The span carries only the methods, with no family name or error translation, so the table that
// takes them in has to bring its own. constinit makes the compiler set it up before any run-time
// initialization, so a static in another source file can read it whatever the start-up order.
constinit const std::span<const dispatch::Method> kRunsMethods{kRuns};

}  // namespace norva::work_queue
