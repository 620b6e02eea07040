#include "norva-chat/src/context/turn_tool_set.hpp"

#include <set>
#include <variant>

#include "norva-chat/src/chat_loop/chat_loop.hpp"

namespace norva::chat {

namespace {

void add_entries(const std::vector<CredentialSet>& sets, std::set<CredentialKey>& out) {
  for (const CredentialSet& set : sets) out.insert(set.begin(), set.end());
}

}  // namespace

std::set<CredentialKey> required_credentials(const ToolRegistry& registry) {
  std::set<CredentialKey> entries;
  for (const auto& [name, tool] : registry.tools) {
    const ToolRequirement& requirement = tool->requirements();
    if (const auto* agents = std::get_if<AgentsRequirement>(&requirement)) {
      add_entries(agents->credentials, entries);
    } else if (const auto* credentials = std::get_if<CredentialsRequirement>(&requirement)) {
      add_entries(credentials->sets, entries);
    }
  }
  return entries;
}

void probe_credentials(ToolRegistry& registry, const CredentialProbe& probe) {
  probe_credentials(registry, required_credentials(registry), probe);
}

void probe_credentials(ToolRegistry& registry, const std::set<CredentialKey>& required,
                       const CredentialProbe& probe) {
  bool secret_store_failed = false;
  for (const CredentialKey& entry : required) {
    if (probe(entry, secret_store_failed)) registry.available_credentials.insert(entry);
  }
}

ToolRegistry build_turn_tool_set(const ToolMaker& make, const CredentialProbe& probe,
                                 FormSchemaReader form_reader) {
  ToolRegistry registry = default_turn_config(make, std::move(form_reader));
  probe_credentials(registry, probe);
  return registry;
}

}  // namespace norva::chat
