/*
 * Decides which jobs are due, runs jobs and work items through the handlers their kind registers
 * in kind_table, and turns stored rows into replies. Job settings pass the check functions before
 * a write, and due_jobs relies on that shape when it reads them back. A work item goes through
 * claim, run and completion in run_work_item; after a failure, schedule_work_item_retry can put it
 * back in the queue. State lives in the kit's runtime-state store rather than here, and times come
 * from the kit's clock, written as UTC text.
 */
#include "norva-work-queue/src/service.hpp"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <stdexcept>

#include "norva-chat/src/context/tool_helpers.hpp"
#include "norva-error/src/error.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-platform/src/unicode_text.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::work_queue {

namespace {

using std::chrono::minutes;
using Clock = std::chrono::system_clock;

std::string now_text(sdk::NorvaKit& kit) { return platform::format_utc_millis(kit.env().now()); }

std::string later_text(sdk::NorvaKit& kit, minutes delay) {
  return platform::format_utc_millis(kit.env().now() + delay);
}

// Empty text passes, so the caller has to check the length itself, as clock_minutes does.
bool digits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The minutes after midnight of an "HH:MM" text (24-hour), or none.
std::optional<int> clock_minutes(std::string_view text) {
  // The length is tested first because the indexing and substr calls after it need all five
  // characters; "7:45" is refused for lacking the leading zero.
  if (text.size() != 5 || text[2] != ':' || !digits(text.substr(0, 2)) ||
      !digits(text.substr(3, 2)))
    return std::nullopt;
  const int hours = (text[0] - '0') * 10 + (text[1] - '0');
  const int mins = (text[3] - '0') * 10 + (text[4] - '0');
  // The largest accepted text is "23:59", which gives 23 * 60 + 59 = 1439; "24:00" is refused.
  if (hours > 23 || mins > 59) return std::nullopt;
  return hours * 60 + mins;
}

std::string kinds_list() {
  std::string out;
  for (std::string_view kind : kJobKinds) {
    if (!out.empty()) out += ", ";
    out += kind;
  }
  return out;
}

// Text that does not parse as JSON is returned as a JSON string holding the raw text, so one
// unreadable stored value does not make the whole reply fail.
json::Value config_value(const std::string& config_json) {
  try {
    return json::parse_text<json::Value>(config_json);
  } catch (const std::exception&) {
    return json::Value(config_json);
  }
}

// Absent and unreadable times both give none, which due_jobs treats as a job that has never run.
std::optional<Clock::time_point> stored_time(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto parsed = chat::parse_rfc3339(*text);
  if (!parsed) return std::nullopt;
  return std::chrono::time_point_cast<Clock::duration>(*parsed);
}

// Days are cut at UTC midnight, not local midnight, so anchor times and active hours are UTC too.
// Seconds are dropped: 14:30:59 gives 14 * 60 + 30 = 870.
int minute_of_day(Clock::time_point t) {
  const auto day = std::chrono::floor<std::chrono::days>(t);
  return static_cast<int>(std::chrono::duration_cast<minutes>(t - day).count());
}

// Expects the "HH:MM-HH:MM" shape that check_job_schedule enforces. No hours, or a half that is
// not a valid time, means no restriction.
bool inside_active_hours(const std::optional<std::string>& active_hours, Clock::time_point now) {
  if (!active_hours) return true;
  const auto start = clock_minutes(std::string_view(*active_hours).substr(0, 5));
  const auto end = clock_minutes(std::string_view(*active_hours).substr(6));
  if (!start || !end) return true;
  const int m = minute_of_day(now);
  // The start is inside the window and the end is outside. A start later than the end wraps past
  // midnight: for 22:00-06:00 (1320 and 360), 23:30 (1410) passes the first test, 05:59 (359)
  // passes the second, and 06:00 fails both.
  return *start < *end ? (m >= *start && m < *end) : (m >= *start || m < *end);
}

// The latest firing at or before `now` of a job anchored at `anchor` (minutes after midnight)
// repeating every `interval`.
Clock::time_point latest_anchored_firing(Clock::time_point now, int anchor, minutes interval) {
  const auto day = std::chrono::floor<std::chrono::days>(now);
  auto first = day + minutes(anchor);
  // Before today's anchor has come, counting starts from yesterday's, which keeps the elapsed time
  // from being negative.
  if (first > now) first -= std::chrono::days(1);
  // Integer division drops the unfinished interval. With anchor 09:00, interval 30 and now 10:20,
  // 80 minutes have passed, so 2 whole steps give 10:00. The interval must not be zero; due_jobs
  // filters that out beforehand.
  const auto steps = (now - first) / interval;
  return first + steps * interval;
}

}  // namespace

// Callers dereference an optional right after a check that ends here, so this function must never
// return.
void refuse(std::string text) {
  throw sdk::SdkError::with_text(sdk::SdkErrorKind::WorkflowRun, std::move(text));
}

// Works on code points rather than bytes, so letters outside ASCII are kept whole; "Lab 7-B"
// becomes "lab7b". Text without letters or digits folds to an empty key, and different labels can
// share one key.
std::string fold_label_key(std::string_view text) {
  std::string kept;
  for (size_t pos = 0; pos < text.size();) {
    // next_code_point moves `pos` forward, which is what advances the loop.
    const uint32_t cp = json::next_code_point(text, pos);
    if (platform::is_alphanumeric(cp)) json::append_utf8(kept, cp);
  }
  return platform::unicode_lower(kept);
}

// ---- jobs ----

void check_job_kind(std::string_view kind) {
  for (std::string_view known : kJobKinds)
    if (known == kind) return;
  refuse(fmt::format("unknown job kind `{}`; valid kinds: {}", kind, kinds_list()));
}

void check_job_schedule(int64_t interval_minutes, const std::optional<std::string>& anchor_time,
                        const std::optional<std::string>& active_hours) {
  // Both bounds are accepted: 5 and 10080 pass, 4 and 10081 are refused.
  if (interval_minutes < kMinIntervalMinutes || interval_minutes > kMaxIntervalMinutes)
    refuse(fmt::format("interval must be between {} minutes and {} minutes (one week), got {}",
                       kMinIntervalMinutes, kMaxIntervalMinutes, interval_minutes));
  if (anchor_time && !clock_minutes(*anchor_time))
    refuse(fmt::format("anchor time must be HH:MM (24-hour), got `{}`", *anchor_time));
  if (active_hours) {
    const std::string_view text = *active_hours;
    // The length test comes before the read of text[5] and the cuts below. A text of another shape
    // leaves both halves empty and gets the same refusal as a bad time.
    const bool shaped = text.size() == 11 && text[5] == '-';
    const auto start = shaped ? clock_minutes(text.substr(0, 5)) : std::nullopt;
    const auto end = shaped ? clock_minutes(text.substr(6)) : std::nullopt;
    if (!start || !end)
      refuse(fmt::format("active hours must be HH:MM-HH:MM (24-hour), got `{}`", text));
    // Equal ends are refused because inside_active_hours would take them for a window that wraps
    // midnight, and so match the whole day.
    if (*start == *end)
      refuse(fmt::format("active hours must span a window, got `{}` (start equals end)", text));
  }
}

JobReply job_reply(const runtime_state::Job& job) {
  return JobReply{.id = job.id,
                  .name = job.name,
                  .kind = job.kind,
                  .config = config_value(job.config_json),
                  .interval_minutes = job.interval_minutes,
                  .anchor_time = job.anchor_time,
                  .active_hours = job.active_hours,
                  .enabled = job.enabled,
                  .last_run_at = job.last_run_at,
                  .last_status = job.last_status,
                  .last_detail = job.last_detail,
                  .created_at = job.created_at,
                  .updated_at = job.updated_at};
}

// Both checks throw before an id is made or a row written. The new job has no last run, so if
// enabled it is due as soon as its active hours allow, without waiting for a first interval.
JobReply create_job(sdk::NorvaKit& kit, const CreateJobInput& input) {
  check_job_kind(input.kind);
  check_job_schedule(input.interval_minutes, input.anchor_time, input.active_hours);
  const std::string now = now_text(kit);
  runtime_state::Job job{.id = kit.env().new_uuid(),
                         .name = input.name,
                         .kind = input.kind,
                         .config_json = json::value_to_json(input.config),
                         .interval_minutes = input.interval_minutes,
                         .anchor_time = input.anchor_time,
                         .active_hours = input.active_hours,
                         .enabled = input.enabled,
                         .created_at = now,
                         .updated_at = now};
  kit.runtime_state().insert_job(job);
  return job_reply(job);
}

// The kind is neither checked nor changed here, as the update carries none; the other settings are
// replaced together, not merged one by one.
JobReply update_job(sdk::NorvaKit& kit, const JobUpdateParams& params) {
  const UpdateJobInput& in = params.input;
  check_job_schedule(in.interval_minutes, in.anchor_time, in.active_hours);
  runtime_state::RuntimeStateStore& store = kit.runtime_state();
  const int64_t changed = store.update_job({.id = params.id,
                                            .name = in.name,
                                            .config_json = json::value_to_json(in.config),
                                            .interval_minutes = in.interval_minutes,
                                            .anchor_time = in.anchor_time,
                                            .active_hours = in.active_hours,
                                            .enabled = in.enabled,
                                            .updated_at = now_text(kit)});
  // Zero changed rows means the id is unknown. The row is read back because the reply also needs
  // fields the update does not carry, such as the kind and the last run.
  std::optional<runtime_state::Job> job = changed ? store.select_job(params.id) : std::nullopt;
  if (!job) refuse(fmt::format("no job with id `{}`", params.id));
  return job_reply(*job);
}

std::vector<JobReply> due_jobs(sdk::NorvaKit& kit) {
  // One reading of the clock serves the whole list, so the jobs are all judged at the same moment.
  const Clock::time_point now = kit.env().now();
  std::vector<JobReply> due;
  for (const runtime_state::Job& job : kit.runtime_state().select_jobs()) {
    // Skipping intervals of zero or less also protects the division in latest_anchored_firing.
    if (!job.enabled || job.interval_minutes <= 0) continue;
    if (!inside_active_hours(job.active_hours, now)) continue;
    const std::optional<Clock::time_point> last = stored_time(job.last_run_at);
    const minutes interval(job.interval_minutes);
    bool is_due = false;
    // An anchor that does not parse falls through to the plain interval rule.
    if (const auto anchor = job.anchor_time ? clock_minutes(*job.anchor_time) : std::nullopt) {
      // Compares with the firing grid rather than the time since the last run, so a late run does
      // not shift later ones. With a latest firing at 10:00, a last run at 09:05 is due and one at
      // 10:01 is not.
      is_due = !last || *last < latest_anchored_firing(now, *anchor, interval);
    } else {
      is_due = !last || now - *last >= interval;
    }
    if (is_due) due.push_back(job_reply(job));
  }
  return due;
}

// Neither the enabled flag nor the schedule is looked at, so a disabled job or one that is not due
// still runs.
JobStatusReply run_job_now(sdk::NorvaKit& kit, std::string_view id, const JobCredentials& creds) {
  runtime_state::RuntimeStateStore& store = kit.runtime_state();
  const std::optional<runtime_state::Job> job = store.select_job(id);
  if (!job) refuse(fmt::format("no job with id `{}`", id));
  JobRunOutcome outcome;
  if (const std::optional<JobRunner> runner = kind_table(kit).job_runner(job->kind)) {
    try {
      outcome = (*runner)(kit, *job, creds);
    } catch (const std::exception& e) {
      // A thrown failure becomes an ordinary outcome, so the run is still recorded below and the
      // caller gets a reply instead of the exception.
      outcome = {.status = "failed", .detail = norva::chain_text(e)};
    }
  } else {
    outcome = {.status = "failed",
               .detail = fmt::format("{} jobs are not built into this addon yet", job->kind)};
  }
  std::optional<std::string_view> detail;
  // This view points into `outcome`, which has to stay unchanged until the run is recorded.
  if (outcome.detail) detail = *outcome.detail;
  store.record_job_run(id, now_text(kit), outcome.status, detail);
  const std::optional<runtime_state::Job> after = store.select_job(id);
  // If the job is gone by the second read, the reply falls back to the row loaded before the run.
  return JobStatusReply{
      .job = job_reply(after ? *after : *job), .status = outcome.status, .detail = outcome.detail};
}

void set_job_continue(sdk::NorvaKit& kit, std::string_view job_id, bool more) {
  const std::string key = fmt::format("job:{}:continue", job_id);
  std::optional<std::string_view> value;
  if (more) value = "true";
  kit.runtime_state().upsert_runtime_state_value(key, value, now_text(kit));
}

// ---- the work queue ----

std::string derive_outcome(const runtime_state::WorkItem& item,
                           const std::optional<WorkItemResult>& result) {
  using runtime_state::WorkItemStatus;
  const std::optional<WorkItemStatus> status = runtime_state::parse_work_item_status(item.status);
  // A status word the store's parser does not know is shown as queued.
  if (!status) return "queued";
  switch (*status) {
    case WorkItemStatus::Queued: return "queued";
    case WorkItemStatus::Running: return "running";
    case WorkItemStatus::Failed: return "failed";
    case WorkItemStatus::Unroutable: return "unroutable";
    case WorkItemStatus::Unreadable: return "unreadable";
    case WorkItemStatus::Dismissed: return "dismissed";
    // Only a finished item goes on to have its result judged; the order of the tests below decides
    // which one wins.
    case WorkItemStatus::Done: break;
  }
  // work_item_reply also passes none when the stored result cannot be parsed, so such an item
  // reads as reported.
  if (!result) return "reported";
  if (result->findings_unreadable.value_or(false)) return "incomplete";
  // Checks that ran over nothing count as incomplete, even when the trust word is a good one.
  if (result->checks && result->checks->total == 0) return "incomplete";
  // Findings with neither checks nor a trust word to back them are incomplete; without findings, a
  // missing trust word is accepted just below.
  if (result->findings_artifact_id && !result->checks && !result->quality_trust)
    return "incomplete";
  if (!result->quality_trust) return "reported";
  std::string trust = *result->quality_trust;
  // Lower-cases ASCII letters only, which is enough to match the list: "High" counts as "high". A
  // word outside the list, such as "low", ends as incomplete.
  for (char& c : trust)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view good : {"ok", "high", "full", "clean", "review", "trusted"})
    if (trust == good) return "reported";
  return "incomplete";
}

WorkItemReply work_item_reply(const runtime_state::WorkItem& item) {
  std::optional<WorkItemResult> result;
  if (item.result_json) {
    try {
      result = json::parse_text<WorkItemResult>(*item.result_json);
    } catch (const std::exception&) {
      // An unreadable result is dropped rather than thrown, so the item can still be listed.
      result = std::nullopt;
    }
  }
  WorkItemReply reply{.id = item.id,
                      .source = item.source,
                      .external_ref = item.external_ref,
                      .dedup_key = item.dedup_key,
                      .kind = item.kind,
                      .payload = config_value(item.payload_json),
                      .queue_name = item.queue_name,
                      .product_key = item.product_key,
                      .recipe_key = item.recipe_key,
                      .status = item.status,
                      .notebook_id = item.notebook_id,
                      .run_id = item.run_id,
                      .error = item.error,
                      .attempts = item.attempts,
                      .next_attempt_at = item.next_attempt_at,
                      .started_at = item.started_at,
                      .result = result,
                      .outcome = derive_outcome(item, result),
                      .first_seen_at = item.first_seen_at,
                      .updated_at = item.updated_at};
  return reply;
}

// Missing data becomes a default json::Value, while data that is not valid JSON is kept as a
// string by config_value.
WorkItemEventReply work_item_event_reply(const runtime_state::WorkItemEvent& event) {
  return WorkItemEventReply{
      .id = event.id,
      .work_item_id = event.work_item_id,
      .attempt = event.attempt,
      .at = event.at,
      .kind = event.kind,
      .data = event.data_json ? config_value(*event.data_json) : json::Value()};
}

std::string intake_outcome_json(std::string_view outcome,
                                const std::optional<runtime_state::WorkItem>& item,
                                const std::optional<std::string>& reason) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("outcome");
  w.string_value(outcome);
  if (item) {
    w.key("item");
    // The item is already JSON text, so it is inserted raw; string_value would turn it into a
    // quoted string.
    w.raw_value(json::to_json(work_item_reply(*item)));
  }
  if (reason) {
    w.key("reason");
    w.string_value(*reason);
  }
  w.end_object();
  return out;
}

std::optional<runtime_state::WorkItem> get_work_item(sdk::NorvaKit& kit, std::string_view id) {
  return kit.runtime_state().read_work_item_by_id(id);
}

std::vector<runtime_state::WorkItem> find_work_item_by_dedup_pattern(sdk::NorvaKit& kit,
                                                                     std::string_view prefix) {
  std::vector<runtime_state::WorkItem> items =
      kit.runtime_state().find_work_items_by_dedup_prefix(prefix);
  // The times are compared as text, which matches time order as long as they share one fixed UTC
  // format. The stable sort keeps the store's order among items with equal times.
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
  return items;
}

WorkItemRun run_work_item(sdk::NorvaKit& kit, std::string_view id) {
  runtime_state::RuntimeStateStore& store = kit.runtime_state();
  const std::string now = now_text(kit);
  // Runs before the item is read, so an item whose earlier lease has lapsed can be claimed by this
  // very call.
  store.requeue_expired_work_items(now, now);
  std::optional<runtime_state::WorkItem> item = store.read_work_item_by_id(id);
  if (!item) refuse(fmt::format("no work item with id `{}`", id));
  const std::optional<ItemKind> kind = kind_table(kit).item_kind(item->kind);
  std::optional<std::string> prefix;
  // A kind may name a dedup prefix for its item, which selects the exclusive claim below; other
  // items are claimed by id alone.
  if (kind && kind->exclusive_prefix) prefix = kind->exclusive_prefix(*item);
  const std::string lease = later_text(kit, minutes(kLeaseMinutes));
  const int64_t claimed = prefix ? store.claim_work_item_exclusive(id, *prefix, lease, now)
                                 : store.claim_work_item_by_id(id, lease, now);
  // Nothing was claimed, so the item is answered as read before the attempt and its kind is not
  // run.
  if (claimed == 0) return WorkItemRun{.item = *item, .intake_json = std::nullopt, .ran = false};
  // Read again after the claim, so that the keeper and the kind's run work from the claimed row,
  // including its attempt count.
  item = store.read_work_item_by_id(id);
  if (!item) refuse(fmt::format("no work item with id `{}`", id));

  // A notebook already stored on the item takes precedence; the kind is asked only when there is
  // none.
  std::optional<std::string> seed = item->notebook_id;
  if (!seed && kind && kind->known_notebook) seed = kind->known_notebook(kit, *item);
  IntakeNotebookKeeper keeper(store, kit.env(), item->id, item->attempts, std::move(seed));
  WorkItemRun run{.item = *item, .intake_json = std::nullopt, .ran = true};
  // The missing-kind case throws inside the try so that a claimed item is finished as failed
  // instead of being left under its lease.
  try {
    if (!kind)
      throw std::runtime_error(
          fmt::format("{} work items are not built into this addon yet", item->kind));
    ItemRunOutcome outcome = kind->run(kit, *item, keeper);
    std::optional<std::string_view> result;
    if (outcome.result_json) result = *outcome.result_json;
    // Also inside the try: a std::exception while storing the success leads to the failed branch.
    // The notebook is the one the run answered, or else the one the keeper holds.
    store.complete_work_item_with_result(
        id,
        {.status = runtime_state::WorkItemStatus::Done,
         .notebook_id = outcome.notebook_id ? outcome.notebook_id : keeper.notebook_id(),
         .run_id = outcome.run_id,
         .error = std::nullopt},
        result, now_text(kit));
    run.intake_json = std::move(outcome.intake_json);
  } catch (const std::exception& e) {
    // The keeper's notebook is stored with the failure, so a later run that finds it on the row
    // starts from it through `seed`. An exception from this write reaches the caller.
    store.complete_work_item(id,
                             {.status = runtime_state::WorkItemStatus::Failed,
                              .notebook_id = keeper.notebook_id(),
                              .run_id = std::nullopt,
                              .error = norva::chain_text(e)},
                             now_text(kit));
  }
  // If the row cannot be found any more, `run` keeps the copy taken after the claim.
  if (std::optional<runtime_state::WorkItem> after = store.read_work_item_by_id(id))
    run.item = std::move(*after);
  return run;
}

bool schedule_work_item_retry(sdk::NorvaKit& kit, std::string_view id) {
  runtime_state::RuntimeStateStore& store = kit.runtime_state();
  const std::optional<runtime_state::WorkItem> item = store.read_work_item_by_id(id);
  if (!item) refuse(fmt::format("no work item with id `{}`", id));
  // The kind's check comes before any write, so when it throws the item stays as it was. An
  // unknown kind, or one without a check, raises no objection.
  if (const std::optional<ItemKind> kind = kind_table(kit).item_kind(item->kind);
      kind && kind->check_retry)
    kind->check_retry(*item);
  const std::string now = now_text(kit);
  const std::string next = later_text(kit, minutes(kRetryDelayMinutes));
  // Zero means the store requeued nothing; returning here keeps a retry event from being written
  // for it.
  if (store.requeue_failed_work_item(id, next, now) == 0) return false;
  json::Value::Object data;
  data.insert_or_assign("nextAttemptAt", json::Value(next));
  // The event carries the attempt count read before the requeue, tying it to the attempt that
  // failed, and the same `now` as the requeue.
  store.insert_work_item_event(id, item->attempts, now, "retry_scheduled",
                               json::value_to_json(json::Value(std::move(data))));
  return true;
}

}  // namespace norva::work_queue
