// The source notebook of a chat turn (the notebook whose documents the notebook tools read
// without being told) and the line of the system prompt that names it. It is one of:
// - the notebook pinned to the user assistant behind the turn (`pinnedNotebookId`), while it
//   exists; the two source-selection tools are then withheld from the agent;
// - the feature notebook of a briefing or read-only-SQL feature profile;
// - the notebook selected in the conversation: the newest "cel-source" artifact of the session,
//   a JSON object {notebookId, notebookName, documentCount} written by the selection tool.
//
// Threads: any; the notebook registry serialises its own opening. The session's artifacts are read
// and deleted on the session notebook's own connection. Errors: sdk::SdkError Store for a failed
// artifact query or content read, as each function says; nothing else fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat-service/src/agents/records.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-notebook-file/src/db.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::chat_service {

inline constexpr std::string_view kSelectedSourceType = "cel-source";

// A notebook pinned to a user assistant as its source.
struct PinnedNotebook {
  std::string id;
  std::string name;
  bool operator==(const PinnedNotebook&) const = default;
};

// The assistant's pinned notebook with its name; none without an assistant, without a pin, or
// when the notebook is gone or cannot be opened. Never fails.
std::optional<PinnedNotebook> pinned_source_notebook(sdk::NorvaKit& kit,
                                                     const std::optional<UserAssistant>& assistant);

// Withholds "list_source_notebooks" and "select_source_notebook" from `agent_key`.
void drop_source_selection_tools(chat::ToolRegistry& registry, std::string_view agent_key);

// `Source notebook: "{name}" is pinned to this assistant. ...`
std::string pinned_source_line(const PinnedNotebook& pinned);

// "\n\nFeature notebook contract:\n" and the text as it is.
std::string feature_contract_line(std::string_view contract);

// The line naming a briefing or read-only-SQL profile's own notebook; none for other profiles.
std::optional<std::string> feature_source_line(const FeatureProfile& feature);
// That notebook's id, for the same two profiles; none for others.
std::optional<std::string> feature_source_notebook(const FeatureProfile& feature);

// Deletes every "cel-source" artifact of the session with its descendants, in query order,
// stopping at the first failure; a failure is logged ("could not clear a stale source pin" with
// the session id and the error) and otherwise ignored.
void clear_stale_source_pin(notebook_file::NotebookDb& session, std::string_view session_id);

// `notebookId` of the newest "cel-source" artifact of the session; none when there is none, its
// content is not JSON or names no text id. Store when the query or the read fails.
std::optional<std::string> cel_source_notebook(notebook_file::NotebookDb& session,
                                               std::string_view session_id);

// The source line when no notebook is pinned. Under a feature profile: the stale selections are
// cleared and the profile's own line (if any) is the answer. Otherwise the newest selection:
// `Selected source notebook: "{name}" ({count} documents).`, the fixed note, and the contract
// line of the selected notebook when it is a feature notebook with a manifest. None without a
// readable selection, or when a scope is given and does not hold the selected id (or the
// selection names no id). Store when the query or the read fails.
std::optional<std::string> selected_source_line(
    sdk::NorvaKit& kit, notebook_file::NotebookDb& session, std::string_view session_id,
    const FeatureProfile* feature, const std::optional<std::vector<std::string>>& scope);

}  // namespace norva::chat_service
