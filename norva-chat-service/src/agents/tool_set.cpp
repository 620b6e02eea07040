/*
 * Builds the tool registry a chat turn runs with. A kit slot holds the tool makers and a standard
 * registry made from them once; a turn takes a copy, probes this workstation's credentials on it,
 * then adds the plugin's tools, grants and chips and finally the chip overlay. The setters drop
 * the stored registry under the slot's mutex, so the next turn builds afresh. Tools of an external
 * agent go into a registry of their own, from which repeated names and credential-gated tools are
 * left out.
 */
#include "norva-chat-service/src/agents/tool_set.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <set>
#include <variant>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-chat-host/src/reads_settings.hpp"
#include "norva-chat-service/src/agents/chip_overlay.hpp"
#include "norva-chat-service/src/agents/quick_tools.hpp"
#include "norva-chat-service/src/agents/resolution.hpp"
#include "norva-chat/src/chat_loop/chat_loop.hpp"
#include "norva-error/src/error.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/log.hpp"

namespace norva::chat_service {

namespace {

constexpr std::string_view kLogTarget = "norva_chat_service::tools";

// An agents requirement counts only when it lists credentials; one with an empty list leaves the
// tool acceptable to merge_external_agent_tools.
bool declares_credential_gate(const chat::ToolRequirement& requirement) {
  if (std::holds_alternative<chat::CredentialsRequirement>(requirement)) return true;
  if (const auto* agents = std::get_if<chat::AgentsRequirement>(&requirement))
    return !agents->credentials.empty();
  return false;
}

// A standard registry of the kit's tools and the credential entries its tools require.
struct StandardRegistry {
  chat::ToolRegistry registry;
  std::shared_ptr<const std::set<chat::CredentialKey>> required;
};

// The kit's tool source, when one was set.
struct ToolSourceSlot {
  Mutex mutex;
  // When set, it is used whole, and `maker` and `turn` below are ignored.
  std::optional<KitToolSource> source GUARDED_BY(mutex);
  // The program's tools, with the standard probe.
  chat::ToolMaker maker GUARDED_BY(mutex);
  TurnToolMakers turn GUARDED_BY(mutex);
  // The standard registry of the tools above, as built before any turn's probe: made once and
  // copied for each turn (its tools hold no state of their own), with the credential entries its
  // tools require. Every change of the tools above drops it and moves the generation on.
  std::optional<StandardRegistry> built GUARDED_BY(mutex);
  // Lets standard_registry, which builds without the lock, notice that the tools changed
  // meanwhile.
  uint64_t generation GUARDED_BY(mutex) = 0;
};

void tools_changed(ToolSourceSlot& slot) REQUIRES(slot.mutex) {
  slot.built.reset();
  ++slot.generation;
}

// A kit given no tools has none.
chat::ToolHandle no_built_tools(std::string_view, chat::ToolVariant) { return nullptr; }

}  // namespace

chat::ToolRegistry merge_external_agent_tools(const ExternalAgent& agent) {
  chat::ToolRegistry registry(chat::form_schema_reader());
  std::set<std::string, std::less<>> seen;
  for (const chat::ToolHandle& tool : agent.tools) {
    const std::string name = tool->definition().name;
    // The name is recorded before the gate check, so a gated tool still blocks later ones: of two
    // tools named "a", the first gated, neither is registered.
    if (!seen.insert(name).second) {
      sdk::log_warn(kLogTarget,
                    "external agent tool repeats an earlier tool's name; dropped agent={} tool={}",
                    agent.key, name);
      continue;
    }
    if (declares_credential_gate(tool->requirements())) {
      sdk::log_warn(kLogTarget,
                    "external agent tool declares a credential gate; dropped agent={} tool={}",
                    agent.key, name);
      continue;
    }
    register_external_tools(registry, tool, agent.key);
  }
  return registry;
}

void register_external_tools(chat::ToolRegistry& registry, chat::ToolHandle tool,
                             std::string_view owner) {
  std::string name = tool->definition().name;
  registry.insert(std::move(tool));
  registry.external_grants[std::move(name)].emplace(owner);
}

// The order matters: the overlay comes last because it edits the chips the plugin has just set,
// and set_agent_chips would otherwise overwrite it. Without a plugin just the overlay applies.
void register_assistant_tools(chat::ToolRegistry& registry, std::string_view agent_key,
                              const PluginHandle& plugin,
                              const chat::SharedSkillLoadedHook& skill_hook,
                              const ChipOverlay& overlay, const TurnToolMakers& makers) {
  if (plugin) {
    if (makers.load_skill) {
      if (chat::ToolHandle tool = makers.load_skill(plugin, skill_hook))
        register_external_tools(registry, std::move(tool), agent_key);
    }
    if (makers.run_recipe && !plugin->recipes.empty()) {
      if (chat::ToolHandle tool = makers.run_recipe(plugin->recipes))
        register_external_tools(registry, std::move(tool), agent_key);
    }
    set_agent_skill_grants(registry, agent_key, plugin->grants);
    set_agent_chips(registry, agent_key, plugin->manifest.quick_tools);
  }
  merge_chip_overlay(registry, agent_key, overlay);
}

// Replaces the agent's grants rather than adding to them. An empty list removes the entry, so the
// registry does not hold an empty set; repeated names collapse.
void set_agent_skill_grants(chat::ToolRegistry& registry, std::string_view agent_key,
                            const std::vector<std::string>& names) {
  chat::ToolRegistry::NameSet set(names.begin(), names.end());
  if (set.empty()) {
    if (auto it = registry.allowed_tools.find(agent_key); it != registry.allowed_tools.end())
      registry.allowed_tools.erase(it);
    return;
  }
  registry.allowed_tools.insert_or_assign(std::string(agent_key), std::move(set));
}

// Replaces the agent's chips, keeping the first of those that share tool and label: (search, A,
// on) followed by (search, A, off) leaves the first, still on. Chips with one tool but different
// labels stay. With nothing left, the entry is removed, so agent_chips returns null.
void set_agent_chips(chat::ToolRegistry& registry, std::string_view agent_key,
                     std::vector<chat::QuickToolArrangement> chips) {
  std::vector<chat::QuickToolArrangement> kept;
  for (chat::QuickToolArrangement& chip : chips) {
    const bool seen = std::any_of(kept.begin(), kept.end(), [&](const auto& k) {
      return k.tool == chip.tool && k.label == chip.label;
    });
    if (!seen) kept.push_back(std::move(chip));
  }
  if (kept.empty()) {
    if (auto it = registry.arrangements.find(agent_key); it != registry.arrangements.end())
      registry.arrangements.erase(it);
    return;
  }
  registry.arrangements.insert_or_assign(std::string(agent_key), std::move(kept));
}

void merge_chip_overlay(chat::ToolRegistry& registry, std::string_view agent_key,
                        const ChipOverlay& overlay) {
  // Leaves an agent without an arrangement as it is; going on would freeze its quick tools into a
  // stored one.
  if (overlay.empty()) return;
  std::vector<chat::QuickToolArrangement> chips;
  if (const auto* current = agent_chips(registry, agent_key)) {
    chips = *current;
  } else {
    // Without a stored arrangement the agent's quick tools are copied in first; otherwise the new
    // arrangement would hold the overlay's chips alone and the others would be gone.
    for (const QuickTool& quick : quick_tools(registry, agent_key)) {
      chat::QuickToolArrangement chip;
      chip.tool = quick.tool;
      chip.label = quick.label;
      chip.default_on = quick.default_on;
      chips.push_back(std::move(chip));
    }
  }
  for (const ChipOverlayEntry& entry : overlay) {
    auto it = std::find_if(chips.begin(), chips.end(), [&](const auto& chip) {
      return chip.tool == entry.tool && chip.label == entry.label;
    });
    // The overlay can switch a chip on or append one, never switch one off.
    if (it != chips.end()) {
      it->default_on = true;
      continue;
    }
    chat::QuickToolArrangement chip;
    chip.tool = entry.tool;
    chip.label = entry.label;
    chip.default_on = true;
    chips.push_back(std::move(chip));
  }
  set_agent_chips(registry, agent_key, std::move(chips));
}

// The pointer leads into the registry and must not be used after the agent's arrangement is
// replaced or removed.
const std::vector<chat::QuickToolArrangement>* agent_chips(const chat::ToolRegistry& registry,
                                                           std::string_view agent_key) {
  auto it = registry.arrangements.find(agent_key);
  return it == registry.arrangements.end() ? nullptr : &it->second;
}

SensitiveInputIndex index_tools(const chat::ToolRegistry& registry) {
  SensitiveInputIndex index;
  for (const std::string& name : registry.order) {
    auto it = registry.tools.find(name);
    // A name in the order without a tool behind it is passed over; a tool with no sensitive inputs
    // gets no entry.
    if (it == registry.tools.end()) continue;
    std::vector<std::string> keys = chat::tool_sensitive_inputs(*it->second);
    if (!keys.empty()) index.emplace(name, std::move(keys));
  }
  return index;
}

// ---- the kit's standard registry ----

void set_kit_tool_source(sdk::NorvaKit& kit, KitToolSource source) {
  // The kit's agent steps run the same tools.
  chat_host::set_step_tool_maker(kit, source.make);
  ToolSourceSlot& slot = kit.slot<ToolSourceSlot>();
  MutexLock lock(slot.mutex);
  slot.source = std::move(source);
  tools_changed(slot);
}

void set_kit_tool_maker(sdk::NorvaKit& kit, chat::ToolMaker make) {
  chat_host::set_step_tool_maker(kit, make);
  ToolSourceSlot& slot = kit.slot<ToolSourceSlot>();
  MutexLock lock(slot.mutex);
  slot.maker = std::move(make);
  tools_changed(slot);
}

void set_kit_turn_tool_makers(sdk::NorvaKit& kit, TurnToolMakers makers) {
  ToolSourceSlot& slot = kit.slot<ToolSourceSlot>();
  MutexLock lock(slot.mutex);
  slot.turn = std::move(makers);
  tools_changed(slot);
}

KitToolSource kit_tool_source(sdk::NorvaKit& kit) {
  KitToolSource standard;
  {
    ToolSourceSlot& slot = kit.slot<ToolSourceSlot>();
    MutexLock lock(slot.mutex);
    if (slot.source) return *slot.source;
    standard.make = slot.maker ? slot.maker : chat::ToolMaker(no_built_tools);
    standard.turn = slot.turn;
  }
  // Holds the kit by reference, so the returned source must not outlive the kit.
  standard.probe = [&kit](const chat::CredentialKey& entry, bool& secret_store_failed) {
    return chat_host::probe_requirement(kit, entry, secret_store_failed);
  };
  return standard;
}

// Builds a new registry on each call and bypasses the stored one; no credentials are probed.
chat::ToolRegistry default_tool_registry(sdk::NorvaKit& kit) {
  return chat::default_turn_config(kit_tool_source(kit).make);
}

namespace {

// A copy of the kit's standard registry of `source` (the kit's current one), built on first use,
// and the credential entries its tools require.
StandardRegistry standard_registry(sdk::NorvaKit& kit, const KitToolSource& source) {
  ToolSourceSlot& slot = kit.slot<ToolSourceSlot>();
  uint64_t generation = 0;
  {
    MutexLock lock(slot.mutex);
    if (slot.built) return *slot.built;
    generation = slot.generation;
  }
  // Built with the mutex released, so a maker that itself reaches this slot is not blocked by it;
  // two callers may each build one.
  StandardRegistry built{chat::default_turn_config(source.make, chat::form_schema_reader()), {}};
  built.required = std::make_shared<const std::set<chat::CredentialKey>>(
      chat::required_credentials(built.registry));
  // If a setter moved the generation from 4 to 5 during the build, this result goes to its caller
  // but is not stored, and the next call builds from the new tools.
  MutexLock lock(slot.mutex);
  // Kept unless the tools changed while it was being built.
  if (slot.generation == generation) slot.built = built;
  return built;
}

// The turn's registry: the standard one, with the credentials of this workstation probed
// (build_turn_tool_set's answer).
chat::ToolRegistry probed_registry(sdk::NorvaKit& kit, const KitToolSource& source) {
  try {
    StandardRegistry standard = standard_registry(kit, source);
    // Taken from this call's own copy: the probe works on the registry, and its findings must not
    // reach the stored one that later turns copy.
    chat::ToolRegistry registry = std::move(standard.registry);
    chat::probe_credentials(registry, *standard.required, source.probe);
    chat_host::report_hidden_tools(registry);
    return registry;
  } catch (const std::exception& e) {
    throw sdk::SdkError::with_text(sdk::SdkErrorKind::WorkflowRun,
                                   "registry probe: " + exception_text(e));
  }
}

}  // namespace

chat::ToolRegistry probe_tool_registry(sdk::NorvaKit& kit) {
  return probed_registry(kit, kit_tool_source(kit));
}

AgentToolRegistry agent_tool_registry(sdk::NorvaKit& kit, std::string_view agent_key) {
  ResolvedAgent resolved = resolve_agent_profile(kit, agent_key);
  const KitToolSource source = kit_tool_source(kit);
  // The effective key is moved into `out` here, so the lines below read `out.agent_key`, no longer
  // `resolved`.
  AgentToolRegistry out{std::move(resolved.agent_key), probed_registry(kit, source),
                        std::move(resolved.feature)};
  // The overlay is read under the key the caller gave, while registration uses the effective key:
  // for a "ua-" id whose base is "general-assistant" the chips land on "general-assistant".
  const ChipOverlay overlay = quick_tool_chip_overlay(kit, agent_key);
  register_assistant_tools(out.registry, out.agent_key, resolved.plugin, nullptr, overlay,
                           source.turn);
  return out;
}

std::optional<AgentToolSnapshot> agent_tool_snapshot(sdk::NorvaKit& kit,
                                                     std::string_view agent_key) {
  std::optional<ResolvedAgent> resolved;
  std::optional<chat::ToolRegistry> probed;
  try {
    resolved = resolve_agent_profile(kit, agent_key);
    probed = probe_tool_registry(kit);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  chat::ToolRegistry& registry = *probed;
  register_assistant_tools(registry, resolved->agent_key, resolved->plugin, nullptr,
                           read_chip_overlay(kit, agent_key), kit_tool_source(kit).turn);
  AgentToolSnapshot snapshot;
  for (const chat::ToolHandle& tool : registry.tools_by_name(resolved->agent_key)) {
    std::string name = tool->definition().name;
    // Copied before the move on the next line; a chat-only tool is thus listed in both sets.
    if (tool->typed_chat_only()) snapshot.chat_only.insert(name);
    snapshot.offered.insert(std::move(name));
  }
  // Read after registration, because that is what sets the agent's chips.
  for (const QuickTool& quick : quick_tools(registry, resolved->agent_key))
    snapshot.quick.insert(quick.tool);
  return snapshot;
}

}  // namespace norva::chat_service
