// The twelve built-in connectors, one accessor each, in the registry's order (registry.cpp).
// Each is a process-wide object made on first use and never destroyed.
#pragma once

#include "norva-connectors/src/lib/connector.hpp"

namespace norva::connectors {

const Connector& meridianlink_connector();      // src/loan_system/meridianlink
const Connector& sync1_connector();             // src/loan_system/sync1
const Connector& fineract_connector();          // src/core_banking/fineract
const Connector& memberclose_connector();       // src/closing/memberclose
const Connector& cloudflare_connector();        // src/hosting/cloudflare
const Connector& podman_connector();            // src/hosting/podman
const Connector& oidc_signin_connector();       // src/identity/oidc_signin
const Connector& norva_inbox_connector();       // src/email/norva_inbox
const Connector& sendgrid_connector();          // src/email/mod
const Connector& postmark_connector();          // src/email/mod
const Connector& cloudflare_email_connector();  // src/email/mod
const Connector& cuanswers_connector();         // src/core_banking/cuanswers

}  // namespace norva::connectors
