// The tool set of one agent: what the chat service adds to a tool registry beyond the engine's
// standard configuration — the tools an external agent declares, what a user assistant's plugin
// brings (its skill grants and quick-tool buttons), the buttons that accepted proposals add, the
// index of sensitive inputs a turn masks with, and the snapshot of an agent's tool names that
// the proposals feature reads.
//
// The kit's standard registry is built from the kit's tool source: the maker of the tools this
// program carries, and the probe that tells whether one credential of a gated tool is at hand
// (by default the workstation's Connected Systems values and environment).
//
// A registry lives for one turn or one method call and is built on one thread. None of these
// operations fails: a tool that cannot be accepted is dropped with a warning. The kit functions
// may be called from any thread; the stores they read serialise themselves.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "norva-chat-service/src/agents/records.hpp"
#include "norva-chat/src/agent_profiles.hpp"
#include "norva-chat/src/context/turn_tool_set.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-chat/src/tools/turn_hooks.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::chat_service {

// A quick-tool button that an accepted proposal added for an agent.
struct ChipOverlayEntry {
  std::string tool;
  std::string label;
  bool operator==(const ChipOverlayEntry&) const = default;
};
using ChipOverlay = std::vector<ChipOverlayEntry>;

// Tool name → that tool's sensitive input keys; only tools with at least one.
using SensitiveInputIndex = std::unordered_map<std::string, std::vector<std::string>>;

// The tool names of an agent, each set sorted and without repeats.
struct AgentToolSnapshot {
  std::set<std::string> chat_only;  // typed-chat-only tools among those offered
  std::set<std::string> offered;
  std::set<std::string> quick;  // tools named by the agent's quick tools
};

// A new registry (open by default, with the standard form reader) holding the external agent's
// tools, each owned by the agent. A tool repeating an earlier name, and a tool that declares a
// credential gate, is dropped with a warning naming the agent and the tool.
chat::ToolRegistry merge_external_agent_tools(const ExternalAgent& agent);

// Inserts the tool and adds `owner` to the agents that own it (always allowed for them).
void register_external_tools(chat::ToolRegistry& registry, chat::ToolHandle tool,
                             std::string_view owner);

// The tools that a turn builds for itself around what it holds (its memory recall, its user
// assistant's theme, its plugin's skills and recipes), rather than taking them from the kit's
// ToolMaker. A member left empty, or one that gives null, is a tool this program does not carry:
// the turn goes on without it.
struct TurnToolMakers {
  // `recall_memory`, over the recall of the turn's provider.
  std::function<chat::ToolHandle(chat::SharedRecallCallback recall)> recall_memory;
  // `set_theme`, over the theme reader and writer of the turn's user assistant.
  std::function<chat::ToolHandle(chat::SharedThemeCallbacks theme)> set_theme;
  // `load_skill`, over the plugin's skills and the hook that records each load (null: none).
  std::function<chat::ToolHandle(const PluginHandle& plugin, chat::SharedSkillLoadedHook hook)>
      load_skill;
  // `run_recipe`, over the plugin's recipe list (never empty).
  std::function<chat::ToolHandle(const std::vector<std::string>& recipes)> run_recipe;
};

// With a plugin: a `load_skill` tool over the plugin and `skill_hook`, and a `run_recipe` tool
// over its recipes when it lists any, each owned by the agent (when `makers` builds them); its
// grants become the agent's skill grants and its buttons the agent's chips. Then, in every case,
// the overlay is merged into the agent's chips.
void register_assistant_tools(chat::ToolRegistry& registry, std::string_view agent_key,
                              const PluginHandle& plugin,
                              const chat::SharedSkillLoadedHook& skill_hook,
                              const ChipOverlay& overlay, const TurnToolMakers& makers = {});

// The names (repeats collapse) replace the agent's skill grants; none lifts the restriction.
void set_agent_skill_grants(chat::ToolRegistry& registry, std::string_view agent_key,
                            const std::vector<std::string>& names);
// The chips replace the agent's, keeping the first of each (tool, label); none removes them.
void set_agent_chips(chat::ToolRegistry& registry, std::string_view agent_key,
                     std::vector<chat::QuickToolArrangement> chips);
// Switches on the agent's chip of each overlay entry, appending a bare chip for an entry that
// has none. An agent without chips starts from its derived quick tools. An empty overlay
// changes nothing.
void merge_chip_overlay(chat::ToolRegistry& registry, std::string_view agent_key,
                        const ChipOverlay& overlay);
// The agent's chips; null when it has none.
const std::vector<chat::QuickToolArrangement>* agent_chips(const chat::ToolRegistry& registry,
                                                           std::string_view agent_key);

SensitiveInputIndex index_tools(const chat::ToolRegistry& registry);

// ---- the kit's standard registry ----

// Where a kit's tools come from. Without a source set, the maker and the turn's makers set with
// set_kit_tool_maker and set_kit_turn_tool_makers (the addon sets the tools built into this
// program; none without them) and the workstation's credential probe
// (chat_host::probe_requirement). A source set replaces all three. The maker set either way is
// also the one the kit's agent steps build their tools from (chat_host::set_step_tool_maker).
struct KitToolSource {
  chat::ToolMaker make;
  chat::CredentialProbe probe;
  TurnToolMakers turn = {};
};
void set_kit_tool_source(sdk::NorvaKit& kit, KitToolSource source);
void set_kit_tool_maker(sdk::NorvaKit& kit, chat::ToolMaker make);
void set_kit_turn_tool_makers(sdk::NorvaKit& kit, TurnToolMakers makers);
KitToolSource kit_tool_source(sdk::NorvaKit& kit);

// The engine's standard configuration over the kit's tools, without the credential probe.
chat::ToolRegistry default_tool_registry(sdk::NorvaKit& kit);
// The same with every credential entry that the probe finds met; one failure flag is shared by
// all entries. A failure of the build is the WorkflowRun kit error "registry probe: {}".
chat::ToolRegistry probe_tool_registry(sdk::NorvaKit& kit);

// The registry of an agent as the chat methods build it: the agent resolved, the probed
// standard registry, the chip overlay of `agent_key` as given, and the assistant's tools
// (without a skill hook; no theme or memory tool). Throws the resolution's kit error.
struct AgentToolRegistry {
  std::string agent_key;  // the resolved key
  chat::ToolRegistry registry;
  std::optional<FeatureProfile> feature;  // the resolved agent's feature profile
};
AgentToolRegistry agent_tool_registry(sdk::NorvaKit& kit, std::string_view agent_key);

// The tool names of an agent as the proposals feature sees them; none when the agent cannot be
// resolved. Blocks on the credential probe: call it off the JavaScript thread.
std::optional<AgentToolSnapshot> agent_tool_snapshot(sdk::NorvaKit& kit,
                                                     std::string_view agent_key);

}  // namespace norva::chat_service
