/*
 * Ties the members of the notebook-file records to the keys of their JSON form, with one table per
 * record type that serves both writing and reading. A `record_desc` overload is picked by the type
 * of its pointer parameter, whose value is not used, and returns a table built on the first call
 * and kept for later ones. Records that hold other records, such as the statistics, rely on the
 * tables of the inner types. A run's result and a message's role have hand-written kinds instead,
 * because their JSON form can differ from the stored text.
 */
#include "norva-notebook-file/src/records.hpp"

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/value.hpp"

namespace norva::notebook_file {

namespace {

// A column that holds JSON text (a run's result): written as the value the text holds (objects
// with their keys in byte order, numbers as written), or as a JSON string when the stored text
// is not JSON; read from any JSON value into its compact text.
const json::Kind& kind_json_text() {
  // The functions get untyped pointers and cast them without a check, so this kind fits a field
  // that is an optional std::string and no other type. Reading always stores a text, so it cannot
  // itself leave the field at none.
  static const json::Kind kind{
      [](json::Reader& r, void* out) {
        *static_cast<std::optional<std::string>*>(out) = json::to_string(r.read_value());
      },
      [](json::Writer& w, const void* in) {
        const auto& text = *static_cast<const std::optional<std::string>*>(in);
        // Has to come before the text is dereferenced below. The `result` field is declared with
        // omit_empty, but this function does not rely on that and writes none as null.
        if (!text) {
          w.null_value();
          return;
        }
        // Parsing ends before anything goes to the writer, so text that is not JSON leaves no
        // partial output. Writing stays outside the try: an error raised there is passed on, not
        // taken for bad text and answered with a second value.
        std::optional<json::Value> value;
        try {
          value = json::parse(*text, json::Input::Bytes);
        } catch (const json::Error&) {
        }
        // A stored text 12 goes out as the number 12, while a stored text done does not parse and
        // goes out as the string "done". Reading that string back gives the text with its quotes,
        // so such a text does not survive a round trip unchanged.
        if (value) {
          w.value(*value);
        } else {
          w.string_value(*text);
        }
      },
      [](std::string& out, const void* in) {
        json::kind_of<std::optional<std::string>>().debug(out, in);
      },
      [](const void* in) {
        // Only none counts as empty. A stored text null is a value: it parses and is written as
        // null.
        return !static_cast<const std::optional<std::string>*>(in)->has_value();
      },
  };
  return kind;
}

// A message role: written in its JSON form ("tool-use", "tool-result") also when the stored text
// has the underscore form of stored run messages ("tool_use", "tool_result"); read as text.
const json::Kind& kind_message_role() {
  // The spelling changes in one direction only: a record holding "tool_use" is written as
  // "tool-use", and reading that back keeps the hyphen, so the two records compare unequal. Debug
  // output shows the role as it is held.
  static const json::Kind kind{
      [](json::Reader& r, void* out) { *static_cast<std::string*>(out) = r.read_string(); },
      [](json::Writer& w, const void* in) {
        const auto& role = *static_cast<const std::string*>(in);
        // The match is exact, and any other role, known or not, passes through as it is; checking
        // roles is left to the callers.
        if (role == "tool_use") {
          w.string_value("tool-use");
        } else if (role == "tool_result") {
          w.string_value("tool-result");
        } else {
          w.string_value(role);
        }
      },
      [](std::string& out, const void* in) { json::kind_string().debug(out, in); },
      [](const void* in) { return static_cast<const std::string*>(in)->empty(); },
  };
  return kind;
}

// The four token counts under the keys of a model-call record.
const json::RecordDesc& token_totals_desc() {
  // These keys land beside the model-call record's own keys when `tokens` is flattened into it, so
  // a key added here must not equal one of that record's.
  static const NoDestructor<json::RecordDesc> desc(json::record<TokenTotals>(
      "TokenTotals", {
                         json::field<&TokenTotals::input_tokens>("inputTokens"),
                         json::field<&TokenTotals::output_tokens>("outputTokens"),
                         json::field<&TokenTotals::cache_read_tokens>("cacheReadTokens"),
                         json::field<&TokenTotals::cache_write_tokens>("cacheWriteTokens"),
                     }));
  return *desc;
}

}  // namespace

const json::RecordDesc& record_desc(const TokenTotals*) { return token_totals_desc(); }

// The token counts are plain members here, not a TokenTotals, so their keys are spelled out again;
// a renamed key has to change in both tables to stay alike.
const json::RecordDesc& record_desc(const UsageTotals*) {
  static const NoDestructor<json::RecordDesc> desc(json::record<UsageTotals>(
      "UsageTotals", {
                         json::field<&UsageTotals::calls>("calls"),
                         json::field<&UsageTotals::input_tokens>("inputTokens"),
                         json::field<&UsageTotals::output_tokens>("outputTokens"),
                         json::field<&UsageTotals::cache_read_tokens>("cacheReadTokens"),
                         json::field<&UsageTotals::cache_write_tokens>("cacheWriteTokens"),
                         json::field<&UsageTotals::images>("images"),
                     }));
  return *desc;
}

// Each value under "bySource", and "unattributed" too, takes the form of UsageTotals. The sources
// come from a std::map, which yields them in byte order.
const json::RecordDesc& record_desc(const NotebookUsageStats*) {
  static const NoDestructor<json::RecordDesc> desc(json::record<NotebookUsageStats>(
      "NotebookUsageStats",
      {
          json::field<&NotebookUsageStats::by_source>("bySource"),
          json::field<&NotebookUsageStats::unattributed>("unattributed"),
          json::field<&NotebookUsageStats::unattributed_runs>("unattributedRuns"),
      }));
  return *desc;
}

// The two latest fields are optional because their members can hold none, for instance when the
// newest artifact of the group has no "label" reference.
const json::RecordDesc& record_desc(const ArtifactGroupStats*) {
  static const NoDestructor<json::RecordDesc> desc(json::record<ArtifactGroupStats>(
      "ArtifactGroupStats",
      {
          json::field<&ArtifactGroupStats::type>("type"),
          json::field<&ArtifactGroupStats::mime_type>("mimeType"),
          json::field<&ArtifactGroupStats::count>("count"),
          json::field<&ArtifactGroupStats::latest_at>("latestAt", json::optional),
          json::field<&ArtifactGroupStats::latest_label>("latestLabel", json::optional),
      }));
  return *desc;
}

const json::RecordDesc& record_desc(const NotebookStats*) {
  static const NoDestructor<json::RecordDesc> desc(json::record<NotebookStats>(
      "NotebookStats", {
                           json::field<&NotebookStats::artifact_groups>("artifactGroups"),
                           json::field<&NotebookStats::runs>("runs"),
                           json::field<&NotebookStats::last_run_at>("lastRunAt", json::optional),
                           json::field<&NotebookStats::usage>("usage"),
                       }));
  return *desc;
}

// The provenance is nested in a run, not flattened, so its "workflowId" does not clash with the
// run's own key of that name. For a run read from the store this one is none.
const json::RecordDesc& record_desc(const WorkflowRunProvenance*) {
  using P = WorkflowRunProvenance;
  static const NoDestructor<json::RecordDesc> desc(json::record<P>(
      "WorkflowRunProvenance",
      {
          json::field<&P::product_id>("productId", json::optional),
          json::field<&P::product_key>("productKey", json::optional),
          json::field<&P::workflow_id>("workflowId", json::optional),
          json::field<&P::workflow_key>("workflowKey", json::optional),
          json::field<&P::bundle_version>("bundleVersion", json::optional),
          json::field<&P::bundle_hash>("bundleHash", json::optional),
          json::field<&P::workflow_snapshot_id>("workflowSnapshotId", json::optional),
          json::field<&P::institution_id>("institutionId", json::optional),
          json::field<&P::institution_config_version>("institutionConfigVersion", json::optional),
          json::field<&P::institution_config_hash>("institutionConfigHash", json::optional),
      }));
  return *desc;
}

// The 13 fields listed and the 1 unlisted make up the struct's 14 members. A new member needs a
// field here or a higher unlisted count. The order of the list differs from the struct's: the
// times come before the token totals.
const json::RecordDesc& record_desc(const WorkflowRun*) {
  using R = WorkflowRun;
  static const NoDestructor<json::RecordDesc> desc(json::record<R>(
      "WorkflowRun",
      {
          json::field<&R::id>("id"),
          json::field<&R::workflow_id>("workflowId"),
          json::field<&R::status>("status"),
          json::field<&R::current_step_id>("currentStepId", json::optional),
          json::field<&R::error>("error", json::optional),
          json::field<&R::created_at>("createdAt"),
          json::field<&R::updated_at>("updatedAt"),
          json::field<&R::total_input_tokens>("totalInputTokens"),
          json::field<&R::total_output_tokens>("totalOutputTokens"),
          json::field<&R::total_cache_read_tokens>("totalCacheReadTokens"),
          json::field<&R::total_cache_write_tokens>("totalCacheWriteTokens"),
          json::field<&R::provenance>("provenance"),
          json::field<&R::result>(
              "result",
              json::FieldOptions{.presence = json::Presence::Optional, .omit_empty = true},
              &kind_json_text()),
      },
      json::unlisted<1>));  // notebook_id: the store's column, not part of the JSON form
  return *desc;
}

// "stepId" is the caller's step id, not the id of the step's row, which is one of the 2 unlisted
// members; with the 8 fields listed they make 10.
const json::RecordDesc& record_desc(const WorkflowRunStepMessage*) {
  using M = WorkflowRunStepMessage;
  static const NoDestructor<json::RecordDesc> desc(json::record<M>(
      "WorkflowMessage",
      {
          json::field<&M::id>("id"),
          json::field<&M::workflow_run_id>("runId"),
          json::field<&M::step_id>("stepId"),
          json::field<&M::agent_id>("agentId"),
          json::field<&M::turn>("turn"),
          json::field<&M::role>("role", json::required, &kind_message_role()),
          json::field<&M::content>("content"),
          json::field<&M::created_at>("createdAt"),
      },
      // workflow_run_step_id and notebook_id: filled in by the store, not part of the JSON form
      json::unlisted<2>));
  return *desc;
}

// "workflowRunStepId" holds the id of the step's row, so it is not comparable with a message's
// "stepId". The 13 fields listed and 3 unlisted cover the 16 members, `tokens` counting as one
// though it yields four keys. The JSON form does not carry a call's source or image count.
const json::RecordDesc& record_desc(const WorkflowRunStepLlmCall*) {
  using C = WorkflowRunStepLlmCall;
  static const NoDestructor<json::RecordDesc> desc(json::record<C>(
      "WorkflowRunStepLlmCallRecord",
      {
          json::field<&C::id>("id"),
          json::field<&C::workflow_run_id>("runId", json::optional),
          json::field<&C::workflow_run_step_id>("workflowRunStepId", json::optional),
          json::field<&C::workflow_run_step_message_id>("messageId", json::optional),
          json::field<&C::provider>("provider"),
          json::field<&C::model>("model"),
          json::field<&C::call_kind>("callKind"),
          json::field<&C::tokens>("tokens", json::flatten),
          json::field<&C::latency_ms>("latencyMs", json::optional),
          json::field<&C::error>("error", json::optional),
          json::field<&C::started_at>("startedAt"),
          json::field<&C::completed_at>("completedAt", json::optional),
          json::field<&C::created_at>("createdAt"),
      },
      json::unlisted<3>));  // notebook_id, source and images: columns, not part of the JSON form
  return *desc;
}

// All nine members are listed, so no unlisted count is given. Keys ending in "Us" are times in
// microseconds; "samples" and "commitsCounted" are plain counts.
const json::RecordDesc& record_desc(const StorageProbeReport*) {
  using S = StorageProbeReport;
  static const NoDestructor<json::RecordDesc> desc(
      json::record<S>("WriteProbe", {
                                        json::field<&S::directory>("directory"),
                                        json::field<&S::open_us>("openUs"),
                                        json::field<&S::samples>("samples"),
                                        json::field<&S::commits_counted>("commitsCounted"),
                                        json::field<&S::mean_us>("meanUs"),
                                        json::field<&S::p50_us>("p50Us"),
                                        json::field<&S::p95_us>("p95Us"),
                                        json::field<&S::max_us>("maxUs"),
                                        json::field<&S::total_us>("totalUs"),
                                    }));
  return *desc;
}

}  // namespace norva::notebook_file
