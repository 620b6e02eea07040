// The vault's file of one kit ("state.norvadb" in its application-data folder), kept open for
// the kit's life as a kit slot: the runtime-state store that holds the plain Connected Systems
// values, and the read-only connection that checks whether the file holds a vault (and reads a
// plain value with that check in one query). Both are opened on first use and closed with the
// kit; their statements are prepared once. Nothing is cached but the connections: every read
// reads the file afresh, so a value, a vault or a wipe that another connection or process wrote
// is seen at the next read.
//
// Threads: any thread. Opening takes this object's own lock for the opening alone; the store
// and the check then serialise themselves (never under the kit's state lock).
// Errors: runtime_state() throws the store's RuntimeStateError when the store cannot be opened
// (the next call tries again); vault_exists() never fails.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "norva-credentials/src/vault/vault.hpp"
#include "norva-platform/src/mutex.hpp"

namespace norva::platform {
class Env;
}
namespace norva::runtime_state {
class RuntimeStateStore;
}
namespace norva::sdk {
class NorvaKit;
}

namespace norva::credentials_service {

class KitVaultFile {
 public:
  explicit KitVaultFile(sdk::NorvaKit& kit);
  ~KitVaultFile();

  const std::filesystem::path& path() const noexcept { return presence_.path(); }
  // As VaultStore::vault_exists on the file.
  bool vault_exists() { return presence_.vault_exists(); }
  // The kept read-only connection, for the vault store's checks of the file.
  credentials::VaultPresence& presence() noexcept { return presence_; }
  // A plain value of the runtime-state store with the vault check, in one read of the file
  // through the kept connection: the outer none when the file holds no vault or that read fails
  // (the store's table not made yet, among others), and the caller then reads the long way.
  std::optional<std::optional<std::string>> vault_plain_value(std::string_view key);
  // The store on the file (migrated when opened), opened by the first call that needs it.
  runtime_state::RuntimeStateStore& runtime_state() EXCLUDES(mutex_);

 private:
  platform::Env& env_;
  credentials::VaultPresence presence_;
  Mutex mutex_;
  // Set once, never reset until the kit ends: a reference handed out stays valid.
  std::unique_ptr<runtime_state::RuntimeStateStore> store_ GUARDED_BY(mutex_);
};

}  // namespace norva::credentials_service
