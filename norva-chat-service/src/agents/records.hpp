// The records of "who answers a chat": the user assistant behind an agent key, the plugin it
// names, the profile an installed feature notebook gives an agent, an agent that the caller
// attaches to a chat handle, and the resolved agent of a turn.
//
// Plain values; a plugin is shared (PluginHandle) and never changed once loaded. Any thread.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "norva-assistants-store/src/store.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-inference/src/records.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::sdk {
class NorvaKit;
}
namespace norva::plugins {
struct PluginFile;
}

namespace norva::chat_service {

// A user assistant as the catalog keeps it (fields read here: id, base agent key, plugin key,
// pinned notebook, name, instructions, icon, tint and theme).
using UserAssistant = chat_sessions::UserAssistantRow;

// One quick-tool chip of an agent: the engine's record of it (tool, label, icon, the fields shown
// on and off, the fixed inputs, on by default).
using QuickToolChip = chat::QuickToolArrangement;

// The manifest fields of an installed plugin that chats read.
struct PluginManifest {
  std::string key;
  std::string base_agent_key = "general-assistant";
  std::optional<std::string> model;
  bool voice = false;
  std::optional<inference::EffortLevel> effort;
  std::vector<QuickToolChip> quick_tools;
};

// One skill of a plugin: its name, what it is for, and the tools it features.
struct PluginSkill {
  std::string name;
  std::string description;
  std::vector<std::string> featured_tools;
  bool operator==(const PluginSkill&) const = default;
};

// An opened, signature-checked plugin file.
struct PluginFile {
  PluginManifest manifest;
  std::vector<std::string> grants;   // tool names the plugin grants its assistant
  std::vector<std::string> recipes;  // the recipes its `run_recipe` tool offers
  // How the assistant works, in general and in each mode (may be empty), and its skills in
  // order; the assistant's part of the system prompt is made of them.
  std::string framing;
  std::string typed_framing;
  std::string spoken_framing;
  std::vector<PluginSkill> skills;
  // The opened file itself, shared with the kit's cache of opened plugins: the skill bodies and
  // reference files that `load_skill` serves. Null for a plugin that did not come from a file.
  std::shared_ptr<const plugins::PluginFile> file;
};
using PluginHandle = std::shared_ptr<const PluginFile>;

// The manifest row of a feature notebook (its `feature_manifest` table): persona, prompt context
// (the notebook's contract) and the example-prompt text ("[]" when the row has none).
struct FeatureManifest {
  std::string persona;
  std::string prompt_context;
  std::string example_prompts = "[]";
};

// One example prompt of a feature notebook.
struct ExamplePrompt {
  std::string icon;
  std::string tone;
  std::string label;
  std::string description;
  std::string example;
  bool operator==(const ExamplePrompt&) const = default;
};

// The profile an installed feature notebook gives an agent.
struct FeatureProfile {
  std::string profile_key;   // "profile:" and the canonical profile name
  std::string profile_text;  // the profile's fixed instruction text
  std::string persona;
  std::string prompt_context;
  std::string notebook_id;
  std::string notebook_name;
  std::vector<ExamplePrompt> example_prompts;
  std::optional<std::string> model;  // only a "claude-" model
  std::optional<inference::EffortLevel> effort;
};

// The agent behind an agent key: the effective key (the feature profile's key when a feature
// notebook claims the agent, else the base key), the feature profile, and the plugin of a user
// assistant that names one.
struct ResolvedAgent {
  std::string agent_key;
  std::optional<FeatureProfile> feature;
  PluginHandle plugin;
};

// An agent that the caller attaches to a chat handle: its key, prompt, optional model and its
// own tools in order.
struct ExternalAgent {
  std::string key;
  std::string prompt;
  std::optional<std::string> model;
  std::vector<chat::ToolHandle> tools;
};

// The kit as a chat sees it: the kit and the external agent attached to the chat, if any.
struct ChatKitHandle {
  std::shared_ptr<sdk::NorvaKit> kit;
  std::shared_ptr<const ExternalAgent> external_agent;

  // The external agent when its key is exactly `agent_key`, else null.
  const ExternalAgent* external_for(std::string_view agent_key) const noexcept {
    return external_agent && external_agent->key == agent_key ? external_agent.get() : nullptr;
  }
};

}  // namespace norva::chat_service
