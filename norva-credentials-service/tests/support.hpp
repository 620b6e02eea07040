// Test support of the credentials service: a workspace folder with a keychain in memory, the
// credential store and vault registry over it, the login-keychain wrapper, a manual clock, and
// the kit error that a call throws.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "norva-credentials-service/src/vault_operations.hpp"
#include "norva-credentials/src/credential_store.hpp"
#include "norva-credentials/src/vault/login_keychain.hpp"
#include "norva-credentials/src/vault/vault.hpp"
#include "norva-notebook-index/src/db.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/keychain.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/tests/kit_env.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::credentials_service::testing {

inline const auto kStart =
    std::chrono::system_clock::time_point(std::chrono::seconds(1'760'000'000));

// The SdkError that `call` throws (a test failure when it throws none).
template <class Call>
sdk::SdkError kit_error_of(Call&& call) {
  try {
    call();
  } catch (const sdk::SdkError& e) {
    return e;
  }
  ADD_FAILURE() << "no kit error";
  return sdk::SdkError::plain(sdk::SdkErrorKind::VaultRequired);
}

// Runs one SQL batch on a file, outside every store.
inline void sql(const std::filesystem::path& file, std::string_view statements) {
  sqlite::Connection::open(file.string()).execute_batch(statements);
}

// A workspace (application-data folder) with its credential places over `keychain`.
class Workspace {
 public:
  // The login-keychain wrapper over `keychain` (none without `with_wrapper`), or `other`.
  explicit Workspace(platform::Keychain& keychain, bool with_wrapper = true,
                     const credentials::DekWrapper* other = nullptr)
      : store_(keychain, dir_.path() / "credentials.lock", env_, [](std::string_view) {}),
        vaults_(env_, dir_.path()),
        wrapper_(keychain, env_),
        operations_(CredentialPlaces{store_, vaults_,
                                     other != nullptr ? other
                                     : with_wrapper   ? &wrapper_
                                                      : nullptr,
                                     env_}) {}

  VaultOperations& operations() { return operations_; }
  VaultContext context() const { return vault_context("Norva", dir_.path()); }
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path state() const { return dir_.path() / "state.norvadb"; }
  platform::ManualEnv& env() { return env_; }
  credentials::VaultStore& vaults() { return vaults_; }

  // The vault row of `account`, or the runtime-state value of `key`, as stored.
  bool has_vault_row(std::string_view account) const {
    return sqlite::Connection::open(state().string())
        .query_row(
            "SELECT 1 FROM vault_secrets WHERE account = ?1", [](const auto&) { return 1; },
            std::string(account))
        .has_value();
  }
  std::optional<runtime_state::RuntimeStateRow> runtime_row(std::string_view key) const {
    return runtime_state::RuntimeStateStore::open(state(), platform::default_env())
        .select_runtime_state_value(key);
  }

  // A kit of this workspace: its runtime state and notebook index, keychain service "Norva".
  std::shared_ptr<sdk::NorvaKit> kit(std::optional<std::string> service = "Norva") const {
    sdk::NorvaKitConfig config = sdk::default_store_paths(dir_.path(), dir_.path() / "notebooks");
    config.keychain_service = std::move(service);
    sdk::KitStores stores;
    stores.runtime_state =
        std::make_unique<runtime_state::RuntimeStateStore>(runtime_state::RuntimeStateStore::open(
            *config.runtime_state_path, platform::default_env()));
    stores.notebook_index = std::make_unique<notebook_index::NotebookIndex>(
        notebook_index::NotebookIndex::open(*config.notebook_index_path, platform::default_env()));
    return std::make_shared<sdk::NorvaKit>(sdk::testing::real_kit_env(), config,
                                           dir_.path() / "builder-runs", std::nullopt,
                                           std::move(stores));
  }

 private:
  norva::testing::TempDir dir_;
  platform::ManualEnv env_{kStart};
  credentials::KeychainCredentialStore store_;
  credentials::VaultStore vaults_;
  credentials::LoginKeychainWrapper wrapper_;
  VaultOperations operations_;
};

}  // namespace norva::credentials_service::testing
