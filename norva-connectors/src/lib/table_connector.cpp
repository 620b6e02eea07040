/*
 * Answers the questions of the connector interface from two tables: the shape, which holds the
 * operations and their rules, and the catalogue entry found by the shape's id. A call passes the
 * connector's rule, then the search for the operation, then that operation's rule, and reaches
 * `run` only after all three. Both tables are held by reference, and no method here changes them.
 */
#include "norva-connectors/src/lib/table_connector.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "norva-connectors/src/spec/error.hpp"
#include "norva-json/src/value.hpp"

namespace norva::connectors {

namespace {

// Throws logic_error for an absent id, so a connector without a catalogue entry fails while it is
// constructed. The result refers into the catalogue, which must stay in place as long as the
// connector.
const credentials_service::ConnectorDescription& catalogue_entry(std::string_view id) {
  for (const credentials_service::ConnectorDescription& entry :
       credentials_service::connector_catalogue()) {
    if (entry.id == id) return entry;
  }
  throw std::logic_error(fmt::format("the connector {} is not in the catalogue", id));
}

// Whether `rule` refuses a call of `context`.
bool refuses(HostRule rule, const ConnectorContext& context) noexcept {
  switch (rule) {
    case HostRule::None: return false;
    case HostRule::HostOnly: return !context.by_host();
    // Looks at the run id alone, so a call from a notebook outside a run passes this rule.
    case HostRule::NotFromRun: return !context.run_id.empty();
  }
  return false;
}

[[noreturn]] void refuse(std::string_view id, std::string_view message) {
  throw ConnectorError::refused(GrantError::host_only(
      message.empty()
          ? fmt::format("connect: `{}` is called by its host only, not from a recipe or a chat", id)
          : std::string(message)));
}

}  // namespace

TableConnector::TableConnector(const ConnectorShape& shape)
    : shape_(shape), description_(catalogue_entry(shape.id)) {}

std::string_view TableConnector::display_name() const noexcept { return description_.display_name; }

std::string_view TableConnector::description() const noexcept { return description_.description; }

ConnectorCategory TableConnector::category() const noexcept { return description_.category; }

std::vector<SettingSpec> TableConnector::settings() const {
  std::vector<SettingSpec> specs;
  specs.reserve(description_.settings.size());
  for (const ConnectorSetting& row : description_.settings) specs.push_back(setting_spec(row));
  return specs;
}

Effect TableConnector::effect(std::string_view operation) const noexcept {
  for (const OperationRow& row : shape_.operations) {
    if (row.name == operation) return row.effect;
  }
  return Effect::Unknown;
}

std::vector<std::string_view> TableConnector::operations() const {
  std::vector<std::string_view> names;
  for (const OperationRow& row : shape_.operations) {
    if (row.listed) names.push_back(row.name);
  }
  return names;
}

json::Value TableConnector::call(ConnectorHost& host, const ConnectorContext& context,
                                 std::string_view operation, json::Value args,
                                 std::stop_token stop) const {
  if (refuses(shape_.rule, context)) refuse(shape_.id, shape_.refusal);
  // Counts by index because `run` gets the row's position along with the row. The first row with
  // the name decides, so a second row of the same name would never run.
  for (size_t i = 0; i < shape_.operations.size(); ++i) {
    const OperationRow& row = shape_.operations[i];
    if (row.name != operation) continue;
    if (refuses(row.rule, context)) refuse(shape_.id, row.refusal);
    return run(host, context, row, i, std::move(args), std::move(stop));
  }
  // The template is a run-time value, so fmt checks it only here; a placeholder other than the two
  // named would throw a format error instead of the MessageError.
  throw MessageError(fmt::format(fmt::runtime(shape_.unsupported), fmt::arg("id", shape_.id),
                                 fmt::arg("operation", operation)));
}

void connector_not_built(std::string_view id) {
  throw MessageError(fmt::format("the {} connector is not built into this addon yet", id));
}

}  // namespace norva::connectors
