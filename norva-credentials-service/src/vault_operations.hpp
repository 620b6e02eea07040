// Vault operations: where each named secret is read, written and removed, and the life of the
// vault (create with the move of keychain values, status, delete), the product API key, and
// the key that seals chat values.
//
// Placement of a name (the Connected Systems field table, field_table.hpp):
//   - not a field: the keychain credential store of the service;
//   - a field, no wrapper on this platform: reads answer none, removals do nothing, writes fail
//     (Vault Unsupported);
//   - a field, no vault in the workspace: reads and removals use the keychain (values kept there
//     before the vault existed), writes fail with VaultRequired; a field is never written to the
//     keychain;
//   - a sealed field with a vault: the vault's row (sealed under its data key);
//   - a plain field with a vault: the `runtime_state` value of that key in the same file
//     (a removal keeps the row with a null value).
// The vault lives in "state.norvadb" of the directory a call names (the workspace's
// application-data folder), as its own two tables beside the runtime state.
//
// Ownership: VaultOperations borrows the places (credential store, registry of open vaults,
// wrapper, Env), which outlive it; it keeps no state. process_credential_places() are the
// process's own, which live for the whole process.
//
// Threads: any thread; every call blocks (keychain, SQLite): run them on the blocking pool.
// The sealing key is created under one process-wide lock; between processes the vault's
// insert-if-absent lets one key win.
//
// Errors: sdk::SdkError — Keychain or Json (the credential store), Vault (around a VaultError,
// with its user-facing kind), VaultRequired, RuntimeState, ConnectedSystems, Sealed (the texts
// of the sealing key). Secret values never appear in an error, a reply listing or a log.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "norva-credentials-service/src/records.hpp"
#include "norva-crypto/src/secret.hpp"

namespace norva::platform {
class Env;
}
namespace norva::sdk {
class SdkError;
}
namespace norva::credentials {
class DekWrapper;
class KeychainCredentialStore;
class SharedVault;
class VaultStore;
}  // namespace norva::credentials

namespace norva::credentials_service {

class KitVaultFile;

// The fixed names: the product API key in the keychain, the sealing key in the vault.
inline constexpr std::string_view kApiKeyName = "norva-api-key";
inline constexpr std::string_view kSealedValuesKeyName = "sealed_values_key";
// The vault's file in the directory a call names.
inline constexpr std::string_view kVaultFileName = "state.norvadb";
// The wrapper name for which the vault is made on first use of a Connected Systems value.
inline constexpr std::string_view kNorvaTokenWrapperName = "norva-token";

// What the vault operations reach.
struct CredentialPlaces {
  credentials::KeychainCredentialStore& store;
  credentials::VaultStore& vaults;
  const credentials::DekWrapper* wrapper;  // null on a platform without one
  platform::Env& env;
};

// The process's credential store, vault registry and login-keychain wrapper.
CredentialPlaces process_credential_places();

// One call's context: the keychain service (also the vault's container base) and the vault's
// file, and the kit's kept connections on that file when the call has a kit (else each read
// opens the file for itself; the answers are the same).
struct VaultContext {
  std::string service;
  std::filesystem::path vault_path;
  KitVaultFile* kept = nullptr;
};
VaultContext vault_context(std::string_view service, const std::filesystem::path& directory);

// The ConnectedSystems kit error of a vault whose key a "norva-token" wrapper no longer unwraps:
// another token sealed it.
sdk::SdkError foreign_token_error();
bool is_token_wrapper(const credentials::DekWrapper* wrapper) noexcept;

// The label a wrapper name is shown with ("login keychain" for "login-keychain", ...).
std::string wrapper_label(std::string_view wrapper_name);

class VaultOperations {
 public:
  explicit VaultOperations(CredentialPlaces places) noexcept : places_(places) {}

  const CredentialPlaces& places() const noexcept { return places_; }
  bool has_wrapper() const noexcept;

  // ---- secrets by the placement rule ----
  std::optional<std::string> read_secret(const VaultContext& context, std::string_view name);
  void write_secret(const VaultContext& context, std::string_view name, std::string_view value);
  void clear_secret(const VaultContext& context, std::string_view name);

  // ---- the keychain credential store alone (no directory named; the product API key) ----
  std::optional<std::string> read_keychain(std::string_view service, std::string_view name);
  void write_keychain(std::string_view service, std::string_view name, std::string_view value);
  void clear_keychain(std::string_view service, std::string_view name);
  // Never fails: false when the keychain refuses or is missing.
  bool keychain_probe(std::string_view service);

  // ---- the vault ----
  bool vault_exists(const VaultContext& context) const;
  // Never fails.
  VaultStatusReply read_vault_status(const VaultContext& context);
  // Creates the vault (an existing one is used as it is) and moves every field that still has a
  // keychain value into it: written, read back equal, then removed from the keychain. A field
  // that fails stays in the keychain and is listed with the reason; only the creation can fail
  // the call.
  SecretMigration convert_keychain_to_vault(const VaultContext& context);
  // Wipes the vault's rows; true when a vault was there. Keychain values and plain values stay.
  bool destroy_vault(const VaultContext& context);
  // Whether Connected Systems values can be kept here: a wrapper and a vault, or a wrapper and a
  // usable keychain. Never fails.
  bool connected_store_usable(const VaultContext& context);
  // For a wrapper named "norva-token": makes the vault (Convert) on first use; a vault whose key
  // is gone fails with the ConnectedSystems "sealed under another Norva token" error. Nothing
  // for any other wrapper.
  void ensure_token_vault(const VaultContext& context);

  // ---- the key that seals chat values ----
  // The 32-byte key of the vault's "sealed_values_key"; with `create`, made on first use. None
  // only without `create`, when there is no vault or no key yet.
  std::optional<crypto::SecretBytes> sealed_values_key(const VaultContext& context, bool create);

 private:
  // The open vault of the context's file, none when it holds no vault; its failures as kit
  // errors.
  std::shared_ptr<credentials::SharedVault> existing_vault(const VaultContext& context);
  // The same; a key that no longer unwraps under a "norva-token" wrapper is foreign_token_error.
  std::shared_ptr<credentials::SharedVault> vault_of_this_token(const VaultContext& context);

  CredentialPlaces places_;
};

}  // namespace norva::credentials_service
