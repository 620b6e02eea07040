// A ConnectorHost that hands every call to another one, for tests and benchmarks that change one
// answer of a real or test host (override that operation) or that call a host from several
// threads at once which takes one thread at a time (`serialise`: each call holds one lock).
//
// Test code only. The inner host must outlive this one.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "norva-connectors/src/connector_host.hpp"

namespace norva::connectors::testing {

class ForwardingConnectorHost : public ConnectorHost {
 public:
  explicit ForwardingConnectorHost(ConnectorHost& inner, bool serialise = false)
      : inner_(inner), serialise_(serialise) {}

  std::optional<std::string> host_connected_value(std::string_view key,
                                                  std::stop_token stop) override {
    const Hold hold(*this);
    return inner_.host_connected_value(key, std::move(stop));
  }
  HttpReply host_connector_http_client(const ConnectorHttpRequest& request,
                                       std::stop_token stop) override {
    const Hold hold(*this);
    return inner_.host_connector_http_client(request, std::move(stop));
  }
  HttpReply host_connector_http_bytes(const ConnectorHttpBytesRequest& request,
                                      std::stop_token stop) override {
    const Hold hold(*this);
    return inner_.host_connector_http_bytes(request, std::move(stop));
  }
  ProviderSet host_granted_providers(std::stop_token stop) override {
    const Hold hold(*this);
    return inner_.host_granted_providers(std::move(stop));
  }
  std::optional<ConnectorArtifact> host_get_artifact(std::string_view notebook_id,
                                                     std::string_view artifact_id,
                                                     std::stop_token stop) override {
    const Hold hold(*this);
    return inner_.host_get_artifact(notebook_id, artifact_id, std::move(stop));
  }
  ImportedFile host_auto_process(std::string_view notebook_id, ConnectorFile file,
                                 std::stop_token stop) override {
    const Hold hold(*this);
    return inner_.host_auto_process(notebook_id, std::move(file), std::move(stop));
  }
  platform::Env& host_env() const override { return inner_.host_env(); }
  const platform::Environment& host_environment() const override {
    return inner_.host_environment();
  }
  HttpReply host_fetch_url(std::string_view url, std::stop_token stop) override {
    const Hold hold(*this);
    return inner_.host_fetch_url(url, std::move(stop));
  }

 private:
  class Hold {
   public:
    explicit Hold(ForwardingConnectorHost& host) : host_(host) {
      if (host_.serialise_) host_.mutex_.lock();
    }
    ~Hold() {
      if (host_.serialise_) host_.mutex_.unlock();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    ForwardingConnectorHost& host_;
  };

  ConnectorHost& inner_;
  bool serialise_;
  std::mutex mutex_;
};

}  // namespace norva::connectors::testing
