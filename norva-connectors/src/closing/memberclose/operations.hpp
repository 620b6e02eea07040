// The operations of the "memberclose" connector over its client (client.hpp): the session and
// connection checks, the catalogue and order reads, the order children, document uploads and
// downloads, and the three writes (orders, messages, disputes), each checking its arguments
// before any request and failing with a MessageError of its own text when one is refused.
//
// memberclose_call runs one operation by name (the connector's checks have run already).
// Threads: any; blocks on the host.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "norva-connectors/src/connector_host.hpp"
#include "norva-connectors/src/spec/context.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::connectors {

json::Value memberclose_call(ConnectorHost& host, const ConnectorContext& context,
                             std::string_view operation, const json::Value& args,
                             std::stop_token stop);

// `child` is "messages", "documents", "disputes" or "signings".
json::Value memberclose_list_order_children(ConnectorHost& host, const ConnectorContext& context,
                                            const json::Value& args, std::string_view child,
                                            std::stop_token stop);

// `product` as a JSON number's digits or a trimmed text of lower-case letters, digits and "-".
std::optional<std::string> memberclose_product_arg(const json::Value& args);

json::Value memberclose_upload_documents(ConnectorHost& host, const ConnectorContext& context,
                                         const json::Value& args, std::stop_token stop);
json::Value memberclose_download_document(ConnectorHost& host, const ConnectorContext& context,
                                          const json::Value& args, std::stop_token stop);

}  // namespace norva::connectors
