/*
 * Creates, finds, renames, deletes and inspects conversation files. Most look-ups by id go through
 * with_chats_registry, which holds the registry lock for one callback and turns component errors
 * into kit errors; functions that then work on an opened file do so after the lock is released.
 * Settings are read from the metadata map of a listed summary and written to the file itself.
 * Deletion and the staleness test take no hold, so a retention run calls claim_session first and
 * keeps the result while it uses them.
 */
#include "norva-chat-sessions/src/session_files.hpp"

#include <mutex>
#include <utility>

#include "norva-catalog-store/src/db.hpp"
#include "norva-chat-service/src/chat_errors.hpp"
#include "norva-chat-service/src/session_settings.hpp"
#include "norva-chat-service/src/turn_runner.hpp"
#include "norva-chat/src/context/tool_helpers.hpp"
#include "norva-memory-store/src/memory_store.hpp"
#include "norva-notebooks/src/errors.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/listing_memory.hpp"
#include "norva-notebooks/src/notebook_ops.hpp"
#include "norva-notebooks/src/registry.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-sdk/src/log.hpp"
#include "norva-sdk/src/state_lock.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::chat_sessions {

namespace {

namespace fs = std::filesystem;
using notebook_file::NotebookDb;
using sdk::NotebookLifecycleError;
using sdk::SdkError;
using sdk::SdkErrorKind;

constexpr std::string_view kLogTarget = "norva_chat_sessions";
// The chat sessions' listing memory among the registry's folders.
constexpr size_t kChatsFolder = 1;

// A registry failure as callers see it: the kit error the notebooks families give it.
[[noreturn]] void rethrow_as_kit_error(const std::exception_ptr& error) {
  // An error the notebooks translation does not recognise is rethrown unchanged.
  if (std::optional<SdkError> kit_error = notebooks::translate_notebooks_service_errors(error)) {
    throw std::move(*kit_error);
  }
  std::rethrow_exception(error);
}

// Runs `f` on the chat sessions registry under the kit's registry lock, after a look at the
// kit's state lock (nothing waits for it); component errors become the kit errors the session
// methods report.
template <class F>
decltype(auto) with_chats_registry(sdk::NorvaKit& kit, F&& f) {
  sdk::probe_sdk_state_lock(kit.state);
  try {
    // The lock is held while `f` runs and is released before either handler below is entered. The
    // registry is local to this call, so `f` must return values, not references into it.
    std::lock_guard lock(notebooks::registry_memory(kit).lock);
    notebooks::NotebookRegistry registry = notebooks::chat_sessions_registry(kit);
    return f(registry);
  } catch (const SdkError&) {
    throw;
  } catch (...) {
    rethrow_as_kit_error(std::current_exception());
  }
}

// Text that does not parse gives none, which the staleness test treats like an absent time.
std::optional<std::chrono::system_clock::time_point> parse_time(std::string_view text) {
  const auto parsed = chat::parse_rfc3339(text);
  if (!parsed) return std::nullopt;
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(*parsed);
}

}  // namespace

NotebookSummary create_chat_session(sdk::NorvaKit& kit, std::string_view title,
                                    platform::Env& env) {
  return with_chats_registry(kit, [&](notebooks::NotebookRegistry& registry) {
    return notebooks::create_notebook_file(registry.folder(), title, env);
  });
}

std::vector<NotebookSummary> list_chat_sessions(sdk::NorvaKit& kit) {
  return with_chats_registry(kit, [&](notebooks::NotebookRegistry& registry) {
    return registry
        .load_notebook_listing(notebooks::registry_memory(kit).folders[kChatsFolder], false)
        .notebooks;
  });
}

bool is_listed_chat_session(sdk::NorvaKit& kit, std::string_view session_id,
                            std::optional<NotebookDb>& file) {
  // This assignment replaces whatever `file` held before, even when the look-up finds nothing.
  file = with_chats_registry(kit, [&](notebooks::NotebookRegistry& registry) {
    return registry.open_listed_notebook(session_id);
  });
  if (file) return true;
  // A file of another name may hold the id: the listing finds it.
  for (const NotebookSummary& session : list_chat_sessions(kit)) {
    if (session.id == session_id) return true;
  }
  return false;
}

NotebookSummary rename_chat_session(sdk::NorvaKit& kit, std::string_view session_id,
                                    std::string_view title, platform::Env& env) {
  // Only the path is looked up under the registry lock; the file is opened and changed after the
  // lock is released.
  const fs::path path = with_chats_registry(kit, [&](notebooks::NotebookRegistry& registry) {
    std::optional<fs::path> found = registry.notebook_file_path(session_id);
    if (!found) throw NotebookLifecycleError::notebook_not_found(session_id);
    return *found;
  });
  try {
    {
      // The handle closes at the end of this block, before the summary is read back from the same
      // path.
      NotebookDb session = notebooks::open_notebook_file(path, env);
      std::optional<notebook_file::NotebookMetaRow> row = session.select_notebook_meta();
      // The file name alone is not trusted: if the file found for id "a" has a meta row naming
      // "b", the call reports not found instead of renaming another conversation.
      if (!row || row->notebook_id != session_id) {
        throw NotebookLifecycleError::notebook_not_found(session_id);
      }
      session.update_notebook_meta_name(title, platform::format_utc_millis(env.now()));
    }
    std::optional<NotebookSummary> summary = notebooks::read_notebook_summary(path, false, env);
    // The new name is already written at this point, so this error does not mean that the file is
    // unchanged.
    if (!summary) throw NotebookLifecycleError::notebook_not_found(session_id);
    return std::move(*summary);
  } catch (const SdkError&) {
    throw;
  } catch (...) {
    rethrow_as_kit_error(std::current_exception());
  }
}

void delete_chat_session(sdk::NorvaKit& kit, std::string_view session_id) {
  // The chat service closes its kept session before the file is removed. This happens even for an
  // id that then turns out to be unknown.
  chat_service::close_kept_session(kit, session_id);
  with_chats_registry(kit, [&](notebooks::NotebookRegistry& registry) {
    // The registry forgets an unknown id quietly; a conversation that is not there is an error.
    if (!registry.notebook_file_path(session_id)) {
      throw NotebookLifecycleError::notebook_not_found(session_id);
    }
    registry.delete_notebook(session_id);
  });
  // Reached only once the file is gone, so a failed deletion leaves the memory observations
  // attached. The call cannot throw, so a problem here does not make the finished deletion look
  // failed.
  clear_memory_sources(kit, session_id);
}

void clear_memory_sources(sdk::NorvaKit& kit, std::string_view session_id) noexcept {
  // The function is noexcept, so an exception that escaped would end the process; the second
  // handler catches those not derived from std::exception.
  try {
    catalog::CatalogStore* catalog = kit.stores().catalog.get();
    if (catalog == nullptr) return;
    memory::MemoryStore(catalog->file()).unlink_observation_session(session_id);
  } catch (const std::exception& error) {
    sdk::log_warn(kLogTarget, "memory: clearing sources failed: {}", error.what());
  } catch (...) {
    sdk::log_warn(kLogTarget, "memory: clearing sources failed: {}", "unknown error");
  }
}

NotebookDb open_session_db(const fs::path& path, platform::Env& env) {
  notebook_file::NotebookDbOptions options;
  options.create_missing = false;
  // The error mapping covers only the opening; later failures on the returned handle are the
  // caller's to map.
  return chat_service::with_chat_errors([&] { return NotebookDb::open(path, env, options); });
}

// `at` is stored as given. A text that parse_time cannot read counts as no stamp in
// session_is_stale.
void stamp_chat_activity(NotebookDb& session, std::string_view at, platform::Env& env) {
  notebooks::merge_notebook_metadata(session, {{std::string(kLastActivityKey), std::string(at)}},
                                     env);
}

// A recent stamp settles the answer without opening the file. An old stamp does not: the newest
// chat message decides if there is one. With a cutoff of 1 March, a stamp of 20 February and a
// message of 5 March, the session is not stale; without messages it is. The summary's updated_at
// counts only when neither a stamp nor a message time can be read. A time equal to the cutoff is
// not stale in any of the three tests.
bool session_is_stale(sdk::NorvaKit& kit, const NotebookSummary& session,
                      std::chrono::system_clock::time_point cutoff) {
  std::optional<std::chrono::system_clock::time_point> stamp;
  if (const auto at = session.metadata.find(std::string(kLastActivityKey));
      at != session.metadata.end()) {
    stamp = parse_time(at->second);
    if (stamp && *stamp >= cutoff) return false;
  }
  try {
    NotebookDb db = notebooks::resolve_notebook_ref(kit, session.id);
    notebook_file::ArtifactFilter filter;
    filter.artifact_type = "chat-message";
    std::optional<std::chrono::system_clock::time_point> newest;
    for (const notebook_file::ArtifactRow& row : db.query_artifacts(filter)) {
      const auto at = parse_time(row.created_at);
      // The largest time is sought over all rows, so their order does not matter, and a row with
      // an unreadable time is passed over.
      if (at && (!newest || *at > *newest)) newest = at;
    }
    if (newest) return *newest < cutoff;
  } catch (...) {
    // Unreadable rows fall back to the stamp and the summary's time.
  }
  // A stamp that got this far is older than the cutoff, since a newer one returned above.
  if (stamp) return true;
  const auto updated = parse_time(session.updated_at);
  return updated && *updated < cutoff;
}

bool is_pinned_agent_session(const std::map<std::string, std::string>& metadata) {
  const auto agent = metadata.find(std::string(kAgentKeyKey));
  if (agent == metadata.end() || agent->second.empty()) return false;
  const auto kind = metadata.find(std::string(kKindKey));
  // A missing kind counts as pinned, so an agent key alone is enough. The key with kind "quick" is
  // not pinned, while "Quick" is, because case matters.
  return kind == metadata.end() || (kind->second != "remote" && kind->second != "quick");
}

void enable_auto_compact(sdk::NorvaKit& kit, std::string_view session_id, NotebookSummary& session,
                         platform::Env& env) {
  // The test reads the caller's summary, not the file, so a summary that already says "true"
  // causes no write.
  if (const auto at = session.metadata.find(std::string(kAutoCompactKey));
      at != session.metadata.end() && at->second == "true") {
    return;
  }
  NotebookDb db = notebooks::resolve_notebook_ref(kit, session_id);
  notebooks::merge_notebook_metadata(db, {{std::string(kAutoCompactKey), "true"}}, env);
  // The summary changes only after the file was written, so a throw above leaves it as it was.
  session.metadata[std::string(kAutoCompactKey)] = "true";
}

void ensure_conversation_id(sdk::NorvaKit& kit, std::string_view session_id) {
  sdk::probe_sdk_state_lock(kit.state);
  bool is_notebook = false;
  try {
    std::lock_guard lock(notebooks::registry_memory(kit).lock);
    // The builder runs are asked only when the workspace notebooks do not hold the id; both
    // look-ups share one lock.
    is_notebook = notebooks::NotebookRegistry(kit.notebooks_dir(),
                                              kit.stores().notebook_index.get(), kit.env())
                      .open_notebook(session_id)
                      .has_value() ||
                  notebooks::builder_runs_registry(kit).open_notebook(session_id).has_value();
  } catch (const SdkError&) {
    throw;
  } catch (...) {
    rethrow_as_kit_error(std::current_exception());
  }
  if (is_notebook) {
    // The refusal is passed through the same translation as registry failures, so callers see one
    // kind of error. The call does not return.
    rethrow_as_kit_error(std::make_exception_ptr(NotebookLifecycleError::unsafe_notebook_id(
        session_id, "is a notebook on this engine, not a conversation")));
  }
}

std::optional<std::optional<std::vector<std::string>>> session_notebook_scope(
    sdk::NorvaKit& kit, std::string_view session_id) {
  const bool found = with_chats_registry(kit, [&](notebooks::NotebookRegistry& registry) {
    return registry.open_notebook(session_id).has_value();
  });
  // The outer none means no such session; an inner none from the last line means a session without
  // a stored scope. Callers must test the outer level first.
  if (!found) return std::nullopt;
  NotebookDb db = notebooks::resolve_notebook_ref(kit, session_id);
  return chat_service::read_scope_meta(db);
}

// Any failure to take the hold, not just a session in use, gives none, and apply_retention then
// skips the session until another run.
std::optional<SessionHold> claim_session(std::string_view session_id) noexcept {
  try {
    return chat_service::hold_session(session_id, chat_service::kBeingDeleted);
  } catch (...) {
    return std::nullopt;
  }
}

// Unlike claim_session, this lets the refusal through, so an import can report why it stopped. The
// caller must keep the returned hold for as long as it replaces the file.
SessionHold claim_session_for_import(std::string_view session_id) {
  return chat_service::hold_session(session_id, chat_service::kBeingReplaced);
}

}  // namespace norva::chat_sessions
