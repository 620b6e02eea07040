// Connected Systems: the settings and credentials of the outside systems, kept for one kit
// (its keychain service and its application-data folder) by the placement rule of the vault
// operations.
//
// The listing (`connectedSystems.list`) reports every connector setting with whether it is
// configured; a stored value is shown only for a setting that is not secret. Setting a value
// checks the setting it needs first and clears the settings that depend on it when it changes;
// clearing a value clears its dependents first. Both run under one process-wide lock, so a
// value and the values tied to it change together.
//
// Reads for the host interface (get_connected_value) answer only Connected Systems fields: a
// name outside the field table (a provisioned HQ secret, a model provider's key, any other
// runtime-state value) is refused, so scripts and the model cannot read them through it. The
// host's own reader answers the few names of outside_table_values (field_table.hpp) besides.
//
// Ownership: borrows the vault operations and the kit for its own lifetime; keeps no state.
// Threads: any thread; every call blocks (keychain, SQLite): run them on the blocking pool.
// Errors: sdk::SdkError (those of the vault operations; ConnectedSystems with the texts below;
// KeychainUnavailable "no keychain service configured"; RuntimeStateDisabled); a failure of
// the kit's runtime-state store is its own RuntimeStateError, which the connectedSystems family
// makes RuntimeState.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "norva-credentials-service/src/records.hpp"
#include "norva-credentials-service/src/vault_operations.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::credentials_service {

// ConnectedSystems "{} is not a Connected Systems field on this host" unless the key is a
// setting of a connector.
void check_connector_setting_key(std::string_view key);
// ConnectedSystems "{} is not a Connected Systems account" unless the key is in the field table.
void check_connected_account(std::string_view key);
// True when `old` is absent or differs from `value` once both are trimmed of white space.
bool values_differ(const std::optional<std::string>& old, std::string_view value);

class ConnectedSystems {
 public:
  ConnectedSystems(VaultOperations& operations, const sdk::NorvaKit& kit) noexcept
      : operations_(operations), kit_(kit) {}

  // The kit's context (its keychain service and application-data folder); none without a
  // keychain service.
  std::optional<VaultContext> context() const;
  // The same after ensure_token_vault.
  std::optional<VaultContext> checked_context();

  // A field's value (none without a keychain service); any other key is refused with
  // "{} is not a Connected Systems account".
  std::optional<std::string> get_connected_value(std::string_view key);
  // A field by the placement rule (KeychainUnavailable without a keychain service); any other
  // key as a runtime-state value of the kit.
  void set_connected_value(std::string_view key, std::string_view value);
  void clear_connected_value(std::string_view key);
  // The cloud inbox's read of its settings: like get_connected_value, without making a vault.
  std::optional<std::string> read_inbox_connected_value(std::string_view key);

  ConnectorsAvailability list_connected_systems();
  // connectedSystems.set after its key check: the prerequisite, the dependents, the write.
  void set_connected_field(std::string_view key, std::string_view value);
  // connectedSystems.clear after its key check: the dependents, then the key.
  void clear_connected_field(std::string_view key);
  // Wipes the vault (the sealing key with it); true when one was there.
  bool reset_connected_systems();

  // The kit's key that seals values (VaultOperations::sealed_values_key); KeychainUnavailable
  // without a keychain service.
  std::optional<crypto::SecretBytes> sealed_values_key(bool create);

 private:
  VaultContext required_context();

  VaultOperations& operations_;
  const sdk::NorvaKit& kit_;
};

}  // namespace norva::credentials_service
