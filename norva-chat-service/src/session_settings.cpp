/*
 * Reads and shapes the settings that belong to one conversation: its notebook scope, its
 * automation binding and the choice of page images. Opening a scoped session first refuses ids
 * that name a notebook, then keeps the caller's open handle or resolves the file afresh, and last
 * turns the stored metadata into a SessionScope. A missing scope travels as nullopt and ends as a
 * null ConversationScope, while an empty list remains a real scope. Scope errors are thrown to the
 * caller, whereas an unreadable automation binding or page-image setting counts as not set.
 */
#include "norva-chat-service/src/session_settings.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <set>
#include <utility>

#include "norva-chat-host/src/ingest.hpp"
#include "norva-chat-service/src/prompt/session_artifacts.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/notebook_ops.hpp"
#include "norva-processing/src/segmentation_settings.hpp"
#include "norva-sdk/src/core_errors.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::chat_service {

namespace {

using sdk::SdkError;
using sdk::SdkErrorKind;

SdkError scope_error(std::string_view text) {
  return SdkError::with_text(SdkErrorKind::NotebookScope, std::string(text));
}

// The notebook id refused as a conversation: it names a notebook of the workspace (or a test run
// of the automation builder).
void ensure_conversation_id(sdk::NorvaKit& kit, std::string_view session_id) {
  // The refusal thrown below and a lifecycle error raised by the registry lookups leave through
  // the same catch, so the caller sees both as an SdkError of kind NotebookLifecycle.
  try {
    bool is_notebook = false;
    {
      sdk::probe_sdk_state_lock(kit.state);
      // A hit in either registry is enough to refuse the id; the builder runs are looked up when
      // the first registry has no such notebook.
      is_notebook = notebooks::notebooks_registry(kit).open_notebook(session_id).has_value() ||
                    notebooks::builder_runs_registry(kit).open_notebook(session_id).has_value();
    }
    if (is_notebook) {
      throw sdk::NotebookLifecycleError::unsafe_notebook_id(
          session_id, "is a notebook on this engine, not a conversation");
    }
  } catch (const sdk::NotebookLifecycleError&) {
    throw SdkError::wrap(SdkErrorKind::NotebookLifecycle, std::current_exception());
  }
}

// Whether `kept` is the file a fresh open of conversation `session_id` finds, as
// resolve_notebook_ref finds it once the id is known for a conversation's: no workspace
// notebook file of that id, the file the conversations' folder names, not replaced since, with
// a current schema and this conversation's id (or none) in its meta. Any failure answers false.
// When it is, the conversation's stored scope is read in the same read transaction (`scope`,
// or the scope error in `scope_failure`).
struct KeptSession {
  bool found = false;
  // With `found` true and no `scope_failure`, nullopt here means that the file stores no scope, so
  // the caller need not read it again.
  std::optional<std::vector<std::string>> scope;
  std::exception_ptr scope_failure;
};

KeptSession still_found(sdk::NorvaKit& kit, std::string_view session_id,
                        notebook_file::NotebookDb& kept) {
  KeptSession out;
  try {
    std::optional<std::filesystem::path> path;
    {
      sdk::probe_sdk_state_lock(kit.state);
      if (notebooks::notebooks_registry(kit).notebook_file_path(session_id)) return out;
      path = notebooks::chat_sessions_registry(kit).notebook_file_path(session_id);
    }
    if (!path || *path != kept.path() || kept.file_moved()) return out;
    kept.read([&](notebook_file::NotebookDb& scope) {
      if (!scope.schema_current()) return;
      const auto meta = scope.select_notebook_meta();
      out.found = !meta || meta->notebook_id == session_id;
      if (!out.found) return;
      // An unreadable scope does not make this the wrong file. Catching SdkError here keeps
      // `found` true and carries the error out, where the catch-all below would turn it into a
      // plain "not found" and lose it.
      try {
        out.scope = read_scope_meta(scope);
      } catch (const SdkError&) {
        out.scope_failure = std::current_exception();
      }
    });
  } catch (...) {
    out.found = false;
  }
  return out;
}

}  // namespace

void write_notebook_scope(json::Writer& w, const ChatNotebookScope& scope) {
  w.begin_object();
  w.key("sessionId");
  w.string_value(scope.session_id);
  w.key("notebookIds");
  // The two empty cases stay apart in the reply: no scope is written as null, a scope without ids
  // as [].
  if (scope.notebook_ids) {
    w.begin_array();
    for (const std::string& id : *scope.notebook_ids) w.string_value(id);
    w.end_array();
  } else {
    w.null_value();
  }
  w.key("pinned");
  if (scope.pinned) {
    w.string_value(*scope.pinned);
  } else {
    w.null_value();
  }
  w.end_object();
}

std::string notebook_scope_json(const ChatNotebookScope& scope) {
  std::string out;
  json::Writer w(out);
  write_notebook_scope(w, scope);
  return out;
}

ChatNotebookScope make_notebook_scope_reply(std::string session_id,
                                            std::optional<std::vector<std::string>> notebook_ids,
                                            std::optional<std::string> pinned) {
  // With ids [a, b] a pinned c is dropped and a pinned b stays; without a list there is nothing to
  // lie outside of, so the pin is kept. The test must come before the return, which moves from
  // both arguments.
  if (pinned && notebook_ids &&
      std::find(notebook_ids->begin(), notebook_ids->end(), *pinned) == notebook_ids->end()) {
    pinned.reset();
  }
  return ChatNotebookScope{std::move(session_id), std::move(notebook_ids), std::move(pinned)};
}

std::optional<std::vector<std::string>> read_scope_meta(notebook_file::NotebookDb& session) {
  const notebook_file::NotebookMetadata metadata = session.select_notebook_meta_metadata();
  const auto stored = metadata.find(std::string(notebooks::kNotebookScopeKey));
  if (stored == metadata.end()) return std::nullopt;
  json::Value value;
  try {
    value = json::parse(stored->second, json::Input::Text);
  } catch (const json::Error&) {
    throw scope_error(kUnreadableScope);
  }
  // A value that is not an object, an object without the key and a `notebookIds` that is not an
  // array all end in the same error as text that does not parse.
  const json::Value* ids = value.is_object() ? value.find("notebookIds") : nullptr;
  if (ids == nullptr || !ids->is_array()) throw scope_error(kUnreadableScope);
  std::vector<std::string> scope;
  for (const json::Value& id : *ids->as_array()) {
    // One entry of another type fails the whole list, so ["a", 5] throws instead of yielding a
    // narrower scope. Strings are taken as stored, without trimming or removing repeats.
    if (!id.is_string()) throw scope_error(kUnreadableScope);
    scope.emplace_back(*id.as_string());
  }
  return scope;
}

std::optional<SessionScope> resolve_notebook_scope(sdk::NorvaKit& kit,
                                                   std::string_view session_id) {
  // The session handle lives in the temporary result and goes away with it; a caller that needs
  // the file afterwards should call open_scoped_session itself.
  return open_scoped_session(kit, session_id).scope;
}

ScopedSession open_scoped_session(sdk::NorvaKit& kit, std::string_view session_id,
                                  std::optional<notebook_file::NotebookDb> kept) {
  // This runs before the kept handle is looked at, so a notebook's id is refused even when the
  // caller brings an open file.
  ensure_conversation_id(kit, session_id);
  KeptSession checked;
  if (kept) checked = still_found(kit, session_id, *kept);
  // Resetting before the next statement closes a handle that failed the check before the file is
  // resolved again.
  if (!checked.found) kept.reset();
  ScopedSession out{kept ? std::move(*kept) : notebooks::resolve_notebook_ref(kit, session_id),
                    std::nullopt};
  // An unreadable scope met during the check of the kept handle surfaces here, as the same error
  // read_scope_meta throws for a freshly opened file.
  if (checked.scope_failure) std::rethrow_exception(checked.scope_failure);
  // For a kept handle the scope comes from the read that checked the file, so identity and scope
  // belong to one snapshot; a fresh file is read now.
  std::optional<std::vector<std::string>> ids =
      checked.found ? std::move(checked.scope) : read_scope_meta(out.session);
  if (ids) out.scope = SessionScope{std::string(session_id), std::move(*ids)};
  return out;
}

std::vector<std::string> normalize_notebook_scope(const std::vector<std::string>& ids) {
  std::vector<std::string> kept;
  std::set<std::string, std::less<>> seen;
  for (const std::string& id : ids) {
    // The list [" a", "b", "a "] becomes ["a", "b"]: trimming comes before the duplicate test, so
    // spellings that differ in outer white space count as one id.
    const std::string_view trimmed = json::trim_unicode(id);
    if (trimmed.empty()) throw scope_error(kBlankScopeId);
    if (!seen.emplace(trimmed).second) continue;
    kept.emplace_back(trimmed);
  }
  return kept;
}

std::optional<std::string> session_automation_id(notebook_file::NotebookDb& session,
                                                 std::string_view session_id) {
  const std::optional<std::string> content =
      newest_session_artifact(session, session_id, kAutomationType);
  if (!content) return std::nullopt;
  // Invalid UTF-8 is replaced before parsing, so damaged bytes inside a string need not cost the
  // whole document.
  const std::string text = json::utf8_lossy(*content);
  try {
    const json::Value value = json::parse(text, json::Input::Text);
    const json::Value* id = value.is_object() ? value.find("automationId") : nullptr;
    // An empty id counts as no binding, like a wrong shape or text that does not parse. Errors
    // from reading the artifact itself are outside the try and reach the caller.
    if (id == nullptr || !id->is_string() || id->as_string()->empty()) return std::nullopt;
    return std::string(*id->as_string());
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

bool is_truthy_setting(std::optional<std::string_view> value) noexcept {
  return processing::setting_word_on(value);
}

bool chat_pdf_page_images_setting(sdk::NorvaKit& kit) {
  try {
    constexpr std::array<std::string_view, 1> kKey = {kPageImagesSetting};
    const std::optional<std::string> value =
        chat_host::read_pipeline_setting(kit, kKey).value(kPageImagesSetting);
    return is_truthy_setting(value);
  } catch (const std::exception&) {
    return false;  // an unreadable setting is off
  }
}

bool pdf_page_images_wanted(bool setting, std::optional<inference::InferenceProviderId> provider,
                            const platform::Environment& env) {
  if (setting) return true;
  if (env.get(kPageImagesVariable).has_value()) return true;
  return provider.has_value() && *provider != inference::InferenceProviderId::Anthropic;
}

std::shared_ptr<const chat::ConversationScope> host_conversation_scope(
    const std::optional<SessionScope>& scope) {
  // Null stands for "unrestricted", so a scope with an empty id list must still produce an object,
  // holding the own notebook and no others.
  if (!scope) return nullptr;
  auto out = std::make_shared<chat::ConversationScope>();
  out->own_notebook = scope->session_id;
  out->other_notebooks.insert(scope->notebook_ids.begin(), scope->notebook_ids.end());
  return out;
}

}  // namespace norva::chat_service
