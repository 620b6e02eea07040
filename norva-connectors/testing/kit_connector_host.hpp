// The connector host of tests over a real workspace: the kit's own connector host for the
// notebook's artifacts and its file imports (a file lands in a real notebook with the notebook's
// automatic processing), and a TestConnectorHost for the Connected Systems values, the
// environment, the Env and the HTTP (real HTTP to local fakes, trusting the bundle it is given).
// The Connected Systems values come from a map because a test machine has no keychain service
// to store them in.
//
// Test code only, header only. Both hosts outlive it.
#pragma once

#include <utility>

#include "norva-connectors/src/connector_host.hpp"
#include "norva-connectors/testing/test_connector_host.hpp"

namespace norva::connectors::testing {

class KitBackedConnectorHost final : public DelegatingConnectorHost {
 public:
  KitBackedConnectorHost(ConnectorHost& kit, TestConnectorHost& test)
      : DelegatingConnectorHost(test), kit_(kit) {}

  std::optional<ConnectorArtifact> host_get_artifact(std::string_view notebook_id,
                                                     std::string_view artifact_id,
                                                     std::stop_token stop) override {
    return kit_.host_get_artifact(notebook_id, artifact_id, std::move(stop));
  }
  ImportedFile host_auto_process(std::string_view notebook_id, ConnectorFile file,
                                 std::stop_token stop) override {
    return kit_.host_auto_process(notebook_id, std::move(file), std::move(stop));
  }

 private:
  ConnectorHost& kit_;
};

}  // namespace norva::connectors::testing
