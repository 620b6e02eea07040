/*
 * Builds the JSON records and artifact references of a recipe's browser steps, and reads such
 * references back to find earlier snapshots. A step's record is begun from the step and its
 * evidence, then finished in place as either completed or failed, and the finished records go into
 * the run log. Actions pass through masking on a copy before they enter a record, so the caller's
 * action keeps its real values. The functions share no state.
 */
#include "norva-browser-sessions/src/runs/run_records.hpp"

#include <fmt/format.h>

#include <string>
#include <type_traits>
#include <variant>

#include "norva-json/src/readers.hpp"

namespace norva::browser_sessions {

namespace {

using json::Value;
using Object = json::Value::Object;
namespace act = browser::browser_action;

// Both limits are inclusive: 50 fields pass and 51 are refused, and a value of 10,000 bytes passes
// where 10,001 does not.
constexpr size_t kMostHandOffFields = 50;
constexpr size_t kLongestValue = 10000;

// An absent text becomes a JSON null, so the member stays in the record instead of disappearing.
Value optional_text(const std::optional<std::string>& text) {
  return text ? Value(*text) : Value();
}

// A fill value, a select option and each hand-off value as "•••" (an empty one stays empty).
void mask_typed_values(browser::BrowserAction& action) {
  const auto mask = [](std::string& value) {
    // The mask has the same length for every non-empty value, so a record shows that something was
    // entered but not how long it was.
    if (!value.empty()) value = kMaskedValue;
  };
  std::visit(
      [&](auto& step) {
        using T = std::decay_t<decltype(step)>;
        // The lambda is instantiated for each action type, and `if constexpr` is needed because
        // members such as `value` or `option` exist only in some of them. Types not named here
        // pass unchanged, so a new action that carries typed text needs its own branch.
        if constexpr (std::is_same_v<T, act::Fill>) {
          mask(step.value);
        } else if constexpr (std::is_same_v<T, act::Select>) {
          mask(step.option);
        } else if constexpr (std::is_same_v<T, act::HandOff>) {
          for (browser::HandOffField& field : step.fields) mask(field.value);
        }
      },
      action);
}

// The action's JSON form read back as a value, so that its objects keep their members in byte
// order like every other member of the run's records.
Value action_json(browser::BrowserAction action, bool mask) {
  // `action` is this function's own copy, and it must be masked before it is serialized, since the
  // text made from it is what gets parsed into the record.
  if (mask) mask_typed_values(action);
  return json::parse(browser::browser_action_json(action));
}

}  // namespace

json::Value sorted_action_json(const browser::BrowserAction& action) {
  return action_json(action, false);
}

json::Value masked_action_json(const browser::BrowserAction& action) {
  return action_json(action, true);
}

std::optional<std::string> check_hand_off_sizes(const browser::BrowserAction& action) {
  if (const auto* off = std::get_if<act::HandOff>(&action)) {
    bool too_long = off->fields.size() > kMostHandOffFields;
    for (const browser::HandOffField& field : off->fields) {
      // Sizes are counted in UTF-8 bytes, not characters: 3,334 bullets of three bytes each make
      // 10,002 bytes and are refused.
      too_long = too_long || field.value.size() > kLongestValue;
    }
    if (too_long) return "hand-off fields are too many or too long";
  }
  if (const auto* fill = std::get_if<act::Fill>(&action)) {
    if (fill->value.size() > kLongestValue) return "fill value is too long";
  }
  return std::nullopt;
}

chat::ArtifactRefs browser_artifact_refs(const std::optional<std::string>& run_id,
                                         const browser::BrowserStep& step, std::string title) {
  chat::ArtifactRefs refs{{"step_id", step.label},
                          {"step_index", std::to_string(step.index)},
                          {"display", "hidden"},
                          {"name", std::move(title)}};
  // An absent run id leaves the reference out altogether, unlike the records, which write null. No
  // "step_status" is set here either, and `earlier_good_snapshots` drops an artifact without one,
  // so a snapshot meant for it needs that reference added by the caller.
  if (run_id) refs.emplace_back("run_id", *run_id);
  return refs;
}

json::Value step_record(const browser::BrowserStep& step, const StepEvidence& evidence,
                        const std::optional<std::string>& screenshot_id,
                        const std::optional<std::string>& snapshot_id) {
  return Value(Object{{"action", masked_action_json(step.action)},
                      {"blocked", Value(evidence.blocked)},
                      {"durationMs", Value(evidence.duration_ms)},
                      {"index", Value(step.index)},
                      {"line", step.line ? Value(*step.line) : Value()},
                      {"screenshotArtifactId", optional_text(screenshot_id)},
                      {"snapshotArtifactId", optional_text(snapshot_id)},
                      {"step", Value(step.label)},
                      {"urlAfter", optional_text(evidence.url_after)},
                      {"urlBefore", optional_text(evidence.url_before)}});
}

// `record` must already hold an object, as `step_record` returns, because the pointer from
// `as_object` is used unchecked. A null `file` adds no "file" member, which tells a step without a
// download from one with it.
void complete_step_record(json::Value& record, const browser::browser_outcome::Download* file) {
  Object& out = *record.as_object();
  out.insert_or_assign("status", Value("ok"));
  if (file != nullptr) {
    std::vector<Value> documents;
    for (const std::string& id : file->staged.document_ids) documents.emplace_back(id);
    out.insert_or_assign("file", Value(Object{{"documentIds", Value(std::move(documents))},
                                              {"fileId", Value(file->staged.file_id)},
                                              {"name", Value(file->file_name)},
                                              {"sha256", Value(file->sha256)},
                                              {"sizeBytes", Value(file->size_bytes)}}));
  }
}

// Overwrites "status" and "error" but removes nothing: a record already completed with a file
// would keep its "file" member, so a step should get just one of the two endings.
void fail_step_record(json::Value& record, const std::string& error) {
  Object& out = *record.as_object();
  out.insert_or_assign("status", Value("failed"));
  out.insert_or_assign("error", Value(error));
}

// Differs from the step record in its names and content: the label is under "stepId", "url" is the
// address after the action, and the blocked requests and duration are left out.
json::Value failure_record(const browser::BrowserStep& step, const browser::BrowserError& error,
                           const StepEvidence& evidence,
                           const std::optional<std::string>& screenshot_id,
                           const std::optional<std::string>& snapshot_id) {
  return Value(Object{{"action", masked_action_json(step.action)},
                      {"index", Value(step.index)},
                      {"kind", Value(browser::browser_error_kind_name(error.kind()))},
                      {"line", step.line ? Value(*step.line) : Value()},
                      {"message", Value(error.message())},
                      {"screenshotArtifactId", optional_text(screenshot_id)},
                      {"snapshotArtifactId", optional_text(snapshot_id)},
                      {"stepId", Value(step.label)},
                      {"url", optional_text(evidence.url_after)}});
}

json::Value run_log_record(const std::optional<std::string>& run_id,
                           const std::vector<std::string>& domains, bool failed,
                           std::vector<json::Value> steps) {
  // Each domain string is turned into a JSON value by the range constructor, in the order given;
  // no domains give an empty array.
  std::vector<Value> hosts(domains.begin(), domains.end());
  return Value(Object{{"domains", Value(std::move(hosts))},
                      {"failed", Value(failed)},
                      {"runId", optional_text(run_id)},
                      {"steps", Value(std::move(steps))}});
}

std::optional<std::string> first_ref(const chat::ArtifactRefs& refs, std::string_view key) {
  for (const chat::ArtifactRef& ref : refs) {
    if (ref.first == key) return ref.second;
  }
  return std::nullopt;
}

std::vector<ListedArtifact> earlier_good_snapshots(std::vector<ListedArtifact> candidates,
                                                   std::string_view step_id,
                                                   std::string_view run_id) {
  // Comparing an empty optional with a text counts as unequal, which settles absent references: no
  // "step_id" or "step_status" removes the candidate, no "run_id" keeps it. For step "s1" and run
  // "r2", an "ok" snapshot of "s1" from "r1" stays, one from "r2" goes, and a "failed" one from
  // "r1" goes.
  std::erase_if(candidates, [&](const ListedArtifact& candidate) {
    const chat::ArtifactRefs& refs = candidate.second;
    return first_ref(refs, "step_id") != step_id || first_ref(refs, "step_status") != "ok" ||
           first_ref(refs, "run_id") == run_id;
  });
  return candidates;
}

}  // namespace norva::browser_sessions
