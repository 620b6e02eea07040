/*
 * Lists the built-in connectors in a fixed order and finds one by a linear scan of that list.
 */
#include "norva-connectors/src/lib/builtin.hpp"
#include "norva-connectors/src/lib/connector.hpp"

namespace norva::connectors {

std::vector<const Connector*> all_connectors() {
  // Taking the addresses calls every accessor, so the first use of the list, a lookup included,
  // makes all the connectors.
  return {&meridianlink_connector(),     &sync1_connector(),
          &fineract_connector(),         &memberclose_connector(),
          &cloudflare_connector(),       &podman_connector(),
          &oidc_signin_connector(),      &norva_inbox_connector(),
          &sendgrid_connector(),         &postmark_connector(),
          &cloudflare_email_connector(), &cuanswers_connector()};
}

const Connector* find_connector(std::string_view id) {
  for (const Connector* connector : all_connectors()) {
    if (connector->id() == id) return connector;
  }
  return nullptr;
}

}  // namespace norva::connectors
