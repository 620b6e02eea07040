// A stateful fake of the Cloudflare API and Turnstile on 127.0.0.1, for the hosting connector's
// tests: one account ("acct") with its tunnel ("tun") configuration, Access applications (served
// in pages of `page_size` with `result_info`), one zone ("zone") with DNS records and entry-point
// rulesets by phase, the token and zone checks, and a canned Turnstile answer. Changes through
// POST, PUT and DELETE change the state; new applications get the ids "app-1", "app-2"... with
// the audience tags "aud-1"..., new records "rec-1"....
//
// `route(host)` points a TestConnectorHost's real HTTP at it (both fixed addresses rerouted).
// Every request is recorded in order (method, path with its query, the Authorization header and
// the body); `on_request` runs before each one is served, on the server's thread (a test may
// hold a request there). `fail` answers the next request whose "METHOD path" begins with its key
// with {status, body} once.
//
// Test code only. Fill the state before a call; read it after. The state is guarded by `mutex`.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "norva-connectors/testing/local_http.hpp"
#include "norva-connectors/testing/test_connector_host.hpp"
#include "norva-json/src/value.hpp"

namespace norva::connectors::testing {

struct FakeCloudflareRequest {
  std::string method;
  std::string path;  // below /client/v4, with its query
  std::string authorization;
  std::string body;
};

class FakeCloudflare {
 public:
  FakeCloudflare();

  // The settings of a configured connector (suffix "guide.example.org").
  static std::map<std::string, std::string, std::less<>> settings();
  void route(TestConnectorHost& host) const;

  // The requests seen, as "METHOD path" lines.
  std::vector<std::string> lines() const;
  // The parsed bodies of the requests whose line is exactly `line`.
  std::vector<json::Value> bodies(std::string_view line) const;

  mutable std::mutex mutex;
  std::optional<json::Value> tunnel_config;  // the configuration's `config`; none: absent
  json::Array apps;
  size_t page_size = 1000;
  json::Array records;
  std::map<std::string, json::Array, std::less<>> rulesets;  // by phase; absent: 404
  std::string turnstile_answer = R"({"success":false})";
  std::map<std::string, std::pair<int, std::string>, std::less<>> fail;
  std::vector<FakeCloudflareRequest> requests;
  std::function<void(const FakeCloudflareRequest&)> on_request;

 private:
  static json::Value member_or(const json::Value& value, std::string_view key);

  int next_id_ = 1;
  LocalHttpServer server_;  // last: it serves from the members above
};

}  // namespace norva::connectors::testing
