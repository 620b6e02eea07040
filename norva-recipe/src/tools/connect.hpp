// `connect`: lets a recipe call a single operation on the connector of an outside system.
//
// Input: `provider` and `operation` (texts, required), `params` (any JSON, passed through; null
// when absent) and `on_error` (null, or "return" to answer failures as a value). The call first
// warns (never refuses) when the run is not granted the capability "connectors.{provider}",
// then runs the operation through the connector gate (connectors::call_connector) with the
// run's context: its notebook and the notebook whose artifacts it uses, the connectors it is
// granted changes and its read-only flag. The gate announces every gated operation it lets run
// on the operator's lines, and the operation's result is the tool's answer, unchanged.
//
// A failure of the gate or of the connector fails the tool, or with `on_error` "return" answers
// an object with keys in byte order: `code` (when a ConnectorError is in the failure's chain:
// "not-configured", "invalid", "http", "not-sent", "transport", "unknown-provider",
// "unknown-operation", "read-only", "not-granted", "host-only"), `detail` (code "http"),
// `error` (the failure's text with its causes, each after ": ") and `status` (code "http", a
// number). A stopped run is no connector failure: it always fails. A missing `provider` or
// `operation` or another `on_error` always fails (RecipeError Tool).
#pragma once

#include "norva-recipe/src/tool.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::recipe {

class ConnectTool final : public RecipeTool {
 public:
  // Writing the "[connect] " and "[capabilities] " lines as the operator's warning lines.
  ConnectTool();
  // Writing them to `lines`.
  explicit ConnectTool(sdk::OperatorLineWriter lines);

  std::string_view name() const noexcept override { return "connect"; }
  json::Value run(chat::ChatHost& host, const RecipeRunContext& run, const json::Value& input,
                  std::stop_token stop) const override;

 private:
  sdk::OperatorLineWriter lines_;
};

// The failure object of the connect tool for the error `e` (see above).
json::Value connect_failure_value(const std::exception& e);

}  // namespace norva::recipe
