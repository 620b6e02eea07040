/*
 * Carries out reads and edits on one notebook's database. Most functions turn a handle into an
 * open NotebookDb, work on it and let it go at return. Metadata edits run through change_metadata,
 * which reads, edits and writes the object in one write scope. Usage recording first builds a row,
 * which touches no file, then stores it, logging store failures instead of throwing. Queries hand
 * the database path and the parameters as JSON text to the raw query runner and parse its JSON
 * answer.
 */
#include "norva-notebooks/src/notebook_ops.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <tuple>

#include "norva-json/src/error.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebook-file/src/raw_query.hpp"
#include "norva-notebooks/src/artifacts/facade.hpp"
#include "norva-notebooks/src/errors.hpp"
#include "norva-notebooks/src/service.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-sdk/src/log.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::notebooks {

namespace {

using sdk::SdkError;
using sdk::SdkErrorKind;

constexpr std::string_view kLogTarget = "norva_sdk::notebooks";

// Refuses the key that only the chat scope writer may set.
void guard_scope_key(std::string_view key) {
  // The comparison is exact, so a longer key that merely begins with the scope key passes.
  if (key == kNotebookScopeKey) {
    throw SdkError::with_text(SdkErrorKind::NotebookScope,
                              fmt::format("{} is set with chat.setNotebookScope", key));
  }
}

// Reads the metadata object, lets `change` edit it, and writes it back stamped `now` when
// `change` answers true; answers what `change` did.
template <class Change>
bool change_metadata(notebook_file::NotebookDb& db, std::string_view now, Change&& change) {
  bool changed = false;
  // Reading and writing back share one write scope because the whole object is rewritten: an edit
  // landing between the two steps would be lost.
  db.write([&](notebook_file::NotebookDb& scope) {
    notebook_file::NotebookMetadata metadata = scope.select_notebook_meta_metadata();
    changed = change(metadata);
    // When `change` answers false the row stays as it was, its update time included.
    if (changed) scope.update_notebook_meta_metadata(metadata, now);
  });
  return changed;
}

// Writes the parameters as one JSON array, the form the query runner takes them in: the values 1
// and "a" become [1,"a"], and no parameters give [].
std::string params_text(const std::vector<json::Value>& params) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const json::Value& value : params) w.value(value);
  w.end_array();
  return out;
}

// Turns the runner's JSON text into the typed result. Only a JSON failure is rewrapped, as the
// kit's Json error with the parse failure as its cause; other exceptions pass unchanged.
SqlQueryResult read_query_result(const std::string& text) {
  try {
    return json::parse_text<SqlQueryResult>(text);
  } catch (const json::Error&) {
    throw SdkError::wrap(SdkErrorKind::Json, std::current_exception());
  }
}

// The three-digit-millisecond UTC text of `env`'s time minus `latency_ms` (0 when negative).
std::string started_before(const std::chrono::system_clock::time_point completed,
                           int64_t latency_ms) {
  // A call completed at 12:00:02.000 with latency 1500 starts at 12:00:00.500. A latency of -5
  // counts as 0, since subtracting it would put the start after the completion.
  return platform::format_utc_millis(completed -
                                     std::chrono::milliseconds(latency_ms < 0 ? 0 : latency_ms));
}

// substr shortens its count to the text's length, so a text shorter than the prefix just compares
// unequal.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

// ---- metadata, status, meta row
// ------------------------------------------------------------------

std::map<std::string, std::string> notebook_metadata(const NotebookHandle& notebook) {
  notebook_file::NotebookDb db = resolve_notebook_ref(notebook);
  return db.select_notebook_meta_metadata();
}

void set_notebook_metadata(const NotebookHandle& notebook, std::string_view key,
                           std::string_view value, platform::Env& env) {
  guard_scope_key(key);
  notebook_file::NotebookDb db = resolve_notebook_ref(notebook);
  change_metadata(db, platform::format_utc_millis(env.now()),
                  [&](notebook_file::NotebookMetadata& metadata) {
                    metadata.insert_or_assign(std::string(key), std::string(value));
                    // Answers true even when the value is the same as before, so setting a key
                    // always moves the update time.
                    return true;
                  });
}

void set_notebook_metadata_entries(const NotebookHandle& notebook,
                                   const std::map<std::string, std::string>& entries,
                                   platform::Env& env) {
  // Every key is checked before the first write, so a batch containing the scope key stores none
  // of its entries.
  for (const auto& [key, value] : entries) guard_scope_key(key);
  notebook_file::NotebookDb db = resolve_notebook_ref(notebook);
  merge_notebook_metadata(db, entries, env);
}

void merge_notebook_metadata(notebook_file::NotebookDb& db,
                             const std::map<std::string, std::string>& entries,
                             platform::Env& env) {
  change_metadata(db, platform::format_utc_millis(env.now()),
                  [&](notebook_file::NotebookMetadata& metadata) {
                    // Keys not named in `entries` stay: {a:1, b:2} merged with {b:3, c:4} becomes
                    // {a:1, b:3, c:4}.
                    for (const auto& [key, value] : entries) metadata.insert_or_assign(key, value);
                    return true;
                  });
}

bool remove_notebook_metadata(const NotebookHandle& notebook, std::string_view key,
                              platform::Env& env) {
  guard_scope_key(key);
  notebook_file::NotebookDb db = resolve_notebook_ref(notebook);
  return change_metadata(db, platform::format_utc_millis(env.now()),
                         [&](notebook_file::NotebookMetadata& metadata) {
                           // erase returns 0 or 1 here; that answer decides whether
                           // change_metadata writes and is also what the caller gets.
                           return metadata.erase(std::string(key)) > 0;
                         });
}

void update_notebook_status(const NotebookHandle& notebook, const NotebookStatusUpdate& update,
                            platform::Env& env) {
  notebook_file::NotebookDb db = resolve_notebook_ref(notebook);
  const std::string updated_at = update.updated_at.value_or(platform::format_utc_millis(env.now()));
  db.update_notebook_meta_status(sdk::to_text(update.status), update.processed_pages, updated_at);
}

void save_notebook_meta(const NotebookHandle& notebook, const SaveNotebookMetaInput& input,
                        platform::Env& env) {
  notebook_file::NotebookDb db = resolve_notebook_ref(notebook);
  // One clock reading serves both defaults, so a row saved without times gets equal creation and
  // update times.
  const std::string now = platform::format_utc_millis(env.now());
  notebook_file::NewNotebookMeta meta{
      .notebook_id = notebook.notebook_id,
      .name = input.name,
      .status = std::string(sdk::to_text(input.status)),
      .file_count = input.file_count,
      .page_count = input.page_count,
      .processed_pages = input.processed_pages,
      .created_at = input.created_at.value_or(now),
      .updated_at = input.updated_at.value_or(now),
  };
  db.insert_notebook_meta(meta);
}

void rename_notebook(const NotebookHandle& notebook, std::string_view name, platform::Env& env) {
  notebook_file::NotebookDb db = resolve_notebook_ref(notebook);
  const std::string now = platform::format_utc_millis(env.now());
  if (!db.update_notebook_meta_name(name, now)) {
    throw SdkError::with_text(SdkErrorKind::NotebookNotFound, notebook.notebook_id);
  }
}

// Goes to change_metadata directly, past guard_scope_key, which would refuse this key. None and an
// empty list differ: none removes the key, while an empty list stores {"notebookIds":[]}.
void set_notebook_scope(notebook_file::NotebookDb& conversation,
                        const std::optional<std::vector<std::string>>& notebook_ids,
                        platform::Env& env) {
  const std::string now = platform::format_utc_millis(env.now());
  const std::string key(kNotebookScopeKey);
  change_metadata(conversation, now, [&](notebook_file::NotebookMetadata& metadata) {
    // Removing a scope that is not set answers false, so nothing is written.
    if (!notebook_ids) return metadata.erase(key) > 0;
    std::string scope;
    json::Writer w(scope);
    w.begin_object();
    w.key("notebookIds");
    w.begin_array();
    for (const std::string& id : *notebook_ids) w.string_value(id);
    w.end_array();
    w.end_object();
    metadata.insert_or_assign(key, std::move(scope));
    return true;
  });
}

// ---- export and model usage
// ----------------------------------------------------------------------

std::filesystem::path export_notebook(const NotebookHandle& notebook,
                                      const std::filesystem::path& target) {
  // The state lock is probed first, so a failure there surfaces before the registry is locked.
  // `registry` then lives until the copy has returned.
  sdk::probe_sdk_state_lock(notebook.kit->state);
  LockedRegistry registry(*notebook.kit);
  return registry->export_notebook_copy(notebook.notebook_id, target);
}

std::vector<SourceUsage> notebook_usage_totals(const NotebookHandle& notebook) {
  notebook_file::NotebookDb db = resolve_notebook_ref(notebook);
  const std::vector<notebook_file::WorkflowRunStepLlmCall> calls =
      db.select_llm_calls_of_notebook(notebook.notebook_id);
  // The map's ordering of (source, model) pairs yields the sorted result. Calls (chat, m2), (chat,
  // m1), (chat, m2) give two totals: m1 with 1 call, then m2 with 2.
  std::map<std::pair<std::string, std::string>, SourceUsage> groups;
  for (const notebook_file::WorkflowRunStepLlmCall& call : calls) {
    SourceUsage& usage = groups[{call.source, call.model}];
    usage.calls += 1;
    // A failed call counts in `calls` as well, and its tokens and images are still added below.
    if (call.error) usage.errors += 1;
    usage.input_tokens += call.tokens.input_tokens;
    usage.output_tokens += call.tokens.output_tokens;
    usage.cache_read_tokens += call.tokens.cache_read_tokens;
    usage.cache_write_tokens += call.tokens.cache_write_tokens;
    usage.images += call.images;
    // Calls without a latency add nothing here but are counted in `calls`, so total divided by
    // calls can understate the mean.
    if (call.latency_ms) usage.total_latency_ms += *call.latency_ms;
  }
  std::vector<SourceUsage> totals;
  totals.reserve(groups.size());
  for (auto& [key, usage] : groups) {
    // Source and model are filled in only now, from the map key, before the group is moved out.
    usage.source = key.first;
    usage.model = key.second;
    totals.push_back(std::move(usage));
  }
  return totals;
}

// The order of the tests matters, because the first two also search the whole lane.
// "notebooks/chat-segment" therefore gives "segment-detect", not "chat", and
// "notebooks/ocr-segment" gives "markdown-ocr". An empty lane is not a missing one: it comes back
// as the empty string.
std::string usage_source_of_lane(std::optional<std::string_view> lane) {
  if (!lane) return "unknown";
  const std::string_view l = *lane;
  if (starts_with(l, "notebooks/ocr") || l.find("markdown-ocr") != std::string_view::npos) {
    return "markdown-ocr";
  }
  if (starts_with(l, "notebooks/detect-segments") || l.find("segment") != std::string_view::npos) {
    return "segment-detect";
  }
  if (starts_with(l, "notebooks/classify-image")) return "classify-image";
  if (starts_with(l, "notebooks/scan-folders")) return "scan-folders";
  if (starts_with(l, "notebooks/chat")) return "chat";
  return std::string(l);
}

UsageRecord processing_usage_record(const ProcessingUsageContext& context,
                                    const CompletedProcessingCall& call, platform::Env& env) {
  // The clock is read once, so completion, start and creation times all derive from the same
  // instant.
  const auto completed = env.now();
  UsageRecord record;
  record.run_id = context.run_id;
  record.step_id = context.step_id.value_or("");
  notebook_file::WorkflowRunStepLlmCall& row = record.row;
  row.id = env.new_uuid();
  row.notebook_id = context.notebook.notebook_id;
  // A source named by the context wins; the lane is looked at only without one.
  row.source = context.source ? *context.source : usage_source_of_lane(call.lane);
  row.provider = call.provider;
  row.model = call.model;
  row.call_kind = context.call_kind;
  row.tokens = call.tokens;
  row.images = call.images;
  row.latency_ms = call.latency_ms;
  row.error = call.error;
  row.completed_at = platform::format_utc_millis(completed);
  row.started_at = started_before(completed, call.latency_ms);
  // `completed_at` is dereferenced here, so it has to be set first.
  row.created_at = *row.completed_at;
  return record;
}

void store_usage_record(notebook_file::NotebookDb& db, UsageRecord record) {
  try {
    // Only the chosen branch runs, so the row is moved once. A record with a run id is stored
    // under its run and step, the others under the notebook alone.
    const bool counted = record.run_id ? db.record_workflow_llm_call(*record.run_id, record.step_id,
                                                                     std::move(record.row))
                                       : db.record_notebook_llm_call(std::move(record.row));
    // A false answer is not an exception: it leads to a warning with the store's own text.
    if (!counted) sdk::log_warn(kLogTarget, "{}", notebook_file::kNoMetaRowWarning);
  } catch (const std::exception&) {
    sdk::log_warn(kLogTarget, "failed to record llm usage: {}",
                  notebook_error_text(std::current_exception()));
  }
}

void store_usage_records(sdk::NorvaKit& kit, std::vector<UsageRecord> records) {
  for (UsageRecord& record : records) {
    // The optional lets the file be opened inside the try and used after it, which keeps opening
    // failures apart from storing ones.
    std::optional<notebook_file::NotebookDb> db;
    try {
      db.emplace(resolve_notebook_ref(bind_notebook_handle(kit, record.row.notebook_id)));
    } catch (const std::exception&) {
      sdk::log_warn(kLogTarget, "failed to record llm usage: {}",
                    notebook_error_text(std::current_exception()));
      // Only this record is dropped; the later ones, perhaps of other notebooks, still get their
      // turn.
      continue;
    }
    store_usage_record(*db, std::move(record));
  }
}

void record_processing_usage(const ProcessingUsageContext& context,
                             const CompletedProcessingCall& call, platform::Env& env) {
  // The record is built before the notebook is opened, so time spent opening the file does not
  // shift the call's completion time.
  UsageRecord record = processing_usage_record(context, call, env);
  std::optional<notebook_file::NotebookDb> db;
  try {
    db.emplace(resolve_notebook_ref(context.notebook));
  } catch (const std::exception&) {
    sdk::log_warn(kLogTarget, "failed to record llm usage: {}",
                  notebook_error_text(std::current_exception()));
    return;
  }
  store_usage_record(*db, std::move(record));
}

// ---- SQL over the notebook's database
// ------------------------------------------------------------

std::vector<std::string> notebook_db_view_names() {
  // These names are written out by hand, while query_notebook_view looks the SQL up in the store.
  // A view added there appears in this listing only once its name is added here.
  return {"uploaded_files",
          "file_profiles",
          "split_documents",
          "segments",
          "ocr_documents",
          "document_pages",
          "extracted_images",
          "meta",
          "runs",
          "messages",
          "workflow_run_step_llm_calls"};
}

std::vector<std::string> list_notebook_tables(const NotebookHandle& notebook) {
  notebook_file::NotebookDb db = resolve_notebook_ref(notebook);
  return notebook_file::select_notebook_db_tables(db.path());
}

SqlQueryResult query_notebook_view(const NotebookHandle& notebook, std::string_view view_name,
                                   std::string_view user_sql,
                                   const std::vector<json::Value>& params) {
  notebook_file::NotebookDb db = resolve_notebook_ref(notebook);
  // The notebook is resolved before the name is looked up, so a notebook that cannot be opened is
  // reported ahead of an unknown view.
  const std::optional<std::string_view> view = notebook_file::notebook_db_view_sql(view_name);
  if (!view) {
    throw notebook_file::NotebookDbError::raw_query_params(
        fmt::format("unknown view: {}", view_name));
  }
  // `user_sql` continues the WITH clause, so it can start with SELECT but not with a WITH of its
  // own. For the view "segments", "SELECT count(*) FROM segments" counts the rows of the view's
  // SELECT. The name goes into the SQL text only after the lookup has matched it.
  const std::string sql = fmt::format("WITH \"{}\" AS ({}) {}", view_name, *view, user_sql);
  return read_query_result(
      notebook_file::raw_query_json(db.path(), sql, params_text(params), notebook.kit->env()));
}

SqlQueryResult raw_notebook_query(const NotebookHandle& notebook, std::string_view sql,
                                  const std::vector<json::Value>& params) {
  notebook_file::NotebookDb db = resolve_notebook_ref(notebook);
  // The runner is given the path, not `db`, which stays open until the function returns.
  const std::string text =
      notebook_file::raw_query_json(db.path(), sql, params_text(params), notebook.kit->env());
  return read_query_result(text);
}

}  // namespace norva::notebooks
