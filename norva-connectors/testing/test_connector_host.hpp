// The connector host of the connector tests: Connected Systems values from a map (and a switch
// that makes every read fail), environment variables from a map, waits on a test Env whose
// clocks only move when it sleeps, and HTTP either from a script of answers and transport
// failures or through the host's real connector HTTP operation (chat_host::connector_http) to
// local fake servers. Every request is recorded: method, URL, headers in order, body. With real
// HTTP, `reroute` sends the fixed outside addresses (support/http/addresses.hpp) to local fakes:
// a URL that begins with a listed address goes out with that beginning replaced, and is recorded
// as the connector built it.
//
// Also the providers granted sending and changing operations, artifacts by notebook and id, and
// the files imported into notebooks.
//
// Test code only. Fill it before a call; one thread at a time.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "norva-chat-host/src/outbound_http.hpp"
#include "norva-connectors/src/connector_host.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"

namespace norva::connectors::testing {

struct RecordedRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  bool connection_flag = false;
  std::vector<std::string> secret_headers = {};
  std::chrono::nanoseconds slept{};  // the test Env's sleep so far when it was sent
};

// One scripted exchange: an answer, or a transport failure with its text.
struct ScriptedExchange {
  std::optional<HttpReply> reply;
  std::string failure;
};
ScriptedExchange answer(uint16_t status, std::string body = {});
ScriptedExchange transport_failure(std::string text);

// A test Env over platform::ManualEnv that runs `on_sleep` before each sleep (a test may request
// a stop there).
class SleepWatchingEnv final : public platform::Env {
 public:
  std::chrono::system_clock::time_point now() const override { return clock.now(); }
  std::chrono::steady_clock::time_point monotonic_now() const override {
    return clock.monotonic_now();
  }
  void random_bytes(std::span<uint8_t> out) override { clock.random_bytes(out); }
  void sleep_for(std::chrono::nanoseconds duration) override;

  platform::ManualEnv clock;
  std::function<void(std::chrono::nanoseconds)> on_sleep;
};

class TestConnectorHost final : public ConnectorHost {
 public:
  std::optional<std::string> host_connected_value(std::string_view key,
                                                  std::stop_token stop) override;
  HttpReply host_connector_http_client(const ConnectorHttpRequest& request,
                                       std::stop_token stop) override;
  HttpReply host_connector_http_bytes(const ConnectorHttpBytesRequest& request,
                                      std::stop_token stop) override;
  ProviderSet host_granted_providers(std::stop_token) override { return granted; }
  std::optional<ConnectorArtifact> host_get_artifact(std::string_view notebook_id,
                                                     std::string_view artifact_id,
                                                     std::stop_token stop) override;
  ImportedFile host_auto_process(std::string_view notebook_id, ConnectorFile file,
                                 std::stop_token stop) override;
  platform::Env& host_env() const override { return env; }
  const platform::Environment& host_environment() const override { return environment; }
  HttpReply host_fetch_url(std::string_view url, std::stop_token stop) override;

  // Sends every request through the host's real connector HTTP operation, trusting `bundle`
  // (none: the process's extra certificates, read from NORVA_EXTRA_CA_FILE once), with the proxy
  // variables of `environment` (loopback fakes are reached without a proxy in any case).
  void use_real_http(std::optional<chat_host::ExtraCaBundle> bundle);

  // The time slept between one request and the next, for each request after the first.
  std::vector<std::chrono::milliseconds> waits() const;

  std::map<std::string, std::string, std::less<>> settings;
  bool settings_fail = false;              // every Connected Systems read fails
  std::vector<std::string> settings_read;  // the key of every Connected Systems read, in order
  platform::MapEnvironment environment;
  mutable SleepWatchingEnv env;
  std::deque<ScriptedExchange> script;  // used in order; empty: "nothing scripted" failures
  // Real HTTP only: {outside address, local fake's address}, the first matching beginning wins.
  std::vector<std::pair<std::string, std::string>> reroute;
  std::vector<RecordedRequest> requests;
  ProviderSet granted;
  std::map<std::pair<std::string, std::string>, std::vector<uint8_t>, std::less<>> artifacts;
  // Their media types ("application/octet-stream" when not listed).
  std::map<std::pair<std::string, std::string>, std::string, std::less<>> artifact_types;
  std::vector<std::pair<std::string, ConnectorFile>> imports;

 private:
  HttpReply exchange(RecordedRequest request, std::stop_token stop);

  bool real_http_ = false;
  std::optional<chat_host::ExtraCaBundle> bundle_;
};

}  // namespace norva::connectors::testing
