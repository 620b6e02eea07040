/*
 * Turns an agent's tool registry into capability cards and writes a card as a JSON object.
 * capabilities_for_agent picks the registry: an external agent's merged tools, or the resolved
 * agent's standard tools with the assistant's tools registered on top. capability_cards then walks
 * the tools that registry gives for the agent key, and capability_card drops those without a
 * showcase. The order matters: credentials are probed before the assistant's tools are added, and
 * the cards come after both because they read the finished registry.
 */
#include "norva-chat-service/src/agents/capabilities.hpp"

#include <algorithm>
#include <exception>

#include "norva-chat-service/src/agents/chip_overlay.hpp"
#include "norva-chat-service/src/agents/resolution.hpp"
#include "norva-chat-service/src/agents/tool_set.hpp"
#include "norva-chat/src/context/turn_tool_set.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::chat_service {

namespace {

CardTier tier_of(RequirementKind kind) noexcept {
  switch (kind) {
    case RequirementKind::Restricted: return CardTier::Restricted;
    case RequirementKind::Requires: return CardTier::Requires;
    case RequirementKind::None: break;
  }
  return CardTier::Floor;
}

// The key is already written when this runs, so an absent text must still write a value; null
// keeps the object well formed.
void optional_string(json::Writer& w, const std::optional<std::string>& text) {
  if (text) {
    w.string_value(*text);
  } else {
    w.null_value();
  }
}

}  // namespace

std::string_view card_tier_name(CardTier tier) noexcept {
  switch (tier) {
    case CardTier::Floor: return "floor";
    case CardTier::Restricted: return "restricted";
    case CardTier::Requires: return "requires";
    case CardTier::Persona: return "persona";
  }
  return "floor";
}

void write_capability_card(json::Writer& w, const CapabilityCard& card) {
  w.begin_object();
  w.key("icon");
  w.string_value(card.icon);
  w.key("tone");
  w.string_value(card.tone);
  w.key("label");
  w.string_value(card.label);
  w.key("description");
  w.string_value(card.description);
  w.key("example");
  optional_string(w, card.example);
  w.key("tool");
  optional_string(w, card.tool);
  w.key("tier");
  w.string_value(card_tier_name(card.tier));
  w.key("featured");
  w.bool_value(card.featured);
  w.end_object();
}

bool agent_has_gated_tools(const chat::ToolRegistry& registry, std::string_view agent_key) {
  if (!registry.open_by_default) return false;
  // In an open registry a key without listed tools answers true at once; the loop below is for the
  // empty key and the keys in toolset_agents.
  if (!agent_key.empty() && registry.toolset_agents.count(agent_key) == 0) return true;
  for (const auto& [tool, agents] : registry.toolsets) {
    if (agents.count(agent_key) == 0) continue;
    // A toolset may name a tool that is not registered, and such a name is passed over. A
    // Restricted tool counts as gated here just as a Requires one does.
    auto it = registry.tools.find(tool);
    if (it != registry.tools.end() &&
        requirement_kind(it->second->requirements()) != RequirementKind::None)
      return true;
  }
  return false;
}

std::optional<CapabilityCard> capability_card(const chat::ToolRegistry& registry,
                                              std::string_view agent_key, const chat::Tool& tool) {
  std::optional<chat::ToolShowcase> showcase = tool.showcase();
  if (!showcase) return std::nullopt;
  const RequirementKind kind = requirement_kind(tool.requirements());
  CapabilityCard card;
  card.icon = std::move(showcase->icon);
  card.tone = std::move(showcase->accent);
  card.label = std::move(showcase->title);
  card.description = std::move(showcase->description);
  card.example = std::move(showcase->prompt);
  card.tool = tool.definition().name;
  card.tier = tier_of(kind);
  const auto* chips = agent_chips(registry, agent_key);
  auto forms = registry.chips.find(*card.tool);
  // When the agent has chips and the tool has forms, the chips alone decide, so a granted tool
  // that no chip names is not featured. Otherwise agent_may_use_tool decides, and there a
  // Restricted tool is featured whatever the agent key.
  if (chips != nullptr && forms != registry.chips.end() && !forms->second.empty()) {
    card.featured = std::any_of(chips->begin(), chips->end(),
                                [&](const auto& chip) { return chip.tool == *card.tool; });
  } else {
    card.featured = agent_may_use_tool(registry, agent_key, *card.tool, kind);
  }
  return card;
}

std::vector<CapabilityCard> capability_cards(const chat::ToolRegistry& registry,
                                             std::string_view agent_key) {
  std::vector<CapabilityCard> cards;
  for (const chat::ToolHandle& tool : registry.tools_by_name(agent_key)) {
    if (auto card = capability_card(registry, agent_key, *tool)) cards.push_back(std::move(*card));
  }
  return cards;
}

std::vector<CapabilityCard> capabilities_for_agent(sdk::NorvaKit& kit,
                                                   const ExternalAgent* external,
                                                   std::string_view agent_key) {
  // An external agent whose key differs from agent_key is ignored, and the key is resolved like
  // any other.
  if (external != nullptr && external->key == agent_key)
    return capability_cards(merge_external_agent_tools(*external), agent_key);
  ResolvedAgent resolved;
  chat::ToolRegistry registry;
  try {
    resolved = resolve_agent_profile(kit, agent_key);
    registry = default_tool_registry(kit);
    // A probe that throws gives an empty list, as a failed resolution does, and not cards without
    // probe results.
    if (agent_has_gated_tools(registry, resolved.agent_key))
      chat::probe_credentials(registry, kit_tool_source(kit).probe);
  } catch (const std::exception&) {
    return {};
  }
  // The overlay is looked up by the key as the caller gave it, while registration and the cards
  // use the resolved key.
  register_assistant_tools(registry, resolved.agent_key, resolved.plugin, nullptr,
                           read_chip_overlay(kit, agent_key), kit_tool_source(kit).turn);
  std::vector<CapabilityCard> cards = capability_cards(registry, resolved.agent_key);
  if (resolved.feature) {
    for (const ExamplePrompt& prompt : resolved.feature->example_prompts) {
      cards.push_back(CapabilityCard{prompt.icon, prompt.tone, prompt.label, prompt.description,
                                     prompt.example, std::string(), CardTier::Persona, true});
    }
  }
  return cards;
}

}  // namespace norva::chat_service
