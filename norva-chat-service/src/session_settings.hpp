// A conversation's own settings, kept in its notebook file's metadata map, and the workspace
// setting and environment variable read for each turn: the notebook scope (which workspace
// notebooks the conversation may read) with its reading, normalisation and reply; the
// conversation's automation binding; the flag-setting rule; and whether PDF attachments reach
// the model as page images.
//
// Threads: any. Nothing here keeps state; the environment variable is read at each decision.
// Errors: the notebook file's own errors (the `chat` family maps them, chat_errors.hpp);
// sdk::SdkError NotebookScope with the texts below, NotebookLifecycle for an id that names a
// workspace notebook or a registry that cannot say; resolution errors of the session pass
// through unchanged.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/src/context/host_records.hpp"
#include "norva-inference/src/provider_id.hpp"
#include "norva-notebook-file/src/db.hpp"
#include "norva-platform/src/environment.hpp"

namespace norva::json {
class Writer;
}
namespace norva::sdk {
class NorvaKit;
}

namespace norva::chat_service {

inline constexpr std::string_view kUnreadableScope =
    "this conversation's notebook scope is unreadable; set it again";
inline constexpr std::string_view kBlankScopeId = "notebookIds holds a blank id";
inline constexpr std::string_view kAutomationType = "chat-automation";
inline constexpr std::string_view kPageImagesSetting = "chat_pdf_page_images";
inline constexpr std::string_view kPageImagesVariable = "NORVA_CHAT_PDF_PAGE_IMAGES";

// The scope as a turn uses it.
struct SessionScope {
  std::string session_id;
  std::vector<std::string> notebook_ids;
  bool operator==(const SessionScope&) const = default;
};

// The scope as the kit's host applies it to a turn's or a direct run's tools: the conversation's
// own notebook and the scoped ones; null for an unrestricted conversation.
std::shared_ptr<const chat::ConversationScope> host_conversation_scope(
    const std::optional<SessionScope>& scope);

// The reply of chat.notebookScope: {sessionId, notebookIds, pinned}, the last two null when
// absent.
struct ChatNotebookScope {
  std::string session_id;
  std::optional<std::vector<std::string>> notebook_ids;
  std::optional<std::string> pinned;
};
void write_notebook_scope(json::Writer& w, const ChatNotebookScope& scope);
std::string notebook_scope_json(const ChatNotebookScope& scope);
// The reply for a conversation; `pinned` stays only if there is no scope or it lies inside it.
ChatNotebookScope make_notebook_scope_reply(std::string session_id,
                                            std::optional<std::vector<std::string>> notebook_ids,
                                            std::optional<std::string> pinned);

// The stored scope: none when norva.chat.notebookScope is absent; the ids of its `notebookIds`
// array of strings in stored order (empty array: an empty scope); anything else fails with
// NotebookScope kUnreadableScope.
std::optional<std::vector<std::string>> read_scope_meta(notebook_file::NotebookDb& session);

// Reads the notebook scope of conversation `session_id`, after resolving it. An id belonging to
// an ordinary workspace notebook is refused, since only conversations have a scope.
std::optional<SessionScope> resolve_notebook_scope(sdk::NorvaKit& kit, std::string_view session_id);

// The same, keeping the session file it opened for a caller that goes on to use it.
struct ScopedSession {
  notebook_file::NotebookDb session;
  std::optional<SessionScope> scope;
};
// `kept`, a handle on this conversation's file left open by an earlier call, is used again when
// a fresh open would find that same file: the conversations' folder names it, it is still the
// file under its path, its schema is current and it holds this conversation. Otherwise it is
// closed and the file opened afresh.
ScopedSession open_scoped_session(sdk::NorvaKit& kit, std::string_view session_id,
                                  std::optional<notebook_file::NotebookDb> kept = std::nullopt);

// Each id trimmed; a blank one fails the whole list (NotebookScope kBlankScopeId); repeats are
// skipped; first-seen order.
std::vector<std::string> normalize_notebook_scope(const std::vector<std::string>& ids);

// The `automationId` of the newest "chat-automation" artifact's JSON content; none when there is
// no such artifact, it has no content, or the content does not name one.
std::optional<std::string> session_automation_id(notebook_file::NotebookDb& session,
                                                 std::string_view session_id);

// True exactly for "1", "on", "yes" and "true" after trimming and ASCII lower-casing.
bool is_truthy_setting(std::optional<std::string_view> value) noexcept;

// The chat_pdf_page_images pipeline setting (the workstation's value, else the catalog's) as a
// flag; an unreadable setting is off.
bool chat_pdf_page_images_setting(sdk::NorvaKit& kit);

// Page images when the setting is on, when NORVA_CHAT_PDF_PAGE_IMAGES is set to anything (0 and
// empty included), or for every provider but "anthropic" and none.
bool pdf_page_images_wanted(bool setting, std::optional<inference::InferenceProviderId> provider,
                            const platform::Environment& env = platform::process_environment());

}  // namespace norva::chat_service
