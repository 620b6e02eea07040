/*
 * Turns both kinds of HTTP request into one recorded form and passes them to a single exchange,
 * which stamps each with the time slept so far before it is answered from the script or sent for
 * real. The waits are later worked out from those stamps, so pauses between tries are measured
 * without real time passing. The other operations read maps that the test fills, or append to
 * lists that it reads afterwards.
 */
#include "norva-connectors/testing/test_connector_host.hpp"

#include <utility>

#include "norva-chat/src/context/chat_host.hpp"

namespace norva::connectors::testing {

ScriptedExchange answer(uint16_t status, std::string body) {
  return ScriptedExchange{HttpReply{std::move(body), status}, {}};
}

ScriptedExchange transport_failure(std::string text) {
  return ScriptedExchange{std::nullopt, std::move(text)};
}

// The hook sees the clock as it stood before the wait; if it throws, the clock does not move.
void SleepWatchingEnv::sleep_for(std::chrono::nanoseconds duration) {
  if (on_sleep) on_sleep(duration);
  clock.sleep_for(duration);
}

std::optional<std::string> TestConnectorHost::host_connected_value(std::string_view key,
                                                                   std::stop_token) {
  // Recorded before the failure switch is looked at, so a read that fails is listed too.
  settings_read.emplace_back(key);
  if (settings_fail) throw chat::HostError("the vault is locked");
  const auto it = settings.find(key);
  if (it == settings.end()) return std::nullopt;
  return it->second;
}

HttpReply TestConnectorHost::host_connector_http_client(const ConnectorHttpRequest& request,
                                                        std::stop_token stop) {
  return exchange(RecordedRequest{request.method, request.url, request.headers, request.body,
                                  request.connection_flag, request.secret_headers},
                  std::move(stop));
}

HttpReply TestConnectorHost::host_connector_http_bytes(const ConnectorHttpBytesRequest& request,
                                                       std::stop_token stop) {
  // The bytes become a string so that a test compares both kinds of body alike; an empty one is
  // recorded as an empty text, not as no body.
  return exchange(RecordedRequest{request.method, request.url, request.headers,
                                  std::string(request.body.begin(), request.body.end()),
                                  request.connection_flag, request.secret_headers},
                  std::move(stop));
}

std::optional<ConnectorArtifact> TestConnectorHost::host_get_artifact(std::string_view notebook_id,
                                                                      std::string_view artifact_id,
                                                                      std::stop_token) {
  const std::pair<std::string, std::string> key(notebook_id, artifact_id);
  const auto it = artifacts.find(key);
  if (it == artifacts.end()) return std::nullopt;
  const auto type = artifact_types.find(key);
  return ConnectorArtifact{it->second, type != artifact_types.end()
                                           ? type->second
                                           : std::string("application/octet-stream")};
}

ImportedFile TestConnectorHost::host_auto_process(std::string_view notebook_id, ConnectorFile file,
                                                  std::stop_token) {
  imports.emplace_back(std::string(notebook_id), std::move(file));
  // The size is taken after the append, so the first import is "file-1".
  return ImportedFile{"file-" + std::to_string(imports.size()), {}};
}

HttpReply TestConnectorHost::host_fetch_url(std::string_view, std::stop_token) {
  throw chat::HostError("host_fetch_url is not scripted");
}

void TestConnectorHost::use_real_http(std::optional<chat_host::ExtraCaBundle> bundle) {
  // No method turns this off again, and from here on the script is not read.
  real_http_ = true;
  bundle_ = std::move(bundle);
}

std::vector<std::chrono::milliseconds> TestConnectorHost::waits() const {
  std::vector<std::chrono::milliseconds> out;
  // Stamps of 0, 500 and 1500 ms give waits of 500 and 1000 ms; with fewer than two requests the
  // list is empty.
  for (size_t i = 1; i < requests.size(); ++i) {
    out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(requests[i].slept -
                                                                        requests[i - 1].slept));
  }
  return out;
}

HttpReply TestConnectorHost::exchange(RecordedRequest request, std::stop_token stop) {
  request.slept = env.clock.slept();
  // Recorded before any answer, so requests that fail or have no script entry count as well.
  requests.push_back(request);
  if (real_http_) {
    std::string url = request.url;
    // The first match ends the search, so a longer beginning must be listed before a shorter one
    // that it contains.
    for (const auto& [outside, local] : reroute) {
      if (url.starts_with(outside)) {
        url = local + url.substr(outside.size());
        break;
      }
    }
    const chat_host::ConnectorExchange exchange{request.method,          url,
                                                request.headers,         request.body,
                                                request.connection_flag, request.secret_headers};
    // The call gets the default Env, not the test's, so sleeps made through it do not show in
    // waits().
    return chat_host::connector_http(exchange,
                                     bundle_ ? *bundle_ : chat_host::process_extra_ca_bundle(),
                                     environment, platform::default_env(), std::move(stop));
  }
  if (script.empty()) throw chat::HostError("no exchange is scripted for " + request.url);
  ScriptedExchange next = std::move(script.front());
  // Removed before the failure is thrown, so a retry meets the next entry and not the same failure
  // again.
  script.pop_front();
  if (!next.reply) throw chat::HostError(next.failure);
  return std::move(*next.reply);
}

}  // namespace norva::connectors::testing
