/*
 * Carries out the operations on user assistants and connects them to the chat service. Creating,
 * updating and deleting follow one pattern: take the kit's change lock, read and write through
 * on_store, release the lock, then record an activity event. Refusals from the rules become
 * exceptions through checked, which unwind past the lock and skip the event. The lookups used by
 * chats and voice calls answer with none or a text instead, and the two install functions at the
 * end hand these lookups and the theme operations to the kit's chat turns.
 */
#include "norva-chat-sessions/src/assistants/service.hpp"

#include <fmt/format.h>

#include <map>
#include <utility>

#include "norva-assistants-store/src/store.hpp"
#include "norva-catalog-store/src/db.hpp"
#include "norva-catalog-store/src/error.hpp"
#include "norva-catalog/src/records.hpp"
#include "norva-chat-service/src/agents/assistant_hooks.hpp"
#include "norva-chat-service/src/agents/directory.hpp"
#include "norva-chat-service/src/agents/model_choice.hpp"
#include "norva-chat-service/src/agents/resolution.hpp"
#include "norva-chat-sessions/src/assistants/errors.hpp"
#include "norva-chat-sessions/src/assistants/rules.hpp"
#include "norva-chat/src/agent_profiles.hpp"
#include "norva-hq-sync/src/feedback.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::chat_sessions {

namespace {

using sdk::SdkError;
using sdk::SdkErrorKind;

[[noreturn]] void refuse(std::string message) {
  throw SdkError::with_text(SdkErrorKind::UserAssistant, std::move(message));
}

[[noreturn]] void no_such_assistant(std::string_view id) {
  refuse(fmt::format("no user assistant '{}'", id));
}

// Bridges the two styles of reporting: a message is thrown as a UserAssistant error, a value is
// moved out. T must not be std::string, since the two alternatives could then not be told apart by
// type.
template <class T>
T checked(Checked<T> result) {
  if (auto* message = std::get_if<std::string>(&result)) refuse(std::move(*message));
  return std::move(std::get<T>(result));
}

// Runs `body` on the kit's assistant store (CatalogDisabled without a catalog); the store's
// errors pass as they are (errors.hpp).
template <class Body>
decltype(auto) on_store(sdk::NorvaKit& kit, Body&& body) {
  // The store lives only for this call, so a body has to return values, never a reference or
  // pointer into the store.
  UserAssistantStore store(kit.catalog().file());
  return body(store);
}

// The per-kit lock of assistant changes (assistant_change_lock).
struct AssistantChanges {
  Mutex mutex;
};

// Activity events are recorded after the change lock is released.
void record_activity(sdk::NorvaKit& kit, std::string kind, std::optional<std::string> assistant_id,
                     std::optional<std::string> plugin_key, std::optional<std::string> skill = {},
                     std::map<std::string, json::Value> detail = {}) {
  hq_sync::record_feedback_event(
      kit, hq_sync::FeedbackEvent{std::move(kind), std::move(assistant_id), std::move(plugin_key),
                                  std::move(skill), std::move(detail)});
}

// Looks up user assistants in the kit's catalog for the chat service.
class CatalogAgentDirectory : public chat_service::AgentDirectory {
 public:
  std::optional<chat_service::UserAssistant> find_user_assistant(
      sdk::NorvaKit& kit, std::string_view assistant_id) const override {
    // The namespace qualifier is needed: inside this class the bare name finds the member itself,
    // which would call itself without end.
    return chat_sessions::find_user_assistant(kit, assistant_id);
  }
};

}  // namespace

Mutex& assistant_change_lock(sdk::NorvaKit& kit) { return kit.slot<AssistantChanges>().mutex; }

std::vector<UserAssistant> list_user_assistants(sdk::NorvaKit& kit) {
  return on_store(kit, [](UserAssistantStore& store) {
    std::vector<UserAssistant> out;
    for (const UserAssistantRow& row : store.list()) out.push_back(user_assistant_from_row(row));
    return out;
  });
}

std::optional<UserAssistant> get_user_assistant(sdk::NorvaKit& kit, std::string_view id) {
  return on_store(kit, [&](UserAssistantStore& store) -> std::optional<UserAssistant> {
    std::optional<UserAssistantRow> row = store.get(id);
    if (!row) return std::nullopt;
    return user_assistant_from_row(*row);
  });
}

// The draft is checked before the lock is taken, so a bad name never waits for another change. The
// plugin load and the base check come inside it, so the plugin cannot be removed by another holder
// of the lock between being loaded and the assistant being stored.
UserAssistant create_user_assistant(sdk::NorvaKit& kit, UserAssistantDraft draft) {
  draft = checked(validate_user_assistant(std::move(draft)));
  const std::string id = std::string(kAssistantIdPrefix) + kit.env().new_uuid();
  UserAssistant created;
  {
    const MutexLock lock(assistant_change_lock(kit));
    const std::optional<plugins::AssistantTheme> plugin_theme =
        checked(apply_assistant_plugin(kit, draft));
    // Runs after the plugin was applied, so a plugin built on the recipe lane is refused just like
    // a base the caller chose.
    if (auto refusal = check_assistant_base(*draft.base_agent_key)) refuse(std::move(*refusal));
    std::optional<std::string> theme_text;
    if (plugin_theme) {
      // A plugin theme that fails its check is left out, not an error.
      auto result = assistant_theme_text(*plugin_theme);
      if (auto* text = std::get_if<std::optional<std::string>>(&result))
        theme_text = std::move(*text);
    }
    created = on_store(kit, [&](UserAssistantStore& store) {
      return user_assistant_from_row(store.insert(id, draft, theme_text));
    });
  }
  std::map<std::string, json::Value> detail;
  // Taken from the stored record, not the request: "curated" means the assistant is bound to a
  // plugin, "scratch" that it is not.
  detail.emplace("source", json::Value(created.plugin_key ? "curated" : "scratch"));
  detail.emplace("hasInstructions", json::Value(!created.instructions.empty()));
  record_activity(kit, "assistant.created", created.id, created.plugin_key, std::nullopt,
                  std::move(detail));
  return created;
}

// The plugin key of the request has three meanings: absent keeps the present binding, blank
// removes it, and a real key loads that plugin and takes its base.
UserAssistant update_user_assistant(sdk::NorvaKit& kit, std::string_view id,
                                    UserAssistantDraft draft) {
  // Must be read before validation, which turns a blank key into none. For pluginKey "" this stays
  // true while draft.plugin_key becomes none, and that pair is what marks a detach.
  const bool names_plugin = draft.plugin_key.has_value();
  draft = checked(validate_user_assistant(std::move(draft)));
  std::optional<std::string> detached;
  UserAssistant updated;
  {
    const MutexLock lock(assistant_change_lock(kit));
    const std::optional<UserAssistantRow> stored =
        on_store(kit, [&](UserAssistantStore& store) { return store.get(id); });
    if (!names_plugin) {
      // No plugin key in the request: the assistant keeps the one it has, and a curated one
      // keeps the base its plugin gave it. Only an explicit empty key detaches.
      if (!stored) no_such_assistant(id);
      // Restores the stored base along with the key, so a base sent in the request has no effect
      // while the assistant stays bound to a plugin. Without a plugin the requested base stands.
      if (stored->plugin_key) {
        draft.plugin_key = stored->plugin_key;
        draft.base_agent_key = stored->base_agent_key;
      }
    } else {
      // Set only if there was a plugin to lose, so sending a blank key for an unbound assistant
      // records no event. The key is remembered here because the update is about to erase it.
      if (stored && stored->plugin_key && !draft.plugin_key) detached = stored->plugin_key;
      // Called for its effect on the draft's base and for its refusal. The returned theme is
      // dropped, because an update leaves the theme alone. After a detach there is no key, so the
      // draft passes through unchanged.
      checked(apply_assistant_plugin(kit, draft));
    }
    if (auto refusal = check_assistant_base(*draft.base_agent_key)) refuse(std::move(*refusal));
    std::optional<UserAssistantRow> row =
        on_store(kit, [&](UserAssistantStore& store) { return store.update(id, draft); });
    // Also catches an unknown id that came with a plugin key, since that branch goes on without a
    // stored row.
    if (!row) no_such_assistant(id);
    updated = user_assistant_from_row(*row);
  }
  if (detached) record_activity(kit, "assistant.detached", std::string(id), detached);
  return updated;
}

void delete_user_assistant(sdk::NorvaKit& kit, std::string_view id) {
  std::optional<std::string> plugin_key;
  {
    const MutexLock lock(assistant_change_lock(kit));
    const bool removed = on_store(kit, [&](UserAssistantStore& store) {
      // The plugin key is read before the removal, so that the event recorded afterwards can still
      // name the plugin.
      if (std::optional<UserAssistantRow> row = store.get(id)) plugin_key = row->plugin_key;
      return store.remove(id);
    });
    if (!removed) no_such_assistant(id);
  }
  record_activity(kit, "assistant.deleted", std::string(id), plugin_key);
}

UserAssistant set_assistant_theme(sdk::NorvaKit& kit, std::string_view id,
                                  std::optional<plugins::AssistantTheme> theme) {
  std::optional<std::string> text;
  // A missing theme and an empty one both leave `text` as none, which clears the stored theme. A
  // refused theme throws here, before the store is touched.
  if (theme) text = checked(assistant_theme_text(std::move(*theme)));
  std::optional<UserAssistantRow> row =
      on_store(kit, [&](UserAssistantStore& store) { return store.store_theme(id, text); });
  if (!row) no_such_assistant(id);
  return user_assistant_from_row(*row);
}

UserAssistant store_assistant_icon(sdk::NorvaKit& kit, std::string_view id,
                                   std::optional<std::vector<uint8_t>> png) {
  std::optional<UserAssistantRow> row =
      on_store(kit, [&](UserAssistantStore& store) { return store.store_icon(id, png); });
  // No row means that no live assistant has this id, so storing or clearing an icon on an unknown
  // one is an error, not a silent success.
  if (!row) no_such_assistant(id);
  return user_assistant_from_row(*row);
}

std::optional<UserAssistantRow> find_user_assistant(sdk::NorvaKit& kit,
                                                    std::string_view agent_key) {
  // Built-in agent keys leave here, so asking about one does not open the catalog.
  if (!agent_key.starts_with(kAssistantIdPrefix)) return std::nullopt;
  try {
    return UserAssistantStore(kit.catalog().file()).get(agent_key);
  } catch (const SdkError&) {
    return std::nullopt;
  } catch (const catalog::CatalogStoreError&) {
    return std::nullopt;
  }
}

// The built-in profile is asked first, which spares a store read for voice agents. Otherwise the
// base of the assistant decides, in canonical form; a key that is neither gives false.
bool is_voice_assistant(sdk::NorvaKit& kit, std::string_view agent_key) {
  if (catalog::agent_voice_capable(agent_key)) return true;
  const std::optional<UserAssistantRow> assistant = find_user_assistant(kit, agent_key);
  return assistant &&
         catalog::agent_voice_capable(chat::canonical_agent_key(assistant->base_agent_key));
}

// Resolves the model first, then makes sure that the agent has a persona to speak with. Kit errors
// raised by these steps become the returned text.
std::variant<AssistantModel, std::string> resolve_user_assistant(sdk::NorvaKit& kit,
                                                                 std::string_view agent_key) {
  chat_service::TurnModel setup;
  try {
    setup = chat_service::resolve_turn_model(kit, agent_key);
    // A key that resolves to a feature skips the persona checks. For the rest, an id shaped like
    // an assistant's but without an assistant is reported as unknown, a plain agent needs its own
    // persona, and an assistant needs that of its base.
    if (!setup.feature) {
      if (!setup.assistant && chat_service::is_assistant_id(agent_key))
        return fmt::format("no user assistant '{}'", agent_key);
      if (!setup.assistant) {
        if (!chat_service::load_agent_persona(kit, agent_key))
          return fmt::format("no persona for agent '{}' in the catalog", agent_key);
      } else {
        // The result is not used; the call is here for the error it throws, which the catch below
        // turns into the reason.
        chat_service::resolve_assistant_persona(kit, setup.assistant->base_agent_key);
      }
    }
  } catch (const SdkError& e) {
    return std::string(e.what());
  }
  AssistantModel out;
  out.model = setup.model;
  // When no provider can be settled on, the answer falls back to the same one AssistantModel
  // starts with.
  out.provider = chat_service::effective_provider(kit, setup.provider)
                     .value_or(inference::InferenceProviderId::Anthropic);
  return out;
}

void install_kit_assistant_directory(sdk::NorvaKit& kit) {
  chat_service::set_agent_directory(kit, std::make_shared<const CatalogAgentDirectory>());
}

// The hooks capture nothing and work on the kit passed to each call, so installing them does not
// tie them to this reference.
void install_kit_assistant_hooks(sdk::NorvaKit& kit) {
  chat_service::AssistantHooks hooks;
  hooks.record_skill_loaded = [](sdk::NorvaKit& k, const std::optional<std::string>& id,
                                 std::string_view plugin_key, std::string_view skill) {
    record_activity(k, "skill.loaded", id, std::string(plugin_key), std::string(skill));
  };
  hooks.read_theme = [](sdk::NorvaKit& k,
                        std::string_view id) -> std::optional<plugins::AssistantTheme> {
    try {
      // with_assistant_errors turns the store's own errors into SdkError, so the single catch
      // covers both sorts. A theme that cannot be read then counts as no theme, and the chat turn
      // goes on.
      std::optional<UserAssistant> assistant =
          with_assistant_errors([&] { return get_user_assistant(k, id); });
      if (!assistant) return std::nullopt;
      return std::move(assistant->theme);
    } catch (const SdkError&) {
      return std::nullopt;
    }
  };
  hooks.write_theme =
      [](sdk::NorvaKit& k, std::string_view id,
         std::optional<plugins::AssistantTheme> theme) -> std::optional<std::string> {
    try {
      // Goes through set_assistant_theme, so a theme written during a chat turn meets the same
      // check as one set by a caller. None as the result means success.
      with_assistant_errors([&] { set_assistant_theme(k, id, std::move(theme)); });
      return std::nullopt;
    } catch (const SdkError& e) {
      return std::string(e.what());
    }
  };
  chat_service::install_assistant_hooks(kit, std::move(hooks));
}

}  // namespace norva::chat_sessions
