/*
 * Reads, writes, clears and lists connector fields for one kit. Keys found by
 * lookup_connected_field go to the vault operations, while other keys that are set or cleared go
 * to the kit's runtime state. Vault calls start from a VaultContext made of the kit's keychain
 * service and its kept vault file; checked_context also ensures the token vault, and
 * required_context turns a lacking service into an error. The two field edits hold a process-wide
 * mutex, since they read old values and then change several keys.
 */
#include "norva-credentials-service/src/connected_systems.hpp"

#include <fmt/format.h>

#include <mutex>

#include "norva-credentials-service/src/field_table.hpp"
#include "norva-credentials-service/src/kit_vault_file.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/text.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::credentials_service {

namespace {

using sdk::SdkError;
using sdk::SdkErrorKind;

SdkError connected_systems_error(std::string text) {
  return SdkError::with_text(SdkErrorKind::ConnectedSystems, std::move(text));
}

SdkError no_keychain_service() {
  return SdkError::with_text(SdkErrorKind::KeychainUnavailable, "no keychain service configured");
}

// Serialises connectedSystems.set and connectedSystems.clear in the process.
std::mutex& connected_edits_mutex() {
  // NoDestructor keeps the mutex alive through process exit, so a thread still editing then does
  // not lock a destroyed object.
  static NoDestructor<std::mutex> mutex;
  return *mutex;
}

}  // namespace

void check_connector_setting_key(std::string_view key) {
  if (!is_connector_setting(key)) {
    throw connected_systems_error(
        fmt::format("{} is not a Connected Systems field on this host", key));
  }
}

void check_connected_account(std::string_view key) {
  if (!lookup_connected_field(key)) {
    throw connected_systems_error(fmt::format("{} is not a Connected Systems account", key));
  }
}

// A value that was never stored differs from anything, even from empty text. Otherwise outer white
// space is ignored: " abc " and "abc" count as equal, so saving one over the other keeps the
// dependent fields.
bool values_differ(const std::optional<std::string>& old, std::string_view value) {
  if (!old) return true;
  return json::trim_unicode(*old) != json::trim_unicode(value);
}

// The returned context points at the kit's own KitVaultFile, so it must not outlive the kit.
std::optional<VaultContext> ConnectedSystems::context() const {
  const auto& service = kit_.config().keychain_service;
  if (!service) return std::nullopt;
  // The kept file's path is the one vault_context makes of the kit's folder.
  KitVaultFile& kept = kit_.slot<KitVaultFile>();
  return VaultContext{std::string(*service), kept.path(), &kept};
}

std::optional<VaultContext> ConnectedSystems::checked_context() {
  std::optional<VaultContext> found = context();
  if (found) operations_.ensure_token_vault(*found);
  return found;
}

VaultContext ConnectedSystems::required_context() {
  std::optional<VaultContext> found = checked_context();
  if (!found) throw no_keychain_service();
  return std::move(*found);
}

std::optional<std::string> ConnectedSystems::get_connected_value(std::string_view key) {
  // Provisioned secrets and other runtime-state values never leave through here.
  check_connected_account(key);
  // The key is checked first, so a wrong key is an error even where no keychain service is set and
  // a valid key would give nothing.
  std::optional<VaultContext> found = checked_context();
  if (!found) return std::nullopt;
  return operations_.read_secret(*found, key);
}

void ConnectedSystems::set_connected_value(std::string_view key, std::string_view value) {
  if (lookup_connected_field(key)) {
    operations_.write_secret(required_context(), key, value);
    return;
  }
  const std::string now = platform::format_utc_millis(operations_.places().env.now());
  kit_.runtime_state().upsert_runtime_state_value(key, value, now);
}

void ConnectedSystems::clear_connected_value(std::string_view key) {
  if (lookup_connected_field(key)) {
    operations_.clear_secret(required_context(), key);
    return;
  }
  const std::string now = platform::format_utc_millis(operations_.places().env.now());
  // Clearing writes the key with no value and a new time; it does not ask for the row to be
  // deleted.
  kit_.runtime_state().upsert_runtime_state_value(key, std::nullopt, now);
}

std::optional<std::string> ConnectedSystems::read_inbox_connected_value(std::string_view key) {
  // An unknown key is passed on only so that get_connected_value raises its usual error.
  if (!lookup_connected_field(key)) return get_connected_value(key);
  // Uses context and not checked_context, so an inbox read does not ensure a token vault. With a
  // token wrapper and no vault yet, the answer is simply no value.
  std::optional<VaultContext> found = context();
  if (!found) return std::nullopt;
  const bool token = is_token_wrapper(operations_.places().wrapper);
  if (token && !operations_.vault_exists(*found)) return std::nullopt;
  try {
    return operations_.read_secret(*found, key);
  } catch (const SdkError& e) {
    const auto* vault = std::get_if<sdk::VaultInfo>(&e.payload());
    // A lost key under a token wrapper is reported as a foreign token. Every other error goes on
    // unchanged.
    if (vault && vault->failure == sdk::VaultFailure::KeyLost && token) throw foreign_token_error();
    throw;
  }
}

ConnectorsAvailability ConnectedSystems::list_connected_systems() {
  const VaultContext found = required_context();
  ConnectorsAvailability reply;
  reply.available = operations_.connected_store_usable(found);
  for (const ConnectorDescription& connector : connector_catalogue()) {
    ConnectorListing listing;
    listing.provider = connector.id;
    listing.display_name = connector.display_name;
    listing.description = connector.description;
    listing.purpose = category_name(connector.category);
    for (const ConnectorSetting& setting : connector.settings) {
      std::optional<std::string> value = operations_.read_secret(found, setting.key);
      // A stored value of white space only is listed as not configured.
      if (value && json::is_blank(*value)) value.reset();
      ConnectorFieldListing field;
      field.key = setting.key;
      field.label = setting.label;
      field.secret = setting.secret;
      if (setting.placeholder) field.placeholder = std::string(*setting.placeholder);
      field.configured = value.has_value();
      // A secret's value never leaves: the listing says only that it is configured.
      if (value && !setting.secret) field.value = std::move(value);
      for (const SettingChoice& choice : setting.choices) {
        // The test flag is either true or absent, never false.
        field.choices.push_back({std::string(choice.value), std::string(choice.label),
                                 choice.test ? std::optional<bool>(true) : std::nullopt});
      }
      listing.fields.push_back(std::move(field));
    }
    reply.connectors.push_back(std::move(listing));
  }
  return reply;
}

void ConnectedSystems::set_connected_field(std::string_view key, std::string_view value) {
  std::lock_guard edits(connected_edits_mutex());
  // This check comes before any change, so a refusal leaves the stored fields as they were.
  if (std::optional<RequiredSetting> required = required_setting(key)) {
    const std::optional<std::string> current = get_connected_value(required->key);
    if (!current || json::is_blank(*current)) {
      throw connected_systems_error(fmt::format("Set the {} first.", required->label));
    }
  }
  const std::vector<std::string_view> dependents = dependent_settings(key);
  // Dependents belong to the old value, so they go only when it really changes. They are cleared
  // before the new value is written, so a failure in between cannot leave the new value beside old
  // dependents.
  if (!dependents.empty() && values_differ(get_connected_value(key), value)) {
    for (std::string_view dependent : dependents) clear_connected_value(dependent);
  }
  set_connected_value(key, value);
}

void ConnectedSystems::clear_connected_field(std::string_view key) {
  std::lock_guard edits(connected_edits_mutex());
  // Dependents go first: if a clear fails midway, the field they rely on is still there. The mutex
  // is not recursive, so clear_connected_value must not take it.
  for (std::string_view dependent : dependent_settings(key)) clear_connected_value(dependent);
  clear_connected_value(key);
}

std::optional<crypto::SecretBytes> ConnectedSystems::sealed_values_key(bool create) {
  std::optional<VaultContext> found = context();
  if (!found) throw no_keychain_service();
  return operations_.sealed_values_key(*found, create);
}

bool ConnectedSystems::reset_connected_systems() {
  // Plain context is enough here: ensuring a token vault just before destroying the vault would be
  // wasted work.
  std::optional<VaultContext> found = context();
  if (!found) throw no_keychain_service();
  return operations_.destroy_vault(*found);
}

}  // namespace norva::credentials_service
