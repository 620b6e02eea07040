// The "cloudflare" connector: its operations, their effects and its checks. Its operations are not
// built into this addon yet: each fails after the checks.
#include "norva-connectors/src/lib/builtin.hpp"
#include "norva-connectors/src/lib/table_connector.hpp"
#include "norva-error/src/no_destructor.hpp"

namespace norva::connectors {

namespace {

using E = Effect;

constexpr OperationRow kOperations[] = {
    {"list", E::Read},
    {"test_connection", E::Read},
    {"verify_turnstile", E::Read},
    {"ensure_access", E::Mutate},
    {"ensure_route", E::Mutate},
    {"remove_route", E::Mutate},
    {"remove_access", E::Mutate},
    {"ensure_bypass", E::Mutate},
    {"remove_bypass", E::Mutate},
    {"ensure_edge_rules", E::Mutate},
};

constexpr ConnectorShape kShape{
    .id = "cloudflare", .operations = kOperations, .unsupported = kUnsupportedHasNo};

class CloudflareConnector final : public TableConnector {
 public:
  CloudflareConnector() : TableConnector(kShape) {}

 private:
  json::Value run(ConnectorHost&, const ConnectorContext&, const OperationRow&, size_t, json::Value,
                  std::stop_token) const override {
    connector_not_built(id());
  }
};

}  // namespace

const Connector& cloudflare_connector() {
  static const NoDestructor<CloudflareConnector> connector;
  return *connector;
}

}  // namespace norva::connectors
