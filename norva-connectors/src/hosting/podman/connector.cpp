// The "podman" connector: its operations, their effects and its checks; each call runs the
// portable layer (podman.hpp) over the Linux layer (linux_layer.hpp).
#include "norva-connectors/src/hosting/podman/linux_layer.hpp"
#include "norva-connectors/src/hosting/podman/podman.hpp"
#include "norva-connectors/src/lib/builtin.hpp"
#include "norva-connectors/src/lib/table_connector.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/value.hpp"

namespace norva::connectors {

namespace {

using E = Effect;

// Each name is handed to the podman layer as text, so it has to be spelled the same here and where
// it is compared there. Reads are kept apart from calls that change the machine, and `put_secret`
// carries a rule of its own because its argument is the secret itself.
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
  // The platform is made anew for each call from a short list of the host's variables, so nothing
  // is carried from one call to the next.
  json::Value run(ConnectorHost& host, const ConnectorContext&, const OperationRow& row, size_t,
                  json::Value args, std::stop_token stop) const override {
    podman::LinuxPodmanPlatform platform(podman::podman_child_environment(host.host_environment()));
    return podman::podman_call(host, platform, row.name, args, stop);
  }
};

}  // namespace

// The connector is built on first use and never destroyed, so the reference stays good even while
// the program shuts down.
const Connector& podman_connector() {
  static const NoDestructor<PodmanConnector> connector;
  return *connector;
}

}  // namespace norva::connectors
