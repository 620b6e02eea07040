// The tool configuration of a chat turn with the credential requirements that are met.
//
// The chat engine does not know where credentials live: the caller passes the probe that answers
// whether one credential entry is available (the kit looks in Connected Systems and the
// environment). Runs on the thread that prepares the turn; the probe is called on it, once per
// distinct entry.
#pragma once

#include <functional>
#include <set>

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-chat/src/tool.hpp"

namespace norva::chat {

// Whether the entry is available. `secret_store_failed` is one flag for the whole tool selection
// of the turn, false at first: a probe sets it when the secret store cannot be read, and may skip
// further secret-store reads once it is set.
using CredentialProbe = std::function<bool(const CredentialKey& entry, bool& secret_store_failed)>;

// Every distinct credential entry that the registry's tools require.
std::set<CredentialKey> required_credentials(const ToolRegistry& registry);

// Adds every distinct credential entry that the registry's tools require and that `probe` finds
// met to the registry's available credentials; one failure flag is shared by all entries.
void probe_credentials(ToolRegistry& registry, const CredentialProbe& probe);
// The same for the entries `required` (required_credentials of the registry, found before).
void probe_credentials(ToolRegistry& registry, const std::set<CredentialKey>& required,
                       const CredentialProbe& probe);

// The default turn configuration, with every distinct credential entry that its tools require
// and that `probe` finds met added to the set of available credentials.
ToolRegistry build_turn_tool_set(const ToolMaker& make, const CredentialProbe& probe,
                                 FormSchemaReader form_reader = {});

}  // namespace norva::chat
