// The kit of one workspace (NorvaKit), its configuration, and opening it.
//
// Opening (open_norva_kit) records the process's host kind, starts logging, builds the
// configuration, creates the workspace folders, opens the stores in a fixed order (notebook
// index, `builder-runs`, context store, local recipe store, catalog, runtime state) and reads
// the install id. A store whose path the configuration clears is left out; the kit's
// operations that need it then fail with the kit's "disabled" errors. The local recipe store
// and the install id are optional extras: when they fail, a line goes to the operator's error
// stream and the opening goes on without them. Every other failure ends the opening with the
// kit error of its step, and the stores opened so far are closed again; folders already made
// stay on disk.
//
// Ownership: a NorvaKit owns its configuration, stores, shared state and the Env it was opened
// with (its clocks, randomness and sleeping, which every service working on the kit reads) for
// its whole life; it is shared (std::shared_ptr) by the handle that JavaScript holds and by every
// call running on it, and closes its stores when the last holder lets go. Two kits never share
// anything.
//
// Threads: opening blocks the calling thread until it ends. The kit's configuration, folders,
// install id and stores are fixed at opening and may be used from any thread without a lock:
// each store serialises the use of its own connection, so a busy file stalls only the calls on
// that store. KitState holds the one thing the kit core shares between concurrent calls, the
// cache of the provisioned secrets; its members are guarded by its lock (a StateGuard on
// kit.state.lock, state_lock.hpp), which is held only to read or swap them, never across store,
// file or network work.
//
// Subsystems keep their own per-kit state in the kit's typed slots (slot<T>(), kit_slots.hpp):
// the type lives in the subsystem's component, and the kit makes it on first use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "norva-platform/src/env.hpp"
#include "norva-sdk/src/kit_slots.hpp"
#include "norva-sdk/src/state_lock.hpp"

namespace norva::notebook_index {
class NotebookIndex;
}
namespace norva::context {
class ContextStore;
}
namespace norva::catalog {
class CatalogStore;
}
namespace norva::runtime_state {
class RuntimeStateStore;
}

namespace norva::sdk {

// The kit's configuration.
struct NorvaKitConfig {
  std::filesystem::path config_dir;     // the application-data (configuration) folder
  std::filesystem::path notebooks_dir;  // the folder of the notebook files
  std::filesystem::path chats_dir;      // the chat-session files
  // Each store's file; none leaves that store out.
  std::optional<std::filesystem::path> notebook_index_path;
  std::optional<std::filesystem::path> context_store_path;
  std::optional<std::filesystem::path> catalog_path;
  std::optional<std::filesystem::path> runtime_state_path;
  // The keychain service under which the kit keeps named secrets.
  std::optional<std::string> keychain_service;
  // The install token presented to Norva HQ.
  std::optional<std::string> install_token;
  // Whether scripts and tools may learn the operating-system account the kit runs as.
  bool os_identity = true;
};

// The configuration of a workspace in `config_dir`: the chats folder "chats" and the four
// store files "notebooks.norvadb", "context.norvadb", "catalog.norvadb" and "state.norvadb"
// there; no keychain service and no install token.
NorvaKitConfig default_store_paths(const std::filesystem::path& config_dir,
                                   const std::filesystem::path& notebooks_dir);

// What the host asks for when it opens a kit (the desktop application's configuration object).
struct NorvaKitOptions {
  std::string config_dir;
  std::string notebooks_dir;
  std::optional<std::string> notebook_index_path;
  std::optional<std::string> context_store_path;
  std::optional<std::string> catalog_path;
  std::optional<std::string> runtime_state_path;
  bool disable_notebook_index = false;
  bool disable_context_store = false;
  bool disable_catalog = false;        // leaves out the local recipe store too
  bool disable_runtime_state = false;  // leaves out the install id too
  std::optional<std::string> keychain_service;
  std::optional<std::string> norva_token;
  std::optional<std::string> host_kind;  // none means "node"
};

// The configuration for `options`: the default paths of its folders, a store path given by the
// options in place of the default, none for a disabled store, and the install token trimmed of
// white space (none when nothing remains). Paths are kept as given.
NorvaKitConfig build_kit_config(const NorvaKitOptions& options);

// The stores of a kit, each absent when the configuration left it out (or, for the local recipe
// store, when it did not open). Fixed once the kit is built.
struct KitStores {
  KitStores();
  KitStores(KitStores&&) noexcept;
  KitStores& operator=(KitStores&&) noexcept;
  ~KitStores();

  std::unique_ptr<notebook_index::NotebookIndex> notebook_index;
  std::unique_ptr<context::ContextStore> context_store;
  std::unique_ptr<catalog::CatalogStore> catalog;
  std::unique_ptr<catalog::CatalogStore> local_recipe_store;
  std::unique_ptr<runtime_state::RuntimeStateStore> runtime_state;
};

// The secrets that Norva HQ provisioned to this workstation, as last opened from the runtime
// state: the decoded sealed blob they came from, and the opened map of secret name to value.
// It stays good as long as the stored blob decodes to identical bytes. Once the last holder
// releases the map, its owner wipes the values.
struct ProvisionedSecretsCache {
  std::vector<uint8_t> blob;
  std::shared_ptr<const std::map<std::string, std::string, std::less<>>> secrets;
};

// The state of the kit core that concurrent calls read and change together. A subsystem keeps
// its own per-kit state in a slot of its own (slot<T>()), not here.
struct KitState {
  KitState(LockContention& contention, const platform::Env& clock) noexcept
      : lock(contention, clock) {}

  StateLock lock;
  ProvisionedSecretsCache provisioned_secrets GUARDED_BY(lock);
};

class NorvaKit {
 public:
  // `env` is what the kit and its services read time and randomness from (not null);
  // `builder_runs_dir` is the builder-runs folder in the configuration folder; `stores` holds
  // the stores the opening opened (none for a kit built without them).
  NorvaKit(std::shared_ptr<platform::Env> env, NorvaKitConfig config,
           std::filesystem::path builder_runs_dir,
           std::optional<std::string> install_id = std::nullopt, KitStores stores = KitStores());
  NorvaKit(const NorvaKit&) = delete;
  NorvaKit& operator=(const NorvaKit&) = delete;
  ~NorvaKit();

  // The stores. Each throws the kit error that says the kit was opened without it
  // (NotebookIndexDisabled, ContextStoreDisabled, CatalogDisabled for the catalog and the local
  // recipe store, RuntimeStateDisabled). Thread-safe; the stores serialise themselves.
  notebook_index::NotebookIndex& notebook_index() const;
  context::ContextStore& context_store() const;
  catalog::CatalogStore& catalog() const;
  catalog::CatalogStore& local_recipe_store() const;
  runtime_state::RuntimeStateStore& runtime_state() const;
  // The same, null for a store left out.
  const KitStores& stores() const noexcept { return stores_; }

  const NorvaKitConfig& config() const noexcept { return config_; }
  const std::filesystem::path& notebooks_dir() const noexcept { return config_.notebooks_dir; }
  const std::filesystem::path& chats_dir() const noexcept { return config_.chats_dir; }
  const std::filesystem::path& builder_runs_dir() const noexcept { return builder_runs_dir_; }
  // None when the runtime-state store is left out or the id could not be read.
  const std::optional<std::string>& install_id() const noexcept { return install_id_; }
  // The clocks, randomness and sleeping of this kit: what its services stamp, time and draw
  // with. Thread-safe.
  platform::Env& env() const noexcept { return *env_; }

  // The kit's T, made on first use and kept for the kit's life (kit_slots.hpp).
  template <class T>
  T& slot() const {
    return slots_.get<T>([this] {
      if constexpr (std::is_constructible_v<T, NorvaKit&>) {
        return std::make_unique<T>(const_cast<NorvaKit&>(*this));
      } else {
        return std::make_unique<T>();
      }
    });
  }

 private:
  std::shared_ptr<platform::Env> env_;  // first: everything below may use it

 public:
  KitState state;

 private:
  KitStores stores_;
  NorvaKitConfig config_;
  std::filesystem::path builder_runs_dir_;
  std::optional<std::string> install_id_;
  // Last, so that the slots die before the stores and configuration they may use.
  mutable KitSlots slots_;
};

// Writes one line (its text ends with a line break) for the operator.
using OperatorLineWriter = std::function<void(std::string_view line)>;
// The standard writer: a warning line of the target "norva_sdk::operator"
// (norva-platform/src/log_line.hpp), so the log filter governs it.
OperatorLineWriter operator_line_writer();

// What an opening touches of the process besides the workspace; tests replace them.
struct KitOpenHooks {
  // Receives the lines of the store problems that the opening survives.
  OperatorLineWriter operator_lines = operator_line_writer();
  // Installs the process's log subscriber unless one is installed (init_logging).
  std::function<void()> start_logging;
  // The kit's clocks, randomness and sleeping; none gives the process's real ones (tests hand in
  // a platform::ManualEnv).
  std::shared_ptr<platform::Env> env;
};

// Opens the kit for `options`. Throws SdkError: Io (a folder), NotebookIndex, Context, Catalog
// or RuntimeState (a store that did not open). The local recipe store's and the install id's
// failures are written through the operator lines and do not end the opening.
std::shared_ptr<NorvaKit> open_norva_kit(const NorvaKitOptions& options,
                                         const KitOpenHooks& hooks = KitOpenHooks());

}  // namespace norva::sdk
