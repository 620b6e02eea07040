// The records of the connector interface: the category of a connector's system, the effect of an
// operation, and a setting as a connector describes it to the Connected Systems screen.
//
// The category and the static setting rows are the catalogue's own types (the one table of the
// connectors' identities and settings, norva-credentials-service/src/field_table.hpp); a
// connector builds its SettingSpec list from its rows.
//
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-credentials-service/src/field_table.hpp"

namespace norva::connectors {

// What kind of system a connector reaches: written "los", "closing", "identity", "email",
// "hosting", "core" (category_name).
using ConnectorCategory = credentials_service::ConnectorCategory;
using credentials_service::category_name;

// The static row a connector's settings are built from (key, label, secret, placeholder,
// choices, tied_to, the environment fallback and whether a value is needed).
using ConnectorSetting = credentials_service::ConnectorSetting;

// What an operation does to the outside world. A byte above Unknown counts as Unknown.
enum class Effect : uint8_t {
  Read = 0,     // reads only; always allowed
  Write = 1,    // changes something and needs no grant; refused in a read-only run
  Mutate = 2,   // changes the outside system; needs the provider's grant
  Send = 3,     // sends a message out; needs the provider's grant
  Unknown = 4,  // the connector has no operation of that name
};
Effect effect_from_byte(uint8_t value) noexcept;

struct SettingChoice {
  std::string label;
  std::string value;
  bool test = false;  // a test environment, not production
  bool operator==(const SettingChoice&) const = default;
};

// One setting as the Connected Systems screen shows it (owned copies of the row).
struct SettingSpec {
  std::string key;
  std::string label;
  std::vector<SettingChoice> choices;
  std::optional<std::string> placeholder;
  // Another setting this one depends on: it has to be filled in first, and changing it empties
  // this one.
  std::optional<std::string> tied_to;
  bool secret = false;
  bool operator==(const SettingSpec&) const = default;
};

// The spec of one row, leaving out its environment variable and `required`.
SettingSpec setting_spec(const ConnectorSetting& row);

}  // namespace norva::connectors
