// Who answers a chat: an agent key turned into the feature notebook that supplies the agent's
// profile, the user assistant and plugin behind the key, the catalog agent the assistant is based
// on, and the persona that base agent runs with.
//
// An agent key is a catalog agent key ("general-assistant"), a user-assistant id ("ua-..."), a
// profile key ("profile:briefing-v2") or an old lane name ("batch-lane", "consumer-lending-poc"),
// which every operation here first maps to its current key (chat::canonical_agent_key).
//
// Plain functions over the kit; nothing is kept between calls, so a feature notebook or plugin
// installed since takes effect at the next resolution. No lock of the kit is held: the stores,
// the notebook registry and the plugin cache serialise themselves. User assistants, plugins and
// feature manifests are read through the kit's AgentDirectory (directory.hpp).
//
// Threads: any. Errors: sdk::SdkError, as each function says.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat-service/src/agents/records.hpp"
#include "norva-json/src/value_fwd.hpp"
#include "norva-notebooks/src/records.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::chat_service {

inline constexpr std::string_view kFeatureKindKey = "norva.feature.kind";
inline constexpr std::string_view kFeatureImportedAtKey = "norva.feature.importedAt";
inline constexpr std::string_view kFeatureToolProfileKey = "norva.feature.requiredToolProfile";
inline constexpr std::string_view kFeatureModelKey = "norva.feature.model";
inline constexpr std::string_view kFeatureEffortKey = "norva.feature.effort";
inline constexpr std::string_view kRecipeAuthoringKey = "starlark-recipe-authoring";
inline constexpr std::string_view kGeneralAssistantKey = "general-assistant";
inline constexpr std::string_view kNoRecipeAuthoringModel = "Recipe Authoring has no model here.";

// True when the key is longer than two bytes and begins "ua-".
bool is_assistant_id(std::string_view key) noexcept;

// The feature profile of the key, else the user assistant's plugin (its load errors pass as
// Plugin) and base key (checked by check_resolved_base). PoisonedLock when the kit state is
// poisoned.
ResolvedAgent resolve_agent_profile(sdk::NorvaKit& kit, std::string_view agent_key);

// The profile that an installed feature notebook claiming `kind` gives; of several, the newest
// import (a warning names the kind and the number of copies). Never fails: any failure is none.
std::optional<FeatureProfile> read_feature_profile(sdk::NorvaKit& kit, std::string_view kind);

// The notebooks of the listing whose metadata "norva.feature.kind" is exactly `kind`, in
// listing order.
std::vector<const notebooks::NotebookSummary*> notebooks_claiming_kind(
    const std::vector<notebooks::NotebookSummary>& listing, std::string_view kind);

// One example prompt from a JSON value: needs text `label` and `example`; `icon` defaults to
// "message", `tone` to "indigo", `description` to the example.
std::optional<ExamplePrompt> parse_example_prompt(const json::Value& value);
// The prompts of a JSON array text, the unusable elements left out; not an array: none.
std::vector<ExamplePrompt> parse_example_prompts(std::string_view text);

// The installed plugin the assistant names; none without an assistant or plugin key. Throws the
// plugin load's error (Plugin) and PoisonedLock.
PluginHandle plugin_of_assistant(sdk::NorvaKit& kit, const std::optional<UserAssistant>& assistant);

// Refuses a recipe-authoring base behind a named assistant (UserAssistant) or plugin (Plugin,
// "plugin '{key}': " before the refusal). Nothing is checked without either.
void check_resolved_base(bool has_assistant, const PluginHandle& plugin, std::string_view base_key);

// The built-in persona of a key that has one ("norva-guide", "lending-guide", "member-guide",
// "context-assistant"; prompt/personas.hpp), read without the catalog; else the catalog persona
// of the key (the system prompt of its active catalog agent; "commercial-loan-modification" runs
// on the general assistant's); none when the catalog has no such agent. Throws PoisonedLock,
// CatalogDisabled, Catalog.
std::optional<std::string> load_agent_persona(sdk::NorvaKit& kit, std::string_view agent_key);

// The persona a user assistant's base agent runs with, with its fallbacks: the group-recipe
// profile's own persona, then the general assistant's (a warning names the base), then the
// built-in persona (a warning names the base). Throws the errors of load_agent_persona.
std::string resolve_assistant_persona(sdk::NorvaKit& kit, std::string_view base_key);

// The built-in persona that a user assistant runs on when the catalog has none for its base.
std::string builtin_assistant_persona();

// The voice plugin of a user assistant; none for every other outcome. Never fails.
PluginHandle resolve_session_assistant(sdk::NorvaKit& kit, std::string_view assistant_id);

// require_chat_session (the stored scope of a chat session) lives with the delivery of queued
// messages: norva-chat-service/src/delivery.hpp.

// The name of the provider that Recipe Authoring runs on. The model choice's errors; Memory
// kNoRecipeAuthoringModel when no provider serves it.
std::string recipe_authoring_provider(sdk::NorvaKit& kit);

}  // namespace norva::chat_service
