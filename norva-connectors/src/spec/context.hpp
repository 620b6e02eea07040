// The context of one connector call, and the constructors its callers use.
//
// `notebook_id` names the notebook the calling chat, recipe run or loan-origination step works
// on (for a recipe a chat runs, the chat's selected source notebook); `run_id` names the
// notebook whose files and artifacts the call uses (the chat's own notebook, the run's notebook,
// the step's notebook). Both are empty when the system itself calls: such a call counts as one
// by the host. `granted` holds the provider ids whose Mutate and Send operations the call may
// run; it is shared between the copies of a context and never changed once built. `read_only`
// lets only Read operations run.
//
// How callers build it: connectedSystems.call, a fresh context with the installation's grants;
// chat tools, chat_connector_caller (the chat's notebook in both texts, no grants); loan-
// origination steps, chat_connector_caller of the step's notebook with the installation's
// grants; recipe runs, their two notebooks, grants and read-only flag.
//
// Plain values; a context may move to another thread, and contexts that share one set may be
// read from several threads at once.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "norva-connectors/src/connector_host.hpp"

namespace norva::connectors {

struct ConnectorContext {
  std::string notebook_id;
  std::string run_id;
  std::shared_ptr<const ProviderSet> granted = std::make_shared<const ProviderSet>();
  bool read_only = false;

  // Whether the host itself calls (both notebook texts empty).
  bool by_host() const noexcept { return notebook_id.empty() && run_id.empty(); }
};

// Empty texts, an empty set, not read-only.
ConnectorContext new_connector_context();
// `context` with its set replaced by a new shared one holding `providers`.
ConnectorContext with_granted_providers(ConnectorContext context, ProviderSet providers);
// The context of a call made for a chat's notebook: both texts `notebook_id`, a new empty set,
// not read-only.
ConnectorContext chat_connector_caller(std::string notebook_id);

// The stored content of artifact `artifact_id` of the notebook `context` works on (`run_id`);
// none when it holds no such artifact, and none without asking the host when the call has no
// such notebook (a call by the host). Host failures pass through.
std::optional<ConnectorArtifact> run_artifact(ConnectorHost& host, const ConnectorContext& context,
                                              std::string_view artifact_id, std::stop_token stop);

}  // namespace norva::connectors
