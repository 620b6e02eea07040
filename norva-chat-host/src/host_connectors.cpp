// The host's outside systems (connectors::ConnectorHost): the values stored in Connected
// Systems, the connectors' HTTP exchange and the checked web fetch (outbound_http.hpp).
#include <utility>

#include "norva-chat-host/src/host_internal.hpp"
#include "norva-chat-host/src/host_parts.hpp"
#include "norva-chat-host/src/outbound_http.hpp"
#include "norva-chat-host/src/reads_settings.hpp"
#include "norva-connectors/src/connector_host.hpp"
#include "norva-credentials-service/src/field_table.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::chat_host {

namespace {

class KitConnectorHost final : public connectors::ConnectorHost, HostPart {
 public:
  using HostPart::HostPart;

  std::optional<std::string> host_connected_value(std::string_view key,
                                                  std::stop_token stop) override;
  connectors::HttpReply host_connector_http_client(const connectors::ConnectorHttpRequest& request,
                                                   std::stop_token stop) override;
  connectors::HttpReply host_connector_http_bytes(
      const connectors::ConnectorHttpBytesRequest& request, std::stop_token stop) override;
  connectors::HttpReply host_fetch_url(std::string_view url, std::stop_token stop) override;
};

}  // namespace

std::optional<std::string> KitConnectorHost::host_connected_value(std::string_view key,
                                                                  std::stop_token) {
  return as_host_error([&]() -> std::optional<std::string> {
    // Only Connected Systems fields are read; the service refuses every other name (provisioned
    // secrets, provider keys) before it touches anything.
    if (!credentials_service::lookup_connected_field(key)) return read_connected_value(*kit_, key);
    // Vault and keychain access may wait long: it runs on the blocking pool.
    return dispatch::run_blocking(
        [kit = kit_, name = std::string(key)] { return read_connected_value(*kit, name); });
  });
}

connectors::HttpReply KitConnectorHost::host_connector_http_client(
    const connectors::ConnectorHttpRequest& request, std::stop_token stop) {
  ConnectorExchange exchange{request.method, request.url, request.headers, request.body,
                             request.connection_flag};
  return connector_http(exchange, process_extra_ca_bundle(), platform::process_environment(),
                        host_env(), std::move(stop));
}

connectors::HttpReply KitConnectorHost::host_fetch_url(std::string_view url, std::stop_token stop) {
  return recipe_fetch(url, FetchRules(), system_resolver(), platform::process_environment(),
                      host_env(), std::move(stop));
}

connectors::HttpReply KitConnectorHost::host_connector_http_bytes(
    const connectors::ConnectorHttpBytesRequest& request, std::stop_token stop) {
  ConnectorExchange exchange{request.method, request.url, request.headers,
                             std::string(request.body.begin(), request.body.end()),
                             request.connection_flag};
  return connector_http(exchange, process_extra_ca_bundle(), platform::process_environment(),
                        host_env(), std::move(stop));
}

void serve_connectors(KitChatHost& host) {
  host.provide<connectors::ConnectorHost>(std::make_shared<KitConnectorHost>(host));
}

}  // namespace norva::chat_host
