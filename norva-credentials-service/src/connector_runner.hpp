// The connector calls of connectedSystems.test and connectedSystems.call. The connectors and the
// kit's host they need sit above this service: whoever opens a kit installs the runner into it
// (the addon does, with chat_host::install_kit_connector_runner), as the recipe runner is
// installed. A kit without one answers both methods with the ConnectedSystems kit error "the
// connectors are not built into this kit".
//
// Threads: any; a runner is shared and called from any number of threads at once. A call
// blocks until the connector's operation ends.
#pragma once

#include <memory>
#include <stop_token>
#include <string_view>

#include "norva-json/src/value_fwd.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::credentials_service {

// Which providers a call is granted sending and changing operations: none, or those the
// institution granted this installation ("mutate-{id}" entries of the recipe grants).
enum class CallGrants : uint8_t { None, Installation };

class KitConnectorRunner {
 public:
  virtual ~KitConnectorRunner() = default;

  // Whether the first connector with the id `provider` runs "test_connection" as a read.
  virtual bool has_connection_test(std::string_view provider) const = 0;
  // Runs `operation` of `provider` with `args` through the connector gate, as the host (no
  // notebook, not read-only) with `grants`; answers the operation's JSON value or throws its
  // failure.
  virtual json::Value call(sdk::NorvaKit& kit, std::string_view provider,
                           std::string_view operation, json::Value args, CallGrants grants,
                           std::stop_token stop) const = 0;
};

// Sets the kit's runner; a later call replaces it.
void install_connector_runner(const sdk::NorvaKit& kit,
                              std::shared_ptr<const KitConnectorRunner> runner);
// The kit's runner; throws the ConnectedSystems kit error "the connectors are not built into
// this kit" when none was installed.
std::shared_ptr<const KitConnectorRunner> kit_connector_runner(const sdk::NorvaKit& kit);

}  // namespace norva::credentials_service
