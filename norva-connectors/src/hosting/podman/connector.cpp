// The "podman" connector: its operations, their effects and its checks. Its operations are not
// built into this addon yet: each fails after the checks.
#include "norva-connectors/src/lib/builtin.hpp"
#include "norva-connectors/src/lib/table_connector.hpp"
#include "norva-error/src/no_destructor.hpp"

namespace norva::connectors {

namespace {

using E = Effect;

constexpr OperationRow kOperations[] = {
    {"list", E::Read},
    {"status", E::Read},
    {"inspect", E::Read},
    {"image_inspect", E::Read},
    {"stats", E::Read},
    {"logs", E::Read},
    {"wait_live", E::Read},
    {"test_connection", E::Read},
    {"put_secret", E::Mutate, false, HostRule::NotFromRun,
     "put_secret is for the host to call, not a recipe"},
    {"apply_unit", E::Mutate},
    {"remove", E::Mutate},
    {"remove_secret", E::Mutate},
    {"ensure_network", E::Mutate},
    {"remove_network", E::Mutate},
    {"attach_network", E::Mutate},
    {"detach_network", E::Mutate},
    {"image_tag", E::Mutate},
    {"auto_update", E::Mutate},
};

constexpr ConnectorShape kShape{
    .id = "podman", .operations = kOperations, .unsupported = kUnsupportedHasNo};

class PodmanConnector final : public TableConnector {
 public:
  PodmanConnector() : TableConnector(kShape) {}

 private:
  json::Value run(ConnectorHost&, const ConnectorContext&, const OperationRow&, size_t, json::Value,
                  std::stop_token) const override {
    connector_not_built(id());
  }
};

}  // namespace

const Connector& podman_connector() {
  static const NoDestructor<PodmanConnector> connector;
  return *connector;
}

}  // namespace norva::connectors
