// The kit's connector runner: connectedSystems.test and connectedSystems.call run their
// connector through it (norva-credentials-service/src/connector_runner.hpp). It makes a host of
// the kit for each call (no conversation scope, no meter) and runs connectors::call_connector as
// the host, with no grants for a test and the installation's "mutate-" grants of `recipeGrants`
// for a call (read once before the call, as the recipe run settings read them).
#pragma once

namespace norva::sdk {
class NorvaKit;
}

namespace norva::chat_host {

// Installs the runner into `kit`; whoever opens a kit calls it once (the addon does).
void install_kit_connector_runner(const sdk::NorvaKit& kit);

}  // namespace norva::chat_host
