// Which fields each Connected Systems account has, and the connector catalogue behind them.
//
// The catalogue describes the twelve connectors (the outside loan, closing, core-banking, hosting,
// sign-in and mail systems the kit reaches) as the Connected Systems screen shows them: id, display
// name, description, category and settings (key, label, secret flag, placeholder, choices, the
// other setting it depends on (filled first, and clearing this one when it changes), the
// environment variable the connectors fall back to, and whether the connector needs a value). The
// connectors (norva-connectors) take their identities and settings from it.
//
// The field table says, for every name that Connected Systems keeps, where its value lives:
// `Sealed` (a vault secret) or `Plain` (a runtime-state value beside the vault). It holds every
// connector setting (sealed when the setting is secret) and ten fixed fields of systems that
// are not connectors (DCI, Salesforce, Microsoft Graph, the companions list), which win over a
// connector setting of the same key: 57 fields, ordered by key bytes. Names outside the table
// are no Connected Systems values (they live in the keychain credential store).
//
// Everything here is static data: any thread, no failures.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace norva::credentials_service {

enum class ConnectorCategory : uint8_t { Los, Closing, Identity, Email, Hosting, Core };
// "los", "closing", "identity", "email", "hosting", "core".
std::string_view category_name(ConnectorCategory category) noexcept;

struct SettingChoice {
  std::string_view label;
  std::string_view value;
  bool test = false;  // a test environment, not production
};

// One setting row of a connector. Rows are written with designated initializers.
struct ConnectorSetting {
  std::string_view key;
  std::string_view label;
  bool secret = false;
  std::optional<std::string_view> placeholder = std::nullopt;
  std::span<const SettingChoice> choices = {};
  // The setting that must be set first; changing it clears this one.
  std::optional<std::string_view> tied_to = std::nullopt;
  // The environment variable that the connectors' setting reader falls back to.
  std::optional<std::string_view> env = std::nullopt;
  // Whether the connector needs a value (clear where it has a default or uses the setting only
  // when given). Nothing reads it at run time.
  bool required = true;
};

struct ConnectorDescription {
  std::string_view id;
  std::string_view display_name;
  std::string_view description;
  ConnectorCategory category;
  std::span<const ConnectorSetting> settings;
};

// The service domain of the Sync1 environments: each environment's base address is
// "https://{environment}lp." followed by it, and its web application "https://{environment}."
// followed by it.
inline constexpr std::string_view kSync1ServiceDomain = "sync1systems.com";
// The base addresses of the Sync1 environments (the choices of `sync1_base_url`): Integrations,
// Demo and Preview (test environments), then Production.
std::span<const SettingChoice> sync1_environments() noexcept;

// The Norva inbox service's own address (the placeholder of `norva_inbox_url`, and the address
// used when none is stored), and the prefix of every key it mints.
inline constexpr std::string_view kNorvaInboxServiceUrl = "https://inbox.norva.app";
inline constexpr std::string_view kNorvaInboxKeyPrefix = "nik_";

// All twelve connectors in the registry's order (see connector.hpp in norva-connectors), from
// meridianlink to cuanswers.
std::span<const ConnectorDescription> connector_catalogue() noexcept;

enum class Protection : uint8_t { Sealed, Plain };

struct ConnectedSystemsField {
  std::string_view key;
  Protection protection;
  bool operator==(const ConnectedSystemsField&) const = default;
};

// The 57 fields, by key bytes.
std::span<const ConnectedSystemsField> connected_field_table();
// The field's protection, or none for a name that is no field.
std::optional<Protection> lookup_connected_field(std::string_view key);
// Whether the key is a setting of some connector (the ten fixed fields are not).
bool is_connector_setting(std::string_view key) noexcept;

// The names outside the field table that the host still answers, by key bytes: the payment
// tool's CalcWorks key, rate file and address, and the vehicle tool's MarketCheck key and
// address. Each is read as HQ provisioned it, else as the kit's runtime-state value; every other
// name outside the table stays refused, so no other provisioned secret or runtime-state value
// leaves through the host.
std::span<const std::string_view> outside_table_values() noexcept;
bool is_outside_table_value(std::string_view key) noexcept;

struct RequiredSetting {
  std::string_view key;
  std::string_view label;  // the required setting's label (its key when no setting has it)
  bool operator==(const RequiredSetting&) const = default;
};
// What the setting `key` needs set first; none when no setting has that key or it needs nothing.
std::optional<RequiredSetting> required_setting(std::string_view key) noexcept;
// The settings that need `key` set first, in catalogue order.
std::vector<std::string_view> dependent_settings(std::string_view key);

}  // namespace norva::credentials_service
