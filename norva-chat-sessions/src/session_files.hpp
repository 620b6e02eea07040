// Where conversations live: a conversation is a notebook file "{id}.norvanb" in the kit's chats
// folder (the chat sessions registry), its settings text values under "norva.chat." keys in the
// file's metadata map. Creating, listing, renaming and deleting sessions, opening a session file,
// the activity stamp and staleness test of retention, the pinned-assistant test, and the exclusive
// holds that keep a conversation from being deleted or replaced while it is in use.
//
// Locks: the registry operations (create, list, delete, look-ups by id) hold the kit's notebook
// registry lock (registry_memory) for their file work and look at the kit's state lock first,
// without waiting for it (a poisoned kit fails with PoisonedLock); work on an opened session file
// holds neither. The hold table is the chat service's (turn_guards.hpp), behind its own mutex.
//
// Threads: any thread.
//
// Errors: sdk::SdkError. Registry and file failures of create, list, rename and delete are
// NotebookLifecycle ("notebook lifecycle error: {}" around the registry's text); a session file
// that does not open is Store ("notebook store error: {}"); a failed write to an opened one throws
// the notebook file's own error (the `chat` family maps it to Store, chat_errors.hpp); resolution
// errors pass unchanged.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat-service/src/turn_guards.hpp"
#include "norva-notebook-file/src/db.hpp"
#include "norva-notebooks/src/records.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::chat_sessions {

using chat_service::SessionHold;
using notebooks::NotebookSummary;

inline constexpr std::string_view kAgentKeyKey = "norva.chat.agentKey";
inline constexpr std::string_view kKindKey = "norva.chat.kind";
inline constexpr std::string_view kLastActivityKey = "norva.chat.lastActivityAt";
inline constexpr std::string_view kAutoCompactKey = "norva.chat.autoCompact";
inline constexpr std::string_view kVendorKey = "norva.chat.vendor";

// ---- the registry ------------------------------------------------------------------------------

// A new session "{uuid}.norvanb" in the chats folder (made with its parents): status "staging",
// zero counts, empty metadata, `name` the title as given.
NotebookSummary create_chat_session(sdk::NorvaKit& kit, std::string_view title, platform::Env& env);
// Every session file of the chats folder, in the registry's listing order.
std::vector<NotebookSummary> list_chat_sessions(sdk::NorvaKit& kit);
// Whether list_chat_sessions would list a session with exactly this id. The file "{id}.norvanb"
// is asked first, and `file` receives it open when it answers; only when it does not is the
// folder listed (`file` then stays empty).
bool is_listed_chat_session(sdk::NorvaKit& kit, std::string_view session_id,
                            std::optional<notebook_file::NotebookDb>& file);
// Sets the name and updated_at of the session's meta row. NotebookLifecycle around
// "notebook \"{}\" not found" when no file holds the id or its meta row names another id (or
// there is none); the title is not checked (the empty title is stored).
NotebookSummary rename_chat_session(sdk::NorvaKit& kit, std::string_view session_id,
                                    std::string_view title, platform::Env& env);
// Removes the session file (and its side files) from the chats folder, then detaches the memory
// observations it was the source of. No hold is taken.
void delete_chat_session(sdk::NorvaKit& kit, std::string_view session_id);
// Detaches the institution memory's observations from the session (their source session and
// turn range become empty). Never fails: a failure is logged as the warning
// "memory: clearing sources failed: {}"; without a catalog it does nothing.
void clear_memory_sources(sdk::NorvaKit& kit, std::string_view session_id) noexcept;

// ---- session files -----------------------------------------------------------------------------

// Opens the existing session (or notebook) file at `path`: 30 s busy timeout, schema brought up
// to date, DELETE journal, commits counted by the handle. A missing file is never created: it
// fails (Store) and nothing is left at the path. A file busy or locked elsewhere fails with that
// error rather than being migrated. A migration is stamped with `env`'s time.
notebook_file::NotebookDb open_session_db(const std::filesystem::path& path, platform::Env& env);

// Writes norva.chat.lastActivityAt = `at` into the resolved session's metadata (updated_at now).
void stamp_chat_activity(notebook_file::NotebookDb& session, std::string_view at,
                         platform::Env& env);

// Whether the session has been idle since before `cutoff` (see the implementation for the order
// of the times read). Never fails; a session none of whose times can be read is not stale.
bool session_is_stale(sdk::NorvaKit& kit, const NotebookSummary& session,
                      std::chrono::system_clock::time_point cutoff);

// A session of an assistant that retention keeps: a non-empty agent key, and a kind that is
// neither "remote" nor "quick" (exact comparison).
bool is_pinned_agent_session(const std::map<std::string, std::string>& metadata);

// Turns automatic compaction on ("true") unless it is exactly "true" already; the summary's
// metadata follows the file.
void enable_auto_compact(sdk::NorvaKit& kit, std::string_view session_id, NotebookSummary& session,
                         platform::Env& env);

// Refuses (NotebookLifecycle around "invalid .norvanb file: its notebook id {} is a notebook on
// this engine, not a conversation") an id that names a workspace notebook or a builder run.
void ensure_conversation_id(sdk::NorvaKit& kit, std::string_view session_id);

// None when no session file holds the id; else the session's stored notebook scope (none or the
// ids), as the chat service reads it.
std::optional<std::optional<std::vector<std::string>>> session_notebook_scope(
    sdk::NorvaKit& kit, std::string_view session_id);

// ---- exclusive holds ---------------------------------------------------------------------------

// The hold of a retention deletion or trim ("This conversation is being deleted."), or none when
// the session is in use (the refusal is not reported).
std::optional<SessionHold> claim_session(std::string_view session_id) noexcept;
// The hold of an import ("This conversation is being replaced by an imported copy."); a session
// in use refuses with SessionBusy "This conversation is in use.".
SessionHold claim_session_for_import(std::string_view session_id);

}  // namespace norva::chat_sessions
