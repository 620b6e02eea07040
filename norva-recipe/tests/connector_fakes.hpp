// A fake connector for the connect tool tests: provider "sync1" (or another id), one operation
// of each effect, operations that fail as each connector failure does, and every call kept.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "norva-json/src/writer.hpp"
#include "norva-recipe/src/errors.hpp"
#include "norva-recipe/src/tools/connector.hpp"

namespace norva::recipe::testing {

class FakeConnector final : public Connector {
 public:
  explicit FakeConnector(std::string id = "sync1") : id_(std::move(id)) {}

  std::string_view id() const noexcept override { return id_; }
  ConnectorEffect effect(std::string_view operation) const noexcept override {
    if (operation == "change") return ConnectorEffect::Change;
    if (operation == "mutate") return ConnectorEffect::GatedMutate;
    if (operation == "send") return ConnectorEffect::GatedSend;
    if (operation == "odd") return static_cast<ConnectorEffect>(9);
    if (operation.starts_with("read") || operation.starts_with("fail-")) {
      return ConnectorEffect::Read;
    }
    return ConnectorEffect::Unknown;
  }
  // Answers {"ran": operation, "params": params}; "fail-{kind}" operations throw.
  json::Value call(chat::ChatHost&, const ConnectorContext& context, std::string_view operation,
                   const json::Value& params, std::stop_token) const override {
    calls->push_back(std::string(operation) + " " + json::to_string(params));
    *last_context = context;
    using Kind = ConnectorErrorKind;
    const std::map<std::string_view, Kind> failures = {{"fail-not-configured", Kind::NotConfigured},
                                                       {"fail-invalid", Kind::Invalid},
                                                       {"fail-not-sent", Kind::NotSent},
                                                       {"fail-transport", Kind::Transport}};
    if (auto it = failures.find(operation); it != failures.end()) {
      throw ConnectorError(it->second, "sync1 " + std::string(operation.substr(5)));
    }
    if (operation == "fail-http") {
      throw ConnectorError::http(502, "upstream said no", "sync1 answered 502");
    }
    if (operation == "fail-wrapped") {
      try {
        throw ConnectorError(Kind::Transport, "connection reset");
      } catch (...) {
        throw RecipeError(RecipeErrorKind::Tool, "loan lookup failed", std::current_exception());
      }
    }
    if (operation == "fail-plain") throw std::runtime_error("disk full");
    json::Value::Object result;
    result.insert_or_assign("params", params);
    result.insert_or_assign("ran", json::Value(operation));
    return json::Value(std::move(result));
  }

  // Shared so that a copy of the tool's connector list sees the same record.
  std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<ConnectorContext> last_context = std::make_shared<ConnectorContext>();

 private:
  std::string id_;
};

}  // namespace norva::recipe::testing
