// The twelve operations of the "cuanswers" connector over its client (client.hpp): member
// search, the member profile, accounts and their details, activity, loan payment options and a
// recalculated payment, transactions, owners, ACH and dividend totals, and the connection test.
// Every one is a read; each reads its own arguments first, then `account_base`, then the
// settings, so a refused argument sends nothing.
//
// cuanswers_call runs one operation by name (the connector's checks have run already).
// Threads: any; blocks on the host.
#pragma once

#include <stop_token>
#include <string_view>

#include "norva-connectors/src/connector_host.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::connectors {

// The made-up surname of the connection test's search.
inline constexpr std::string_view kCuAnswersTestSurname = "Zqxvrnotmember";

json::Value cuanswers_call(ConnectorHost& host, std::string_view operation, const json::Value& args,
                           std::stop_token stop);

}  // namespace norva::connectors
