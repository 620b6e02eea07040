/*
 * Validates a recipe's connector request, warns about a missing capability grant, and passes the
 * request to the connector gate under the run's identity and grants. Input is checked in full
 * before the grant check, so a malformed request throws without a warning line or a connector
 * call. One writer, lines_, serves both the grant check and the gate. What the call throws either
 * leaves the tool or, when the recipe asked for it, becomes a value through connect_failure_value.
 */
#include "norva-recipe/src/tools/connect.hpp"

#include <fmt/format.h>

#include "norva-chat/src/context/chat_host.hpp"
#include "norva-connectors/src/connector_host.hpp"
#include "norva-connectors/src/lib/gate.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-recipe/src/errors.hpp"
#include "norva-recipe/src/run_gate.hpp"

namespace norva::recipe {

namespace {

// A member of another type reads like an absent one, so a numeric `provider` is reported as
// missing; an empty text still passes.
std::optional<std::string> string_member(const json::Value& input, std::string_view key) {
  const json::Value* value = input.find(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string()->str();
}

}  // namespace

ConnectTool::ConnectTool() : ConnectTool(sdk::operator_line_writer()) {}

ConnectTool::ConnectTool(sdk::OperatorLineWriter lines) : lines_(std::move(lines)) {}

json::Value connect_failure_value(const std::exception& e) {
  json::Value::Object failure;
  failure.insert_or_assign("error", json::Value(chain_text(e)));
  // The whole cause chain is searched, so a wrapped connector error still yields its code; without
  // one the value holds `error` alone.
  if (const connectors::ConnectorError* connector = connectors::find_connector_error(e)) {
    failure.insert_or_assign("code", json::Value(connector->code()));
    if (connector->kind() == connectors::ConnectorErrorKind::Http) {
      failure.insert_or_assign("detail", json::Value(connector->detail()));
      failure.insert_or_assign("status", json::Value(static_cast<uint64_t>(connector->status())));
    }
  }
  return json::Value(std::move(failure));
}

json::Value ConnectTool::run(chat::ChatHost& host, const RecipeRunContext& run,
                             const json::Value& input, std::stop_token stop) const {
  const std::optional<std::string> provider = string_member(input, "provider");
  if (!provider) throw RecipeError(RecipeErrorKind::Tool, "connect: missing `provider`");
  const std::optional<std::string> operation = string_member(input, "operation");
  if (!operation) throw RecipeError(RecipeErrorKind::Tool, "connect: missing `operation`");
  const json::Value* given_params = input.find("params");
  json::Value params = given_params != nullptr ? *given_params : json::Value(nullptr);
  const json::Value* on_error = input.find("on_error");
  bool return_failures = false;
  // An explicit null counts as absent. Other values, false included, throw here before anything is
  // sent.
  if (on_error != nullptr && !on_error->is_null()) {
    if (!on_error->is_string() || *on_error->as_string() != "return") {
      throw RecipeError(RecipeErrorKind::Tool,
                        fmt::format("connect: `on_error` must be \"return\", got {}",
                                    json::to_string(*on_error)));
    }
    return_failures = true;
  }

  check_capability_grant(
      recipe_check::RecipeCapability{recipe_check::CapabilityKind::Connector, *provider},
      *run.grants, fmt::format("connect({}, {})", *provider, *operation), {}, lines_);

  connectors::ConnectorContext context;
  context.notebook_id = run.notebook_id;
  // The connector notebook takes precedence; the artifact notebook stands in only when that text
  // is empty.
  context.run_id =
      run.connector_notebook_id.empty() ? run.artifact_notebook_id : run.connector_notebook_id;
  // A run without a grant set leaves the context's own default in place.
  if (run.mutate_connectors) context.granted = run.mutate_connectors;
  context.read_only = run.read_only;
  try {
    return connectors::call_connector(host.service<connectors::ConnectorHost>(), context, *provider,
                                      *operation, std::move(params), std::move(stop), lines_);
  } catch (const inference::InferenceCancelled&) {
    throw;  // a stopped run is not a connector failure
  } catch (const std::exception& e) {
    // The bare throw keeps the original exception object and its causes for the caller.
    if (!return_failures) throw;
    return connect_failure_value(e);
  }
}

}  // namespace norva::recipe
