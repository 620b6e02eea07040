// The twelve operations of the "fineract" connector over its client (client.hpp): the
// connection test and the reads of offices, loan products, code values, clients and loans (Read),
// and the four writes that make or change clients, loans and client identifiers (Mutate). Every
// argument is read before the first request; answers are passed on as Fineract sends them.
//
// fineract_call runs one operation by name (the connector's checks have run already).
// Threads: any; blocks on the host.
#pragma once

#include <stop_token>
#include <string_view>

#include "norva-connectors/src/connector_host.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::connectors {

json::Value fineract_call(ConnectorHost& host, std::string_view operation, const json::Value& args,
                          std::stop_token stop);

}  // namespace norva::connectors
