/*
 * Stamps, stores and reads back the optional log entries of a notebook. append_interaction_log
 * runs the whole write path: prepare_interaction_log checks the switch and turns the entry into
 * finished JSON text, the notebook is then resolved, and file_interaction_log inserts that text as
 * one artifact. tool_ledger_entries and log_tool_entries build the tool part of an entry and pair
 * calls with durations by position. Reading does not consult the switch, so entries written
 * earlier stay readable after logging is turned off.
 */
#include "norva-chat-service/src/interaction_log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <exception>
#include <utility>

#include "norva-chat-service/src/ledger_entries.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/log.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::chat_service {

// The extern declaration in the header gives this constant external linkage; without it, a const
// at namespace scope would be local to this source file and uses elsewhere would not link.
const std::string_view kRecalledMemoryNotice =
    "recalled a remembered detail for this title (shown to the model, not kept in this log)";

namespace {

constexpr std::string_view kLogTarget = "norva_chat_service::interaction_log";

// The switch: the runtime state open and "interactionLog" exactly "on". Anything that goes
// wrong reads as off.
bool logging_switched_on(sdk::NorvaKit& kit) {
  try {
    sdk::probe_sdk_state_lock(kit.state);
    runtime_state::RuntimeStateStore* store = kit.stores().runtime_state.get();
    if (store == nullptr) return false;
    const std::optional<std::string> value = store->get_runtime_state_value(kInteractionLogSetting);
    return value && *value == "on";
  } catch (const std::exception&) {
    return false;
  }
}

// A view, not a copy: the text has to stay alive and unchanged for as long as the span is used.
std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string log_timestamp(std::chrono::system_clock::time_point at) {
  return platform::format_rfc3339_utc(at);
}

std::optional<PreparedLogEntry> prepare_interaction_log(sdk::NorvaKit& kit,
                                                        std::string_view notebook_ref,
                                                        std::string_view kind,
                                                        std::string_view lane, json::Value entry) {
  // Checked first, so that with logging off no id is made, the clock is not read and nothing is
  // serialised.
  if (!logging_switched_on(kit)) return std::nullopt;
  platform::Env& env = kit.env();
  // The values match the fields of PreparedLogEntry by position and all of them are strings, so
  // reordering the fields would swap contents without a compile error. The clock is read once:
  // `at` in the JSON and created_at on the row come from the same text.
  PreparedLogEntry prepared{std::string(notebook_ref), std::string(kind),
                            std::string(lane),         env.new_uuid(),
                            log_timestamp(env.now()),  {}};
  // Members are set on an object alone; an array or scalar is serialised as it came, and its kind
  // and lane are then carried by the artifact's refs.
  if (entry.is_object()) {
    entry["schemaVersion"] = json::Value(1);
    entry["at"] = prepared.at;
    entry["kind"] = kind;
    entry["lane"] = lane;
  }
  prepared.content = json::to_string(entry);
  return prepared;
}

void log_append_failure(const PreparedLogEntry& entry, std::string_view error) {
  sdk::log_warn(kLogTarget, "{} notebook={} kind={} err={}", kAppendFailed, entry.notebook_ref,
                entry.kind, error);
}

void file_interaction_log(notebook_file::NotebookDb& notebook, const PreparedLogEntry& entry) {
  const notebook_file::NewArtifactRef refs[] = {
      {"kind", entry.kind, "string"},
      {"lane", entry.lane, "string"},
  };
  notebook_file::NewArtifact artifact;
  artifact.row.id = entry.id;
  artifact.row.notebook_id = entry.notebook_ref;
  artifact.row.provenance = "system";
  artifact.row.artifact_type = std::string(kInteractionLogType);
  artifact.row.mime_type = "application/json";
  artifact.row.inputs = "[]";
  artifact.row.created_at = entry.at;
  artifact.content = bytes_of(entry.content);
  artifact.refs = refs;
  try {
    notebook.insert_new_artifacts(std::span(&artifact, 1), notebook_file::ExistingArtifact::Fail);
  } catch (const std::exception& e) {
    log_append_failure(entry, e.what());
  }
}

void append_interaction_log(sdk::NorvaKit& kit, std::string_view notebook_ref,
                            std::string_view kind, std::string_view lane, json::Value entry) {
  // Prepared before the notebook is resolved: with logging off the function returns without
  // opening it, and a failed resolve already has the entry that log_append_failure reports on.
  const std::optional<PreparedLogEntry> prepared =
      prepare_interaction_log(kit, notebook_ref, kind, lane, std::move(entry));
  if (!prepared) return;
  // The optional lets the resolve sit in its own try block while the notebook stays alive for the
  // filing after it.
  std::optional<notebook_file::NotebookDb> notebook;
  try {
    notebook.emplace(notebooks::resolve_notebook_ref(kit, notebook_ref));
  } catch (const std::exception& e) {
    log_append_failure(*prepared, e.what());
    return;
  }
  file_interaction_log(*notebook, *prepared);
}

std::string clip_log_text(std::string_view text) {
  // Exactly 8000 characters pass unchanged; 8001 become the first 8000 plus the ellipsis. Unlike
  // in clip_ledger_text, the ellipsis comes on top of the limit.
  if (json::char_count(text) <= kLogTextChars) return std::string(text);
  std::string out(json::first_chars(text, kLogTextChars));
  out.append("\u2026");
  return out;
}

std::vector<chat::ToolLedgerEntry> tool_ledger_entries(const ToolCallRecorder& recorder,
                                                       const SensitiveInputIndex& index) {
  std::vector<chat::ToolLedgerEntry> entries;
  entries.reserve(recorder.calls().size());
  for (const RecordedToolCall& call : recorder.calls()) {
    const auto sensitive = index.find(call.name);
    // Masking needs the structured value, so it comes before new_ledger_entry, which flattens the
    // input to JSON text and may cut it.
    const json::Value input = sensitive == index.end()
                                  ? call.input
                                  : chat::mask_sensitive_input(call.input, sensitive->second);
    const std::string_view result =
        call.name == kRecallMemoryTool ? kRecalledMemoryNotice : std::string_view(call.result);
    // One entry per recorded call, in the same order; log_tool_entries relies on this to find the
    // duration at the same index.
    entries.push_back(new_ledger_entry(call.name, input, result));
  }
  return entries;
}

json::Value log_tool_entries(const ToolCallRecorder& recorder,
                             const std::vector<chat::ToolLedgerEntry>& entries) {
  const std::vector<uint64_t>& durations = recorder.durations_ms();
  json::Value tools = json::Value::array();
  for (size_t i = 0; i < entries.size(); ++i) {
    json::Value item = json::Value::object();
    item["input"] = clip_log_text(entries[i].input);
    // Null tells a missing duration from a measured 0: with three entries and two durations, the
    // third gets null.
    item["ms"] = i < durations.size() ? json::Value(durations[i]) : json::Value(nullptr);
    item["name"] = entries[i].name;
    item["result"] = entries[i].result;
    tools.as_array()->push_back(std::move(item));
  }
  return tools;
}

std::vector<json::Value> read_interaction_log(sdk::NorvaKit& kit, std::string_view session_id) {
  notebook_file::NotebookDb notebook = notebooks::resolve_notebook_ref(kit, session_id);
  std::vector<json::Value> entries;
  std::vector<notebook_file::ArtifactRow> rows = notebook.query_artifacts(
      {.notebook_id = std::string(session_id), .artifact_type = std::string(kInteractionLogType)});
  // Stable, so rows with the same created_at keep the order in which the query gave them.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.created_at < b.created_at; });
  for (const notebook_file::ArtifactRow& row : rows) {
    const std::optional<std::vector<uint8_t>> content = notebook.load_artifact_content(row.id);
    if (!content) continue;
    // A parse error costs just this row; a failure while loading the content lies outside the try
    // and reaches the caller.
    try {
      entries.push_back(json::parse(
          std::string_view(reinterpret_cast<const char*>(content->data()), content->size())));
    } catch (const json::Error&) {
      continue;
    }
  }
  return entries;
}

}  // namespace norva::chat_service
