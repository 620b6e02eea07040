/*
 * Works out which notebook a chat turn reads as its source and words the prompt line that names
 * it. A notebook pinned to the assistant is looked up in the registry, a selection made in the
 * conversation is read as JSON from the session's newest artifact of that type, and a feature
 * profile can bring its own notebook. A failed lookup of the pinned notebook or of a manifest ends
 * as none, while a failed read of the selection reaches the caller.
 */
#include "norva-chat-service/src/prompt/sources.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "norva-chat-service/src/agents/directory.hpp"
#include "norva-chat-service/src/chat_errors.hpp"
#include "norva-chat-service/src/prompt/session_artifacts.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/registry.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/log.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::chat_service {

namespace {

constexpr std::string_view kLogTarget = "norva_chat_service::prompt";

constexpr std::string_view kBriefingProfile = "profile:briefing-v2";
constexpr std::string_view kReadOnlySqlProfile = "profile:read-only-sql-v1";

constexpr std::string_view kPinnedSourceTail =
    " is pinned to this assistant. The notebook tools read it; no selection is needed.";
constexpr std::string_view kSelectedSourceNote =
    " The notebook tools read it unless the user asks for another notebook.";
constexpr std::string_view kFeatureSourceTail =
    " is this feature's own notebook. The notebook tools read it; do not list or select "
    "another source notebook for this feature.";

// Decided by the profile key alone. The feature's source line and its source id both go through
// this check, so they are present or absent together.
bool has_own_notebook(const FeatureProfile& feature) {
  return feature.profile_key == kBriefingProfile || feature.profile_key == kReadOnlySqlProfile;
}

// The prompt context of the feature notebook's manifest; none when it has none or it cannot be
// read.
std::optional<std::string> feature_manifest_of(sdk::NorvaKit& kit, std::string_view notebook_id) {
  // Every standard exception ends as none here, so an unreadable manifest costs the prompt its
  // contract text but not the source line.
  try {
    std::optional<FeatureManifest> manifest =
        agent_directory(kit)->read_feature_manifest(kit, notebook_id);
    if (!manifest) return std::nullopt;
    return std::move(manifest->prompt_context);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<json::Value> json_content(const std::optional<std::string>& content) {
  if (!content) return std::nullopt;
  // Only the parse is guarded. The callers read the artifact while building the argument, so a
  // store error is thrown before this function starts and is not mistaken for bad JSON.
  try {
    return json::parse(*content, json::Input::Bytes);
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

// The returned pointer refers into `value`, which must outlive it. A value that is not an object,
// an absent key and a member that is not text all give null.
const json::String* text_member(const json::Value& value, std::string_view key) {
  const json::Value* member = value.is_object() ? value.find(key) : nullptr;
  return member != nullptr ? member->as_string() : nullptr;
}

}  // namespace

std::optional<PinnedNotebook> pinned_source_notebook(
    sdk::NorvaKit& kit, const std::optional<UserAssistant>& assistant) {
  if (!assistant || !assistant->pinned_notebook_id) return std::nullopt;
  const std::string& id = *assistant->pinned_notebook_id;
  try {
    // The probe sits inside the try, so an exception from it also ends as no pinned notebook
    // instead of failing the turn.
    sdk::probe_sdk_state_lock(kit.state);
    const std::optional<notebooks::NotebookSummary> notebook =
        notebooks::notebooks_registry(kit).open_notebook(id);
    if (!notebook) return std::nullopt;
    return PinnedNotebook{id, notebook->name};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void drop_source_selection_tools(chat::ToolRegistry& registry, std::string_view agent_key) {
  registry.add_profile_tools(agent_key, {"list_source_notebooks", "select_source_notebook"});
}

std::string pinned_source_line(const PinnedNotebook& pinned) {
  return fmt::format("Source notebook: \"{}\"{}", pinned.name, kPinnedSourceTail);
}

std::string feature_contract_line(std::string_view contract) {
  return fmt::format("\n\nFeature notebook contract:\n{}", contract);
}

std::optional<std::string> feature_source_line(const FeatureProfile& feature) {
  if (!has_own_notebook(feature)) return std::nullopt;
  return fmt::format("Source notebook: \"{}\"{}", feature.notebook_name, kFeatureSourceTail);
}

std::optional<std::string> feature_source_notebook(const FeatureProfile& feature) {
  if (!has_own_notebook(feature)) return std::nullopt;
  return feature.notebook_id;
}

void clear_stale_source_pin(notebook_file::NotebookDb& session, std::string_view session_id) {
  const auto warn = [&](std::string_view error) {
    sdk::log_warn(kLogTarget, "could not clear a stale source pin session_id={} error={}",
                  session_id, error);
  };
  // Query and deletion have separate try blocks, so the list is declared outside both. A failed
  // query returns after its warning, and the loop below runs only over a complete list.
  std::vector<notebook_file::ArtifactRow> pins;
  try {
    pins = session_artifacts(session, session_id, kSelectedSourceType);
  } catch (const std::exception&) {
    return warn(chat_error_text(std::current_exception()));
  }
  try {
    for (const notebook_file::ArtifactRow& row : pins) session.delete_artifact_subtree(row.id);
  } catch (const std::exception& error) {
    warn(error.what());
  }
}

std::optional<std::string> cel_source_notebook(notebook_file::NotebookDb& session,
                                               std::string_view session_id) {
  const std::optional<json::Value> value =
      json_content(newest_session_artifact(session, session_id, kSelectedSourceType));
  if (!value) return std::nullopt;
  const json::String* id = text_member(*value, "notebookId");
  if (id == nullptr) return std::nullopt;
  return std::string(*id);
}

std::optional<std::string> selected_source_line(
    sdk::NorvaKit& kit, notebook_file::NotebookDb& session, std::string_view session_id,
    const FeatureProfile* feature, const std::optional<std::vector<std::string>>& scope) {
  // A feature profile settles the source before any selection is read: old selections are removed
  // and the scope is not consulted.
  if (feature != nullptr) {
    clear_stale_source_pin(session, session_id);
    return feature_source_line(*feature);
  }
  const std::optional<json::Value> value =
      json_content(newest_session_artifact(session, session_id, kSelectedSourceType));
  if (!value) return std::nullopt;

  const json::String* id = text_member(*value, "notebookId");
  // No scope lets every selection through, while an empty scope lets none through. With scope
  // {"a", "b"} a selection of "c" gives no line, and neither does one without a text id; without a
  // scope, a selection lacking an id still gets its line.
  if (scope &&
      (id == nullptr || std::find(scope->begin(), scope->end(), id->view()) == scope->end())) {
    return std::nullopt;
  }
  const json::String* name = text_member(*value, "notebookName");
  const json::Value* count = value->is_object() ? value->find("documentCount") : nullptr;
  // A missing count, or one that does not read as an unsigned number, is shown as 0.
  const uint64_t documents = count != nullptr ? count->as_u64().value_or(0) : 0;
  std::string contract;
  if (id != nullptr) {
    if (std::optional<std::string> context = feature_manifest_of(kit, id->view())) {
      contract = feature_contract_line(*context);
    }
  }
  // A selection named "Loans" with a count of 3 starts the line with `Selected source notebook:
  // "Loans" (3 documents).` The contract brings its own leading blank line and is empty when no
  // manifest was found.
  return fmt::format("Selected source notebook: \"{}\" ({} documents).{}{}",
                     name != nullptr ? name->view() : std::string_view(), documents,
                     kSelectedSourceNote, contract);
}

}  // namespace norva::chat_service
