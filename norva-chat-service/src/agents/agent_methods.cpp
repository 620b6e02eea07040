/*
 * Answers three calls about one agent, each by parsing the same parameter type and writing a JSON
 * array straight into the returned string. The two tool calls build an agent tool registry for the
 * call and then query it with the agent key that came back with it, while the capability call
 * passes the caller's key on. No state is kept here between calls.
 */
#include "norva-chat-service/src/agents/agent_methods.hpp"

#include "norva-chat-service/src/agents/capabilities.hpp"
#include "norva-chat-service/src/agents/quick_tools.hpp"
#include "norva-chat-service/src/agents/tool_set.hpp"
#include "norva-chat-service/src/agents/views.hpp"
#include "norva-chat-service/src/dispatch_records.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::chat_service {

std::string chat_tools_for_agent(dispatch::Call& call) {
  const auto params = json::parse_params<CapabilitiesForAgentParams>(call.params);
  const AgentToolRegistry tools = agent_tool_registry(call.kit, params.agent_key);
  std::string out;
  json::Writer w(out);
  w.begin_array();
  // The registry files each tool under its definition's name, in registration order: the names
  // are written from there, without building every tool's definition again.
  for (const std::string& name : tools.registry.order) {
    // The order list can name tools this agent is not offered, so each name is looked up for the
    // agent and skipped when the lookup finds nothing.
    if (tools.registry.lookup_available_tool(tools.agent_key, name)) w.string_value(name);
  }
  w.end_array();
  return out;
}

std::string chat_quick_tools_for_agent(dispatch::Call& call) {
  const auto params = json::parse_params<CapabilitiesForAgentParams>(call.params);
  const AgentToolRegistry tools = agent_tool_registry(call.kit, params.agent_key);
  std::string out;
  json::Writer w(out);
  w.begin_array();
  // With no quick tools the loop writes nothing and the reply is an empty array.
  for (const QuickTool& quick : quick_tools(tools.registry, tools.agent_key))
    write_quick_tool_view(w, quick);
  w.end_array();
  return out;
}

std::string chat_capabilities_for_agent(dispatch::Call& call) {
  const auto params = json::parse_params<CapabilitiesForAgentParams>(call.params);
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const CapabilityCard& card : capabilities_for_agent(call.kit, nullptr, params.agent_key))
    write_capability_card(w, card);
  w.end_array();
  return out;
}

}  // namespace norva::chat_service
