/*
 * Makes one GET through the context's ConnectorHost service and turns the answer's body into a
 * JSON value.
 */
#include "norva-connectors/src/fetch_json.hpp"

#include <fmt/format.h>

#include "norva-connectors/src/connector_host.hpp"
#include "norva-json/src/readers.hpp"

namespace norva::connectors {

json::Value fetch_json(const chat::ChatContext& context, std::string_view url,
                       std::stop_token stop) {
  ConnectorHttpRequest request;
  request.method = "GET";
  request.url = std::string(url);
  request.headers.emplace_back("user-agent", std::string(kFetchUserAgent));
  const HttpReply reply =
      context.service<ConnectorHost>().host_connector_http_client(request, std::move(stop));
  // Checked before parsing, so an error page in HTML is reported by its status and not as a JSON
  // syntax error.
  if (reply.status < 200 || reply.status > 299) {
    throw chat::HostError(fmt::format("HTTP {}", reply.status));
  }
  return json::parse(reply.body);
}

}  // namespace norva::connectors
