// A browser host for tests: the transport records every request and answers by script. A
// script answers from inside the transport call (so the reply is there before the caller
// waits); a request without a script waits until the test answers it. Test code only.
//
//   auto host = std::make_shared<ScriptedHost>(bridge);
//   host->on("open", ScriptedHost::ok());
//   host->on("cdp", [](const json::Value& request) { return HostAnswer::value(...); });
//   bridge->replace_host_transport(host);
//
// Threads: any; the transport is called on the engine's thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "norva-browser/src/bridge/bridge.hpp"
#include "norva-json/src/value.hpp"

namespace norva::browser::testing {

class ScriptedHost final : public HostTransport {
 public:
  // Answers a request (its parsed wire form), or leaves it unanswered (nothing).
  using Script = std::function<std::optional<HostAnswer>(const json::Value& request)>;

  explicit ScriptedHost(std::shared_ptr<BrowserBridge> bridge);

  void on(const std::string& op, Script script);
  // A script that answers every request with `result` (null when not given).
  static Script ok(json::Value result = json::Value());
  static Script fail(std::string error);

  // Answers request `id` now (from the test).
  void answer(uint64_t id, HostAnswer answer);
  // Every request as it was sent.
  std::vector<std::string> texts() const;
  // The `index`th request (from 0), parsed; waits up to 10 s for it and fails the test after.
  json::Value request(size_t index) const;
  // The ops of the requests, in order.
  std::vector<std::string> ops() const;
  // Makes the host unreachable, as when its JavaScript environment ended.
  void disconnect() noexcept;

  bool connected() const noexcept override;
  void send(std::string request) noexcept override;

 private:
  std::weak_ptr<BrowserBridge> bridge_;
  mutable std::mutex mutex_;
  mutable std::condition_variable sent_;
  std::vector<std::string> texts_;
  std::map<std::string, Script> scripts_;
  bool connected_ = true;
};

}  // namespace norva::browser::testing
