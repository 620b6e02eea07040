// The capability cards of an agent: what it can do, with an example prompt, one card per offered
// tool that has a showcase, tiered by the tool's requirement, and one "persona" card per example
// prompt of the agent's feature notebook. A card is featured when the agent's quick tools (its
// chips, or else its grants and listed tools) name the tool.
//
// capabilities_for_agent never fails: an agent that cannot be resolved has no cards. It runs the
// credential probe (which may read the secret store) only for agents that can see gated tools.
//
// Threads: any; the kit functions block on the probe, so call them off the JavaScript thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat-service/src/agents/quick_tools.hpp"
#include "norva-chat-service/src/agents/records.hpp"
#include "norva-chat/src/tool.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::json {
class Writer;
}

namespace norva::chat_service {

enum class CardTier : uint8_t { Floor = 0, Restricted = 1, Requires = 2, Persona = 3 };
std::string_view card_tier_name(CardTier tier) noexcept;

struct CapabilityCard {
  std::string icon;
  std::string tone;
  std::string label;
  std::string description;
  std::optional<std::string> example;
  std::optional<std::string> tool;  // empty for a persona card
  CardTier tier = CardTier::Floor;
  bool featured = false;
};

// {icon, tone, label, description, example (null when none), tool (null when none), tier (its
// name), featured}.
void write_capability_card(json::Writer& w, const CapabilityCard& card);

// True when the agent may see credential-gated tools: any agent key but the empty one and the
// restricted profiles in an open registry; a restricted profile whose listed tools include a
// gated one; never in a closed registry.
bool agent_has_gated_tools(const chat::ToolRegistry& registry, std::string_view agent_key);

// The card of one tool; none without a showcase.
std::optional<CapabilityCard> capability_card(const chat::ToolRegistry& registry,
                                              std::string_view agent_key, const chat::Tool& tool);
// The cards of the tools offered to the agent, in registration order.
std::vector<CapabilityCard> capability_cards(const chat::ToolRegistry& registry,
                                             std::string_view agent_key);

// The cards of an agent for the chat: an external agent's own tools when `external` is given
// (and its key is the agent key); otherwise the agent resolved, the kit's standard tools (probed
// when the agent may see gated ones), the chip overlay and the assistant's tools, then the
// persona cards of its feature profile.
std::vector<CapabilityCard> capabilities_for_agent(sdk::NorvaKit& kit,
                                                   const ExternalAgent* external,
                                                   std::string_view agent_key);

}  // namespace norva::chat_service
