// The agent-list methods of the `chat` family: the tools, quick tools and capability cards of an
// agent, each over the agent tool registry (the agent resolved, the kit's standard tools with the
// credential probe, the chip overlay of the key as given, and the assistant's tools).
//
// Replies: chat.toolsForAgent, the offered tools' names in registration order;
// chat.quickToolsForAgent, the quick-tool views (views.hpp); chat.capabilitiesForAgent, the cards
// (capabilities.hpp), which never fail once the parameters are read.
//
// Threads: the call pool; each blocks on the credential probe.
#pragma once

#include <string>

#include "norva-dispatch/src/family.hpp"

namespace norva::chat_service {

std::string chat_tools_for_agent(dispatch::Call& call);
std::string chat_quick_tools_for_agent(dispatch::Call& call);
std::string chat_capabilities_for_agent(dispatch::Call& call);

}  // namespace norva::chat_service
