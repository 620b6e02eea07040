// The connect tool: runs one operation of an outside system's connector for a recipe.
//
// Input: `provider` and `operation` (texts, required), `params` (any JSON, passed through; null
// when absent) and `on_error` (null, or "return" to answer failures as a value). The call first
// warns (never refuses) when the run is not granted the capability "connectors.{provider}",
// then finds the connector, applies the gate (a read-only run refuses every operation that
// changes or sends; gated mutate and send operations need the provider's grant, and each one
// that runs is announced on the operator's lines) and answers the operation's result unchanged.
//
// A failure of the gate or of the connector fails the tool, or with `on_error` "return" answers
// an object with keys in byte order: `code` (when a ConnectorError is in the failure's chain),
// `detail` (code "http"), `error` (the failure's text with its causes, each after ": ") and
// `status` (code "http", a number). A missing `provider` or `operation` or another `on_error`
// always fails (RecipeError Tool).
#pragma once

#include "norva-recipe/src/tool.hpp"
#include "norva-recipe/src/tools/connector.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::recipe {

class ConnectTool final : public RecipeTool {
 public:
  // Over all_connectors(), this process's environment and standard error.
  ConnectTool();
  // Over `connectors`; `env` (which must outlive the tool) is read for the development switch;
  // `lines` receives the "[connect] " and "[capabilities] " lines.
  ConnectTool(Connectors connectors, const platform::Environment& env,
              sdk::OperatorLineWriter lines);

  std::string_view name() const noexcept override { return "connect"; }
  json::Value run(chat::ChatHost& host, const RecipeRunContext& run, const json::Value& input,
                  std::stop_token stop) const override;

 private:
  json::Value run_operation(chat::ChatHost& host, const RecipeRunContext& run,
                            std::string_view provider, std::string_view operation,
                            const json::Value& params, std::stop_token stop) const;

  Connectors connectors_;
  const platform::Environment* env_;
  sdk::OperatorLineWriter lines_;
};

// The failure object of the connect tool for the error `e` (see above).
json::Value connect_failure_value(const std::exception& e);

}  // namespace norva::recipe
