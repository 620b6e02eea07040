#include "norva-browser-sessions/src/runs/run_records.hpp"

#include <fmt/format.h>

namespace norva::browser_sessions {

namespace {

using json::Value;
using Object = json::Value::Object;
namespace act = browser::browser_action;

constexpr size_t kMostHandOffFields = 50;
constexpr size_t kLongestValue = 10000;

Value optional_text(const std::optional<std::string>& text) {
  return text ? Value(*text) : Value();
}

Value masked(const std::string& value, bool mask) {
  return Value(mask && !value.empty() ? std::string(kMaskedValue) : value);
}

Value action_json(const browser::BrowserAction& action, bool mask) {
  Object out;
  out.insert_or_assign("kind", Value(browser::browser_action_kind(action)));
  std::visit(
      [&](const auto& step) {
        using T = std::decay_t<decltype(step)>;
        if constexpr (std::is_same_v<T, act::Open> || std::is_same_v<T, act::Goto>) {
          out.insert_or_assign("url", Value(step.url));
        } else if constexpr (std::is_same_v<T, act::Click>) {
          out.insert_or_assign("target", locator_json(step.target));
        } else if constexpr (std::is_same_v<T, act::Fill>) {
          out.insert_or_assign("target", locator_json(step.target));
          out.insert_or_assign("value", masked(step.value, mask));
        } else if constexpr (std::is_same_v<T, act::Select>) {
          out.insert_or_assign("target", locator_json(step.target));
          out.insert_or_assign("option", masked(step.option, mask));
        } else if constexpr (std::is_same_v<T, act::Press>) {
          out.insert_or_assign("key", Value(step.key));
        } else if constexpr (std::is_same_v<T, act::WaitFor>) {
          out.insert_or_assign("target", locator_json(step.target));
          out.insert_or_assign("timeout_ms", Value(step.timeout_ms));
        } else if constexpr (std::is_same_v<T, act::Text>) {
          out.insert_or_assign("target", locator_json(step.target));
          if (step.prefix) out.insert_or_assign("prefix", Value(true));
        } else if constexpr (std::is_same_v<T, act::Download>) {
          out.insert_or_assign("click", locator_json(step.click));
          out.insert_or_assign("expect_mime", Value(step.expect_mime));
          out.insert_or_assign("max_bytes", Value(step.max_bytes));
        } else if constexpr (std::is_same_v<T, act::AskPerson>) {
          out.insert_or_assign("prompt", Value(step.prompt));
          out.insert_or_assign("image", locator_json(step.image));
          out.insert_or_assign("fill", locator_json(step.fill));
        } else if constexpr (std::is_same_v<T, act::HandOff>) {
          out.insert_or_assign("prompt", Value(step.prompt));
          std::vector<Value> fields;
          for (const browser::HandOffField& field : step.fields) {
            fields.emplace_back(Object{{"label", Value(field.label)},
                                       {"target", locator_json(field.target)},
                                       {"value", masked(field.value, mask)}});
          }
          out.insert_or_assign("fields", Value(std::move(fields)));
        } else if constexpr (std::is_same_v<T, act::Review>) {
          out.insert_or_assign("title", Value(step.title));
          if (step.subtitle) out.insert_or_assign("subtitle", Value(*step.subtitle));
          if (step.require_note) out.insert_or_assign("require_note", Value(true));
        }
      },
      action);
  return Value(std::move(out));
}

}  // namespace

json::Value locator_json(const browser::Locator& locator) {
  Object out{{"name", Value(locator.name)}, {"role", Value(locator.role)}};
  if (locator.nth) out.insert_or_assign("nth", Value(*locator.nth));
  return Value(std::move(out));
}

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

void fail_step_record(json::Value& record, const std::string& error) {
  Object& out = *record.as_object();
  out.insert_or_assign("status", Value("failed"));
  out.insert_or_assign("error", Value(error));
}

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
  std::erase_if(candidates, [&](const ListedArtifact& candidate) {
    const chat::ArtifactRefs& refs = candidate.second;
    return first_ref(refs, "step_id") != step_id || first_ref(refs, "step_status") != "ok" ||
           first_ref(refs, "run_id") == run_id;
  });
  return candidates;
}

}  // namespace norva::browser_sessions
