// The parameter records of the browser host's notifications, read by the record rules.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "norva-browser-sessions/src/recording/edits.hpp"
#include "norva-browser/src/policy/url_policy.hpp"
#include "norva-browser/src/records.hpp"
#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value.hpp"

namespace norva::browser_sessions {

// browser.reply: the answer to request `id`; `result` when `ok`, else `error`.
struct Reply {
  uint64_t id = 0;
  bool ok = false;
  json::Value result;  // null when absent
  std::optional<std::string> error;
};
const json::RecordDesc& record_desc(const Reply*);

// browser.event: a DevTools event or page notice of a session.
struct Event {
  std::string session_id;
  std::string method;
  json::Value params;  // null when absent
};
const json::RecordDesc& record_desc(const Event*);

// browser.armed.
struct SessionRef {
  std::string session_id;
};
const json::RecordDesc& record_desc(const SessionRef*);

// browser.checkRequest.
struct CheckRequest {
  std::string session_id;
  std::string url;
  browser::RequestKind kind = browser::RequestKind::MainFrame;
};
const json::RecordDesc& record_desc(const CheckRequest*);

// browser.download, beside its bytes.
struct DownloadMeta {
  std::string session_id;
  std::string mime_type;
  std::string suggested_name;
  std::vector<std::string> url_chain;  // first to last; empty when absent
};
const json::RecordDesc& record_desc(const DownloadMeta*);

// browser.downloadRefused.
struct DownloadRefused {
  std::string session_id;
  std::string reason;
};
const json::RecordDesc& record_desc(const DownloadRefused*);

// browser.emitRecording.
struct EmitRecording {
  browser::Recording recording;
};
const json::RecordDesc& record_desc(const EmitRecording*);

// browser.scriptToRecording.
struct NamedScript {
  std::string script;
  std::string name;
};
const json::RecordDesc& record_desc(const NamedScript*);

// browser.scriptDeclarations.
struct ScriptRef {
  std::string script;
};
const json::RecordDesc& record_desc(const ScriptRef*);

// browser.startRecording.
struct StartRecording {
  std::string url;
};
const json::RecordDesc& record_desc(const StartRecording*);

// browser.startRecordingFrom: the steps before `from_index` are replayed with `values`.
struct RecordFrom {
  browser::Recording recording;
  uint64_t from_index = 0;
  std::map<std::string, json::Value, std::less<>> values;  // empty when absent
};
const json::RecordDesc& record_desc(const RecordFrom*);

// browser.recordingState.
struct RecordingRef {
  std::string recording_id;
};
const json::RecordDesc& record_desc(const RecordingRef*);

// browser.answerDomain.
struct AnswerDomain {
  std::string recording_id;
  bool approve = false;
};
const json::RecordDesc& record_desc(const AnswerDomain*);

// browser.editRecording.
struct EditRecording {
  std::string recording_id;
  RecordingEdit edit;
};
const json::RecordDesc& record_desc(const EditRecording*);

// browser.stopRecording.
struct StopRecording {
  std::string recording_id;
  std::string name;
};
const json::RecordDesc& record_desc(const StopRecording*);

// browser.openRecipe and browser.recipeDeclarations.
struct RecipeRef {
  std::string recipe_key;
};
const json::RecordDesc& record_desc(const RecipeRef*);

// browser.saveRecipe.
struct SaveRecipe {
  std::string script;
  std::string name;
  std::string recipe_key;
};
const json::RecordDesc& record_desc(const SaveRecipe*);

// browser.saveRecipeEdit.
struct SaveEdit {
  std::string script;
  std::string name;
  std::string recipe_key;
  std::string institution_id;
  std::string product_key;
  std::string base_version;
};
const json::RecordDesc& record_desc(const SaveEdit*);

// browser.testRun: the draft and the run's input values by name (empty when absent).
struct TestRun {
  std::string script;
  std::map<std::string, json::Value> params;
};
const json::RecordDesc& record_desc(const TestRun*);

// browser.proposeBuilderFix: the draft whose test run failed, and that run.
struct BuilderFix {
  std::string notebook_id;
  std::string run_id;
  std::string script;
  std::string name;
};
const json::RecordDesc& record_desc(const BuilderFix*);

}  // namespace norva::browser_sessions
