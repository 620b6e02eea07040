// The common shape of the built-in connectors: a connector described by a table of its
// operations (name, effect, whether callers may list it, its host-only rule) and its own rules,
// with its identity and settings taken from the connector catalogue (field_table.hpp) by id.
// TableConnector::call makes the checks every connector makes before its body and then runs
// `run`, which each connector implements.
//
// Host-only rules: HostOnly turns away any call whose context has a notebook or a run (its message,
// or "connect: `{id}` is called by its host only, not from a recipe or a chat" when it has
// none); NotFromRun refuses a call whose `run_id` is set (its message).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "norva-connectors/src/lib/connector.hpp"

namespace norva::connectors {

enum class HostRule : uint8_t { None, HostOnly, NotFromRun };

struct OperationRow {
  std::string_view name;
  Effect effect = Effect::Read;
  bool listed = true;  // offered to callers that list operations
  HostRule rule = HostRule::None;
  std::string_view refusal = {};  // the rule's message
};

struct ConnectorShape {
  std::string_view id;
  std::span<const OperationRow> operations;  // in the connector's own order
  HostRule rule = HostRule::None;            // the whole connector's rule
  std::string_view refusal = {};             // its message; empty for the default text
  // The text for an operation name the connector does not run: "{id}" and "{operation}" are
  // filled in.
  std::string_view unsupported;
};

inline constexpr std::string_view kUnsupportedColon = "{id}: unsupported operation `{operation}`";
inline constexpr std::string_view kUnsupportedHasNo = "{id} has no operation `{operation}`";
inline constexpr std::string_view kUnsupportedConnect =
    "connect: `{id}` has no operation `{operation}`";

class TableConnector : public Connector {
 public:
  // `shape` must outlive the connector (a constant); its id must be in the catalogue.
  explicit TableConnector(const ConnectorShape& shape);

  std::string_view id() const noexcept override { return shape_.id; }
  std::string_view display_name() const noexcept override;
  std::string_view description() const noexcept override;
  ConnectorCategory category() const noexcept override;
  std::vector<SettingSpec> settings() const override;
  Effect effect(std::string_view operation) const noexcept override;
  std::vector<std::string_view> operations() const override;
  json::Value call(ConnectorHost& host, const ConnectorContext& context, std::string_view operation,
                   json::Value args, std::stop_token stop) const final;

 protected:
  // The operation `row` of the shape, at `position` in the shape's operation table, after the
  // checks.
  virtual json::Value run(ConnectorHost& host, const ConnectorContext& context,
                          const OperationRow& row, size_t position, json::Value args,
                          std::stop_token stop) const = 0;

 private:
  const ConnectorShape& shape_;
  const credentials_service::ConnectorDescription& description_;
};

// The body of a connector that a later part of this addon builds: throws MessageError "the {id}
// connector is not built into this addon yet".
[[noreturn]] void connector_not_built(std::string_view id);

}  // namespace norva::connectors
