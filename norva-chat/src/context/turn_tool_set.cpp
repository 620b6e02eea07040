/*
 * Builds the default tool registry for a turn, gathers the credential entries its tools ask for,
 * and records those that the caller's probe finds. Entries pass through a set, so one shared by
 * several tools is probed once.
 */
#include "norva-chat/src/context/turn_tool_set.hpp"

#include <set>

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
    if (const std::vector<CredentialSet>* sets = credential_sets(tool->requirements())) {
      // Alternative sets are merged into one; which set satisfies a tool is not decided here.
      add_entries(*sets, entries);
    }
  }
  return entries;
}

void probe_credentials(ToolRegistry& registry, const CredentialProbe& probe) {
  probe_credentials(registry, required_credentials(registry), probe);
}

void probe_credentials(ToolRegistry& registry, const std::set<CredentialKey>& required,
                       const CredentialProbe& probe) {
  // Declared outside the loop so that a failure reported for one entry is visible to the probe for
  // all later ones.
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
