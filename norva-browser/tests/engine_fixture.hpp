// What the engine's tests share: a bridge over the test network with a scripted host, and
// helpers that run the engine's coroutines from the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "norva-browser/src/bridge/bridge.hpp"
#include "norva-browser/src/bridge/host_session.hpp"
#include "norva-browser/src/runtime.hpp"
#include "norva-browser/testing/scripted_host.hpp"
#include "norva-browser/testing/test_network.hpp"
#include "norva-json/src/record.hpp"

namespace norva::browser::test_support {

using namespace std::chrono_literals;

inline json::Value parsed(std::string_view text) { return json::parse_text<json::Value>(text); }

// The message of what `f` throws, or "(nothing thrown)".
template <class F>
std::string failure_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return chain_text(e);
  }
  return "(nothing thrown)";
}

template <class T>
T run(asio::awaitable<T> work) {
  return EngineRuntime::get().run(std::move(work));
}

struct EngineFixture {
  explicit EngineFixture(testing::ShortLimits limits = {},
                         testing::TestNameResolver::Names names = {})
      : resolver(std::make_shared<testing::TestNameResolver>(std::move(names))),
        clock(std::make_shared<testing::TestClock>()),
        network(testing::test_network(resolver, limits.make(), clock)),
        bridge(std::make_shared<BrowserBridge>(network)),
        host(std::make_shared<testing::ScriptedHost>(bridge)) {
    bridge->replace_host_transport(host);
  }

  std::shared_ptr<UrlPolicy> policy(std::vector<std::string> domains) const {
    return new_url_policy(domains, network);
  }

  // A session in the bridge's table with its own event queue, as the engine's open makes one.
  struct Opened {
    std::shared_ptr<SessionLink> link;
    std::shared_ptr<HostSession> session;
  };
  Opened open(const std::string& id, std::vector<std::string> domains = {"bank.example"}) {
    auto [sender, receiver] = make_queue<PageEvent>();
    auto link = std::make_shared<SessionLink>(std::move(sender), policy(std::move(domains)));
    bridge->put_session(id, link);
    return {link, std::make_shared<HostSession>(id, bridge, link, std::move(receiver))};
  }

  std::shared_ptr<testing::TestNameResolver> resolver;
  std::shared_ptr<testing::TestClock> clock;
  std::shared_ptr<const BrowserNetwork> network;
  std::shared_ptr<BrowserBridge> bridge;
  std::shared_ptr<testing::ScriptedHost> host;
};

}  // namespace norva::browser::test_support
