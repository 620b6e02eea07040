// Sync1's GraphQL exchange and the read-only rule of the connector's `graphql` operation.
//
// sync1_graphql posts {"query","variables"} to `sync1_graphql_url` when set (as it is), else
// "{base}/graphql", through sync1_send with the lender code given. A refusing status is
// sync1_error_text "GraphQL"; an unreadable body "Sync1 GraphQL returned an unreadable body:
// {}"; a non-empty `errors` array Http ("Sync1", "graphql", status, the array's compact text)
// "Sync1 GraphQL errors: {}". Else the answer's `data` (null stays null), or the whole answer
// when it has none.
//
// graphql_has_change_operation lexes a document (byte-order marks, white space, commas, "#"
// comments, strings and block strings skipped; braces, brackets and parentheses counted) and
// tells whether one of its definitions is a `mutation` or `subscription` operation, wherever it
// stands: a document that begins with a comment or holds a second operation cannot slip a change
// through an operation classed as a read.
//
// Threads: any; sync1_graphql blocks on the host.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "norva-connectors/src/connector_host.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::connectors {

json::Value sync1_graphql(ConnectorHost& host, std::string_view query, const json::Value& variables,
                          const std::optional<std::string>& lender_code,
                          const std::stop_token& stop);

bool graphql_has_change_operation(std::string_view document) noexcept;

}  // namespace norva::connectors
