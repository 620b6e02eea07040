// The fixture of the Cloudflare connector's tests against the stateful fake: a configured host
// routed to the fake, and calls of the connector through it.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <string_view>

#include "norva-connectors/src/lib/connector.hpp"
#include "norva-connectors/src/spec/context.hpp"
#include "norva-connectors/testing/fake_cloudflare.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::connectors {

class CloudflareTest : public ::testing::Test {
 protected:
  CloudflareTest() {
    host.settings = testing::FakeCloudflare::settings();
    fake.route(host);
  }
  json::Value call(std::string_view operation, std::string_view args) {
    return find_connector("cloudflare")
        ->call(host, new_connector_context(), operation, json::parse(args), {});
  }
  std::string text(std::string_view operation, std::string_view args) {
    return json::to_string(call(operation, args));
  }
  std::string failure(std::string_view operation, std::string_view args) {
    try {
      call(operation, args);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(no failure)";
  }
  void add_app(std::string_view app) { fake.apps.push_back(json::parse(app)); }
  // The tunnel's ingress list as JSON.
  std::string ingress() {
    return fake.tunnel_config ? json::to_string(*fake.tunnel_config->find("ingress")) : "(none)";
  }
  // "METHOD path body" of the last request.
  std::string last_body() {
    std::lock_guard<std::mutex> guard(fake.mutex);
    return fake.requests.back().method + " " + fake.requests.back().path + " " +
           fake.requests.back().body;
  }

  testing::FakeCloudflare fake;
  testing::TestConnectorHost host;
};

}  // namespace norva::connectors
