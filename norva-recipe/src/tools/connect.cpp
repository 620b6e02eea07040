#include "norva-recipe/src/tools/connect.hpp"

#include <fmt/format.h>

#include "norva-inference/src/error.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-recipe/src/errors.hpp"
#include "norva-recipe/src/run_gate.hpp"

namespace norva::recipe {

namespace {

std::optional<std::string> string_member(const json::Value& input, std::string_view key) {
  const json::Value* value = input.find(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string()->str();
}

}  // namespace

ConnectTool::ConnectTool()
    : ConnectTool(all_connectors(), platform::process_environment(), sdk::standard_error_writer()) {
}

ConnectTool::ConnectTool(Connectors connectors, const platform::Environment& env,
                         sdk::OperatorLineWriter lines)
    : connectors_(std::move(connectors)), env_(&env), lines_(std::move(lines)) {}

json::Value connect_failure_value(const std::exception& e) {
  json::Value::Object failure;
  failure.insert_or_assign("error", json::Value(chain_text(e)));
  if (const ConnectorError* connector = find_connector_error(e)) {
    failure.insert_or_assign("code", json::Value(connector_error_code(connector->kind())));
    if (connector->kind() == ConnectorErrorKind::Http) {
      failure.insert_or_assign("detail", json::Value(connector->detail()));
      failure.insert_or_assign("status",
                               json::Value(static_cast<uint64_t>(connector->status().value_or(0))));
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
  const json::Value params = given_params != nullptr ? *given_params : json::Value(nullptr);
  const json::Value* on_error = input.find("on_error");
  bool return_failures = false;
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

  try {
    return run_operation(host, run, *provider, *operation, params, stop);
  } catch (const inference::InferenceCancelled&) {
    throw;  // a stopped run is not a connector failure
  } catch (const std::exception& e) {
    if (!return_failures) throw;
    return connect_failure_value(e);
  }
}

json::Value ConnectTool::run_operation(chat::ChatHost& host, const RecipeRunContext& run,
                                       std::string_view provider, std::string_view operation,
                                       const json::Value& params, std::stop_token stop) const {
  ConnectorContext context;
  context.notebook_id = run.notebook_id;
  context.artifact_notebook_id = run.artifact_notebook_id;
  context.granted = run.mutate_connectors;
  context.read_only = run.read_only;

  const Connector* connector = nullptr;
  for (const auto& candidate : connectors_) {
    if (candidate->id() == provider) {
      connector = candidate.get();
      break;
    }
  }
  if (connector == nullptr)
    throw box_connector_error(ConnectorErrorKind::UnknownProvider, provider);

  switch (connector->effect(operation)) {
    case ConnectorEffect::Read: break;
    case ConnectorEffect::Change:
      if (context.read_only) {
        throw box_connector_error(ConnectorErrorKind::ReadOnly, provider, operation);
      }
      break;
    case ConnectorEffect::GatedMutate:
      if (context.read_only) {
        throw box_connector_error(ConnectorErrorKind::ReadOnly, provider, operation);
      }
      if (!connector_op_allowed(context, provider, ConnectorEffect::GatedMutate, *env_)) {
        throw box_connector_error(ConnectorErrorKind::MutateNotGranted, provider, operation);
      }
      lines_(fmt::format("[connect] running gated MUTATE op {}/{}\n", provider, operation));
      break;
    case ConnectorEffect::GatedSend:
      if (context.read_only) {
        throw box_connector_error(ConnectorErrorKind::ReadOnly, provider, operation);
      }
      if (!connector_op_allowed(context, provider, ConnectorEffect::GatedSend, *env_)) {
        throw box_connector_error(ConnectorErrorKind::SendNotGranted, provider);
      }
      lines_(fmt::format("[connect] running gated SEND op {}/{}\n", provider, operation));
      break;
    default: throw box_connector_error(ConnectorErrorKind::UnknownOperation, provider, operation);
  }
  return connector->call(host, context, operation, params, std::move(stop));
}

}  // namespace norva::recipe
