#include "norva-node/src/facade/credentials.hpp"

#include "norva-credentials-service/src/records.hpp"
#include "norva-credentials-service/src/vault_operations.hpp"
#include "norva-json/src/record.hpp"

namespace norva::node::credentials_methods {

namespace {

using credentials_service::vault_context;
using credentials_service::VaultOperations;

VaultOperations operations() {
  return VaultOperations(credentials_service::process_credential_places());
}

}  // namespace

std::optional<std::string> get_secret(const std::string& service, const std::string& name,
                                      const std::optional<std::string>& data_dir) {
  if (!data_dir) return operations().read_keychain(service, name);
  return operations().read_secret(vault_context(service, *data_dir), name);
}

void set_secret(const std::string& service, const std::string& name, const std::string& value,
                const std::optional<std::string>& data_dir) {
  if (!data_dir) return operations().write_keychain(service, name, value);
  operations().write_secret(vault_context(service, *data_dir), name, value);
}

void clear_secret(const std::string& service, const std::string& name,
                  const std::optional<std::string>& data_dir) {
  if (!data_dir) return operations().clear_keychain(service, name);
  operations().clear_secret(vault_context(service, *data_dir), name);
}

std::string create_vault(const std::string& service, const std::string& data_dir) {
  return json::to_json(operations().convert_keychain_to_vault(vault_context(service, data_dir)));
}

void delete_vault(const std::string& service, const std::string& data_dir) {
  (void)operations().destroy_vault(vault_context(service, data_dir));
}

std::string vault_status(const std::string& service, const std::string& data_dir) {
  return to_json(operations().read_vault_status(vault_context(service, data_dir)));
}

bool connected_store_available(const std::string& service, const std::string& data_dir) {
  return operations().connected_store_usable(vault_context(service, data_dir));
}

std::optional<std::string> get_api_key(const std::string& service) {
  return operations().read_keychain(service, credentials_service::kApiKeyName);
}

void set_api_key(const std::string& service, const std::string& key) {
  operations().write_keychain(service, credentials_service::kApiKeyName, key);
}

void clear_api_key(const std::string& service) {
  operations().clear_keychain(service, credentials_service::kApiKeyName);
}

bool api_keychain_available(const std::string& service) {
  return operations().keychain_probe(service);
}

}  // namespace norva::node::credentials_methods
