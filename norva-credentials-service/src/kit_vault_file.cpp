/*
 * Serves plain values through the kept read-only connection and opens the runtime-state store on
 * the same path only when first asked, so checks of the vault alone never open that store.
 */
#include "norva-credentials-service/src/kit_vault_file.hpp"

#include "norva-credentials-service/src/vault_operations.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::credentials_service {

KitVaultFile::KitVaultFile(sdk::NorvaKit& kit)
    : env_(kit.env()), presence_(kit.config().config_dir / kVaultFileName) {}

// Defined here because deleting store_ needs the complete RuntimeStateStore type, which the header
// only forward-declares.
KitVaultFile::~KitVaultFile() = default;

std::optional<std::optional<std::string>> KitVaultFile::vault_plain_value(std::string_view key) {
  static const NoDestructor<std::string> query(
      credentials::presence_and_value_query(runtime_state::kValueQuery));
  return presence_.held_value(*query, key);
}

runtime_state::RuntimeStateStore& KitVaultFile::runtime_state() {
  const MutexLock lock(mutex_);
  // Checking and opening under one lock keeps two first callers from opening two stores.
  if (!store_) {
    store_ = std::make_unique<runtime_state::RuntimeStateStore>(
        runtime_state::RuntimeStateStore::open(path(), env_));
  }
  return *store_;
}

}  // namespace norva::credentials_service
