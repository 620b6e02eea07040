// User assistants as the kit offers them: listing, reading, making, changing, deleting, theming
// and illustrating them, and the services chats, voice calls, plugins and readiness checks use
// (finding an assistant by id, resolving a key to its provider and model, what the theme and
// skill-load hooks of a chat turn call).
//
// The assistants' store serialises each statement itself. A change that reads what it then
// writes (making, changing and deleting an assistant; installing and removing the plugins that
// assistants are bound to) holds the kit's assistant change lock (assistant_change_lock) from its
// first read to its last write, so that two such changes never interleave; reads and the single
// statement changes of a theme or an icon take no lock of their own. Checks of a draft, a theme
// or an icon come before the lock, activity events after it.
//
// Threads: any call-pool or blocking-pool thread. Errors: sdk::SdkError: UserAssistant with the
// rule's message (and "no user assistant '{}'"), CatalogDisabled, PoisonedLock; the plugin
// loader's text as UserAssistant; the assistants' store's CatalogStoreError as it is, which
// errors.hpp turns into the kit error Catalog.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norva-assistants-store/src/store.hpp"
#include "norva-chat-sessions/src/assistants/records.hpp"
#include "norva-inference/src/provider_id.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-plugins/src/theme.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::chat_sessions {

// The kit's lock of assistant changes (made on first use, kept for the kit's life). Held across
// the assistant and plugin rows a change reads and writes, and the plugin file it opens; never
// across a network call, and never while the caller holds another store's lock.
Mutex& assistant_change_lock(sdk::NorvaKit& kit);

// Every live assistant, by name without regard to ASCII case, then id.
std::vector<UserAssistant> list_user_assistants(sdk::NorvaKit& kit);
// The live assistant with exactly this id, or none.
std::optional<UserAssistant> get_user_assistant(sdk::NorvaKit& kit, std::string_view id);
// Checks the draft, takes in its plugin, applies the rule on the base and stores a new
// assistant; records "assistant.created".
UserAssistant create_user_assistant(sdk::NorvaKit& kit, UserAssistantDraft draft);
// Changes the content of a live assistant (never its theme or icon). Without a plugin key in the
// request a curated assistant keeps its plugin and base; an empty one detaches it (recording
// "assistant.detached"); another loads the plugin, whose base replaces the request's.
UserAssistant update_user_assistant(sdk::NorvaKit& kit, std::string_view id,
                                    UserAssistantDraft draft);
// Soft-deletes a live assistant; records "assistant.deleted".
void delete_user_assistant(sdk::NorvaKit& kit, std::string_view id);
// Checks and stores the theme (none or an empty theme clears it).
UserAssistant set_assistant_theme(sdk::NorvaKit& kit, std::string_view id,
                                  std::optional<plugins::AssistantTheme> theme);
// Stores a normalised icon PNG, or clears it.
UserAssistant store_assistant_icon(sdk::NorvaKit& kit, std::string_view id,
                                   std::optional<std::vector<uint8_t>> png);

// The live row whose id is `agent_key`; none for a key without the "ua-" prefix (without reading
// the store) and for every failure.
std::optional<UserAssistantRow> find_user_assistant(sdk::NorvaKit& kit, std::string_view agent_key);

// Whether the key can take voice calls: a key whose own built-in agent profile is a voice
// profile, or a live assistant whose base is one. Never fails.
bool is_voice_assistant(sdk::NorvaKit& kit, std::string_view agent_key);

// The provider and model an agent key runs on, or the text of why it cannot run.
struct AssistantModel {
  inference::InferenceProviderId provider = inference::InferenceProviderId::Anthropic;
  std::string model;
};
std::variant<AssistantModel, std::string> resolve_user_assistant(sdk::NorvaKit& kit,
                                                                 std::string_view agent_key);

// Makes the chat service find user assistants in this kit's catalog.
void install_kit_assistant_directory(sdk::NorvaKit& kit);
// Gives the hooks of the kit's chat turns what they call: a skill load recorded as the activity
// "skill.loaded", and the theme of a live assistant read, and checked and stored (the error's
// text when that fails, "no user assistant '{}'" for an unknown id).
void install_kit_assistant_hooks(sdk::NorvaKit& kit);

}  // namespace norva::chat_sessions
