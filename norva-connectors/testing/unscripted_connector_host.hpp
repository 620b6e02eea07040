// Test doubles of the host interfaces of the outside systems that answer no operation: every one
// fails with HostError "{operation} is not scripted" (norva-chat/testing/unscripted_host.hpp). A
// test derives from one, scripts the operations it uses and provides it to its chat host
// (`host.provide<S>(...)`). The scripted host of the connector tests is test_connector_host.hpp.
//
// Test code only, header only.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/testing/unscripted_host.hpp"
#include "norva-connectors/src/connector_host.hpp"

namespace norva::connectors::testing {

class UnscriptedConnectorHost : public ConnectorHost {
 public:
  std::optional<std::string> host_connected_value(std::string_view, std::stop_token) override {
    chat::testing::unscripted("host_connected_value");
  }
  HttpReply host_connector_http_client(const ConnectorHttpRequest&, std::stop_token) override {
    chat::testing::unscripted("host_connector_http_client");
  }
  HttpReply host_connector_http_bytes(const ConnectorHttpBytesRequest&, std::stop_token) override {
    chat::testing::unscripted("host_connector_http_bytes");
  }
  ProviderSet host_granted_providers(std::stop_token) override {
    chat::testing::unscripted("host_granted_providers");
  }
  std::optional<ConnectorArtifact> host_get_artifact(std::string_view, std::string_view,
                                                     std::stop_token) override {
    chat::testing::unscripted("host_get_artifact");
  }
  ImportedFile host_auto_process(std::string_view, ConnectorFile, std::stop_token) override {
    chat::testing::unscripted("host_auto_process");
  }
  platform::Env& host_env() const override { chat::testing::unscripted("host_env"); }
  const platform::Environment& host_environment() const override {
    chat::testing::unscripted("host_environment");
  }
  HttpReply host_fetch_url(std::string_view, std::stop_token) override {
    chat::testing::unscripted("host_fetch_url");
  }
};

}  // namespace norva::connectors::testing
