/*
 * Turns an agent key into a ResolvedAgent in two stages: a notebook claiming the key wins
 * outright, and otherwise the user assistant and its plugin settle the base key. Keys are
 * canonicalised first, because notebook claims and catalog rows are compared by exact text.
 * Failures on the notebook path count as no profile, so resolution falls through to the assistant,
 * while failures on the assistant path reach the caller. Personas are looked up separately, from
 * the base key, through a chain of fallbacks that ends in text held here.
 */
#include "norva-chat-service/src/agents/resolution.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "norva-catalog-store/src/db.hpp"
#include "norva-catalog-store/src/error.hpp"
#include "norva-chat-service/src/agents/directory.hpp"
#include "norva-chat-service/src/agents/model_choice.hpp"
#include "norva-chat-service/src/prompt/personas.hpp"
#include "norva-chat/src/agent_profiles.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/service.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/log.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::chat_service {

namespace {

using sdk::SdkError;
using sdk::SdkErrorKind;

constexpr std::string_view kLogTarget = "norva_chat_service::agents";

// The persona a user assistant runs on when the catalog has none for its base agent nor for the
// general assistant.
constexpr std::string_view kBuiltinAssistantPersona =
    "You are a named assistant of this credit union, working alongside its staff on member "
    "and loan questions. Answer from the documents, notebooks and systems your tools reach, "
    "and say plainly when something is not there. Keep answers short and concrete, show the "
    "figures you relied on, and ask before you change or send anything for a user. Treat "
    "member data as confidential; repeat only what each task needs.";

// The returned view points into the notebook's own metadata, so it must not outlive the listing
// that holds the notebook. An absent key gives none, which callers can tell from a stored empty
// text.
std::optional<std::string_view> metadata_value(const notebooks::NotebookSummary& notebook,
                                               std::string_view key) {
  const auto found = notebook.metadata.find(std::string(key));
  if (found == notebook.metadata.end()) return std::nullopt;
  return found->second;
}

// Matching is exact after trimming: " high " gives High, while "High" or an unknown word gives
// none, the same as a missing entry.
std::optional<inference::EffortLevel> effort_of(std::optional<std::string_view> stored) {
  if (!stored) return std::nullopt;
  const std::string_view text = json::trim_unicode(*stored);
  if (text == "low") return inference::EffortLevel::Low;
  if (text == "medium") return inference::EffortLevel::Medium;
  if (text == "high") return inference::EffortLevel::High;
  if (text == "xhigh") return inference::EffortLevel::Xhigh;
  if (text == "max") return inference::EffortLevel::Max;
  return std::nullopt;
}

std::optional<std::string> claude_model_of(std::optional<std::string_view> stored) {
  if (!stored) return std::nullopt;
  const std::string_view text = json::trim_unicode(*stored);
  if (!text.starts_with("claude-")) return std::nullopt;
  return std::string(text);
}

// The candidate that supplies the profile: of several, the greatest import time (compared as
// text, a missing one as empty), the listing order kept among equals.
const notebooks::NotebookSummary& newest_import(
    std::vector<const notebooks::NotebookSummary*> candidates, std::string_view kind) {
  if (candidates.size() > 1) {
    // The comparison is reversed to put the greatest text first: "2024-10-01" sorts ahead of
    // "2024-09-30". Text order matches time order only while the stamps share one fixed-width
    // format.
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto* a, const auto* b) {
      return metadata_value(*a, kFeatureImportedAtKey).value_or("") >
             metadata_value(*b, kFeatureImportedAtKey).value_or("");
    });
    sdk::log_warn(kLogTarget,
                  "more than one installed notebook claims this feature kind; using the newest "
                  "import kind={} copies={}",
                  kind, candidates.size());
  }
  // Needs at least one candidate, which the caller checks. The reference leads into the caller's
  // listing, not into the local vector, so it stays valid after return.
  return *candidates.front();
}

// A member of another type counts as missing and takes the fallback; a present empty text is kept.
std::string text_member(const json::Value& value, std::string_view key, std::string_view fallback) {
  const json::Value* member = value.find(key);
  if (member != nullptr && member->is_string()) return std::string(*member->as_string());
  return std::string(fallback);
}

}  // namespace

bool is_assistant_id(std::string_view key) noexcept {
  return key.size() > 2 && key.starts_with("ua-");
}

std::vector<const notebooks::NotebookSummary*> notebooks_claiming_kind(
    const std::vector<notebooks::NotebookSummary>& listing, std::string_view kind) {
  std::vector<const notebooks::NotebookSummary*> claiming;
  for (const notebooks::NotebookSummary& notebook : listing) {
    // An absent entry compares unequal to any text, so a notebook without the key is skipped even
    // when `kind` is empty. The pointers kept here lead into `listing`, which must outlive them
    // unchanged.
    if (metadata_value(notebook, kFeatureKindKey) == kind) claiming.push_back(&notebook);
  }
  return claiming;
}

std::optional<ExamplePrompt> parse_example_prompt(const json::Value& value) {
  const json::Value* label = value.find("label");
  const json::Value* example = value.find("example");
  if (label == nullptr || !label->is_string() || example == nullptr || !example->is_string()) {
    return std::nullopt;
  }
  ExamplePrompt prompt;
  prompt.label = std::string(*label->as_string());
  prompt.example = std::string(*example->as_string());
  prompt.icon = text_member(value, "icon", "message");
  prompt.tone = text_member(value, "tone", "indigo");
  // Runs after `example` is filled, because that text is the fallback.
  prompt.description = text_member(value, "description", prompt.example);
  return prompt;
}

std::vector<ExamplePrompt> parse_example_prompts(std::string_view text) {
  json::Value value;
  try {
    value = json::parse(text, json::Input::Text);
  } catch (const json::Error&) {
    // Malformed text counts as no prompts, so it cannot cost a notebook its whole profile.
    return {};
  }
  std::vector<ExamplePrompt> prompts;
  if (const json::Value::Array* items = value.as_array()) {
    for (const json::Value& item : *items) {
      if (std::optional<ExamplePrompt> prompt = parse_example_prompt(item)) {
        prompts.push_back(std::move(*prompt));
      }
    }
  }
  return prompts;
}

std::optional<FeatureProfile> read_feature_profile(sdk::NorvaKit& kit, std::string_view kind) {
  std::vector<notebooks::NotebookSummary> listing;
  try {
    // The listing takes the registry's own lock and looks at the kit's state lock.
    listing = notebooks::NotebooksService(kit).list();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const std::vector<const notebooks::NotebookSummary*> candidates =
      notebooks_claiming_kind(listing, kind);
  if (candidates.empty()) return std::nullopt;
  // Refers into `listing`, which therefore has to live until the profile is filled.
  const notebooks::NotebookSummary& notebook = newest_import(candidates, kind);

  const std::optional<std::string_view> tool_profile =
      metadata_value(notebook, kFeatureToolProfileKey);
  // The chosen notebook is the sole source: if it lacks a tool profile, names an unknown one or
  // has no manifest, the result is none, and older copies are not tried.
  if (!tool_profile) return std::nullopt;
  const std::optional<std::string> profile_key = chat::profile_key_for(*tool_profile);
  const std::optional<std::string_view> profile_text = chat::profile_prompt(*tool_profile);
  if (!profile_key || !profile_text) return std::nullopt;

  std::optional<FeatureManifest> manifest;
  try {
    manifest = agent_directory(kit)->read_feature_manifest(kit, notebook.id);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!manifest) return std::nullopt;

  FeatureProfile profile;
  profile.profile_key = *profile_key;
  profile.profile_text = std::string(*profile_text);
  profile.persona = std::move(manifest->persona);
  profile.prompt_context = std::move(manifest->prompt_context);
  profile.notebook_id = notebook.id;
  profile.notebook_name = notebook.name;
  profile.example_prompts = parse_example_prompts(manifest->example_prompts);
  profile.model = claude_model_of(metadata_value(notebook, kFeatureModelKey));
  profile.effort = effort_of(metadata_value(notebook, kFeatureEffortKey));
  return profile;
}

PluginHandle plugin_of_assistant(sdk::NorvaKit& kit,
                                 const std::optional<UserAssistant>& assistant) {
  if (!assistant || !assistant->plugin_key) return nullptr;
  const std::shared_ptr<const AgentDirectory> directory = agent_directory(kit);
  sdk::probe_sdk_state_lock(kit.state);
  return directory->load_installed_plugin(kit, *assistant->plugin_key);
}

void check_resolved_base(bool has_assistant, const PluginHandle& plugin,
                         std::string_view base_key) {
  if (!has_assistant && !plugin) return;
  if (chat::canonical_agent_key(base_key) != kRecipeAuthoringKey) return;
  const std::string refusal = fmt::format(
      "'{}' is a recipe-authoring lane; a named assistant or plugin cannot be based on it",
      base_key);
  // The plugin is named first, since its base key overrides the assistant's in
  // resolve_agent_profile.
  if (plugin) {
    throw SdkError::with_text(SdkErrorKind::Plugin,
                              fmt::format("plugin '{}': {}", plugin->manifest.key, refusal));
  }
  throw SdkError::with_text(SdkErrorKind::UserAssistant, refusal);
}

ResolvedAgent resolve_agent_profile(sdk::NorvaKit& kit, std::string_view agent_key) {
  const std::string_view key = chat::canonical_agent_key(agent_key);
  if (std::optional<FeatureProfile> feature = read_feature_profile(kit, key)) {
    // A copy, because the profile is moved into the same result and keeps its own key.
    std::string effective = feature->profile_key;
    return ResolvedAgent{std::move(effective), std::move(feature), nullptr};
  }
  const std::optional<UserAssistant> assistant =
      agent_directory(kit)->find_user_assistant(kit, key);
  PluginHandle plugin = plugin_of_assistant(kit, assistant);
  // The plugin's base replaces the assistant's: an assistant based on "general-assistant" whose
  // plugin names "lending-guide" goes on with "lending-guide". With neither, the key stands as its
  // own base.
  std::string_view base = key;
  if (plugin) {
    base = plugin->manifest.base_agent_key;
  } else if (assistant) {
    base = assistant->base_agent_key;
  }
  // Owned text, since `base` may point into the local assistant, which is gone once the result is
  // returned.
  std::string base_key(chat::canonical_agent_key(base));
  check_resolved_base(assistant.has_value(), plugin, base_key);
  return ResolvedAgent{std::move(base_key), std::nullopt, std::move(plugin)};
}

std::optional<std::string> load_agent_persona(sdk::NorvaKit& kit, std::string_view agent_key) {
  std::string_view key = chat::canonical_agent_key(agent_key);
  if (key == "context-assistant") return std::string(chat::agent_profile_prompt());
  if (std::optional<std::string> builtin = builtin_agent_persona(key)) return builtin;
  // Remapped after the built-in lookup, so the substitution affects just the catalog search below.
  if (key == "commercial-loan-modification") key = kGeneralAssistantKey;
  sdk::probe_sdk_state_lock(kit.state);
  catalog::CatalogStore& store = kit.catalog();
  std::vector<catalog::CatalogAgent> agents;
  // Store errors become Catalog errors with the original attached; errors from obtaining the
  // catalog above lie outside this block and pass as they are.
  try {
    agents = store.list_active_agents();
  } catch (const catalog::CatalogStoreError&) {
    throw SdkError::wrap(SdkErrorKind::Catalog, std::current_exception());
  }
  for (catalog::CatalogAgent& agent : agents) {
    // The first row with the key wins; its prompt can be moved out because the rows are a local
    // copy.
    if (agent.agent_key == key) return std::move(agent.system_prompt);
  }
  return std::nullopt;
}

std::string builtin_assistant_persona() { return std::string(kBuiltinAssistantPersona); }

std::string resolve_assistant_persona(sdk::NorvaKit& kit, std::string_view base_key) {
  if (std::optional<std::string> persona = load_agent_persona(kit, base_key)) {
    return std::move(*persona);
  }
  // Checked after the catalog, so a catalog row for the same key takes precedence over the group
  // recipe's own text.
  if (std::optional<std::string_view> own = chat::group_recipe_prompt(base_key)) {
    return std::string(*own);
  }
  // For the general assistant itself the first lookup has already found nothing, so a second one
  // is skipped and the built-in text follows.
  if (base_key != kGeneralAssistantKey) {
    if (std::optional<std::string> general = load_agent_persona(kit, kGeneralAssistantKey)) {
      sdk::log_warn(kLogTarget,
                    "user assistant's base persona is not in the catalog; running on the general "
                    "assistant's base={}",
                    base_key);
      return std::move(*general);
    }
  }
  sdk::log_warn(kLogTarget,
                "no catalog persona for a user assistant's base; running on the built-in persona "
                "base={}",
                base_key);
  return builtin_assistant_persona();
}

PluginHandle resolve_session_assistant(sdk::NorvaKit& kit, std::string_view assistant_id) {
  // A missing assistant, one without a plugin, a failed load, a poisoned state and a plugin
  // without voice end alike in null, so callers cannot tell them apart.
  try {
    const std::shared_ptr<const AgentDirectory> directory = agent_directory(kit);
    const std::optional<UserAssistant> assistant =
        directory->find_user_assistant(kit, assistant_id);
    if (!assistant || !assistant->plugin_key) return nullptr;
    PluginHandle plugin;
    {
      sdk::probe_sdk_state_lock(kit.state);
      plugin = directory->load_installed_plugin(kit, *assistant->plugin_key);
    }
    if (plugin && plugin->manifest.voice) return plugin;
  } catch (const std::exception&) {
    // Any failure means no voice plugin.
  }
  return nullptr;
}

std::string recipe_authoring_provider(sdk::NorvaKit& kit) {
  // Works in two steps: the model choice for the recipe-authoring key may throw its own errors,
  // and then the provider that would serve it is worked out, none becoming the Memory error.
  const TurnModel model = resolve_turn_model(kit, kRecipeAuthoringKey);
  const std::optional<inference::InferenceProviderId> provider =
      effective_provider(kit, model.provider);
  if (!provider) {
    throw SdkError::with_text(SdkErrorKind::Memory, std::string(kNoRecipeAuthoringModel));
  }
  return std::string(inference::provider_name(*provider));
}

}  // namespace norva::chat_service
