// The "cloudflare" connector: its operations, their effects and the dispatch of a call. The
// changing operations hold cloudflare_lock for their whole run; every operation but
// test_connection and ensure_edge_rules (which read them themselves) reads the settings first.
#include "norva-connectors/src/hosting/cloudflare/client.hpp"
#include "norva-connectors/src/lib/builtin.hpp"
#include "norva-connectors/src/lib/table_connector.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/value.hpp"

namespace norva::connectors {

namespace {

using E = Effect;

// Order matters, since run picks an operation by its position here. Positions 0 to 2 are the read
// operations, and the changing ones from position 3 on must stand in the same order as kChanging:
// ensure_access at 3 is its entry 0, remove_bypass at 8 its entry 5.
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
  json::Value run(ConnectorHost& host, const ConnectorContext&, const OperationRow& row,
                  size_t position, json::Value args, std::stop_token stop) const override {
    namespace cf = cloudflare;
    // Reads take no lock, so one may run while a change is under way and see the state between two
    // of its writes.
    if (row.effect != E::Mutate) {
      if (position == 1) return cf::test_connection(host, stop);
      const cf::CloudflareSettings settings = cf::cloudflare_settings(host, stop);
      if (position == 0) return cf::list_hosting(host, settings, stop);
      return cf::verify_turnstile(host, settings, args, stop);
    }
    const std::unique_lock<std::timed_mutex> held = cf::cloudflare_lock(stop);
    // Matched by name before the table is used: at position 9 it would index entry 6, past the six
    // entries of kChanging, and its function takes no settings.
    if (row.name == "ensure_edge_rules") return cf::ensure_edge_rules(host, args, stop);
    const cf::CloudflareSettings settings = cf::cloudflare_settings(host, stop);
    using Operation = json::Value (*)(ConnectorHost&, const cf::CloudflareSettings&,
                                      const json::Value&, std::stop_token);
    constexpr Operation kChanging[] = {cf::ensure_access, cf::ensure_route,  cf::remove_route,
                                       cf::remove_access, cf::ensure_bypass, cf::remove_bypass};
    return kChanging[position - 3](host, settings, args, stop);
  }
};

}  // namespace

const Connector& cloudflare_connector() {
  // Built on the first call, once even when several threads arrive together; later calls return
  // the same object.
  static const NoDestructor<CloudflareConnector> connector;
  return *connector;
}

}  // namespace norva::connectors
