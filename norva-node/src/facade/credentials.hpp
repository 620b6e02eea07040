// The work of the keychain-secret, vault and API-key methods of NorvaNodeBridge. None of them
// needs a kit: each call names the keychain service, and the vault methods the application-data
// directory whose "state.norvadb" holds the vault. They use the process's credential store and
// vault registry, block on the keychain and SQLite (the methods run them on the blocking pool),
// and fail with kit errors (the keychain methods' mapper writes their standard-error line).
#pragma once

#include <optional>
#include <string>

namespace norva::node::credentials_methods {

// With a directory, by the placement rule of the vault; without, the keychain credential store.
std::optional<std::string> get_secret(const std::string& service, const std::string& name,
                                      const std::optional<std::string>& data_dir);
void set_secret(const std::string& service, const std::string& name, const std::string& value,
                const std::optional<std::string>& data_dir);
void clear_secret(const std::string& service, const std::string& name,
                  const std::optional<std::string>& data_dir);
// The JSON text of the migration report.
std::string create_vault(const std::string& service, const std::string& data_dir);
void delete_vault(const std::string& service, const std::string& data_dir);
// The JSON text of the vault status; never fails.
std::string vault_status(const std::string& service, const std::string& data_dir);
bool connected_store_available(const std::string& service, const std::string& data_dir);

// The product API key, the secret "norva-api-key" of the service, kept exactly as given.
std::optional<std::string> get_api_key(const std::string& service);
void set_api_key(const std::string& service, const std::string& key);
void clear_api_key(const std::string& service);
bool api_keychain_available(const std::string& service);

}  // namespace norva::node::credentials_methods
