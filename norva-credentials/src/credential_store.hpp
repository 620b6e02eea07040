// Small named secrets that live in the OS keychain: the product API key, connector credentials for
// as long as there is no vault, and per-install keys that other subsystems keep. All names of one
// keychain service live in ONE item (account "norva-credentials") whose secret is a compact JSON
// object name -> value. Installations before that kept one item per name. Reading a service for the
// first time folds those known older names into the map, deleting their items only after the map is
// safely written; until that has happened, a name the map lacks is still looked for in an item of
// its own (the fallback).
//
// Caches: the map and fallback flag of each service read so far (never dropped: later changes
// by another process are not seen by reads), and the services whose keychain was found usable.
// A read of a cached service does not reach the keychain. Keep one store per keychain in a
// process (the kit's), so that its caches stand for the keychain's items.
//
// Writes and removals rewrite the whole map, so every read-modify-write of a service's item (a
// write, a removal, the move of older items) runs under this store's lock and an advisory lock on
// `lock_file` (beside the workspace state) and re-reads the item before changing it, so two
// processes editing one service's names at the same moment do not lose each other's work. An item
// that is not a JSON object of strings is treated as an empty map; before it is ever replaced
// its text is kept aside under the account "norva-credentials.unreadable", and the store reports it
// (never with the text) through its `report` function: the kit passes one that logs, the default
// writes a warning line beginning "[norva-credentials] ". The store's own accounts are never read,
// replaced or removed as a secret's own item.
//
// Threads: any thread. Every call may block on the keychain and on the lock file: run them on
// the blocking pool. Errors: CredentialStoreError (Keychain around the keychain's failure, also
// a failure to take the lock file; Json for a name or value that is not UTF-8 text).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "norva-json/src/readers.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/keychain.hpp"

namespace norva::credentials {

inline constexpr std::string_view kCredentialMapAccount = "norva-credentials";
inline constexpr std::string_view kUnreadableMapAccount = "norva-credentials.unreadable";
inline constexpr std::string_view kKeychainProbeAccount = "norva-keychain-probe";
// A name for the lock file in the folder of the workspace state.
inline constexpr std::string_view kCredentialLockFileName = ".norva-credentials.lock";

// Receives what the store did without failing the call (one sentence, no secret in it).
using CredentialStoreReport = std::function<void(std::string_view message)>;
// A warning line "[norva-credentials] {message}" of the target "norva_credentials"
// (norva-platform/src/log_line.hpp).
void report_as_log_line(std::string_view message);

class KeychainCredentialStore {
 public:
  // `env` times the wait for the lock file held by another process.
  KeychainCredentialStore(platform::Keychain& keychain, std::filesystem::path lock_file,
                          platform::Env& env, CredentialStoreReport report = report_as_log_line);
  KeychainCredentialStore(const KeychainCredentialStore&) = delete;
  KeychainCredentialStore& operator=(const KeychainCredentialStore&) = delete;

  // The value of `name` in `service`'s store, or none.
  std::optional<std::string> read_credential(std::string_view service, std::string_view name);
  // Sets or replaces one name. If the keychain will not take it, the caller gets the error, yet
  // later reads in this process still answer the new value.
  void write_credential(std::string_view service, std::string_view name, std::string_view value);
  // Removes one name (and its older per-name item).
  void update_credential_store(std::string_view service, std::string_view name);
  // Whether the keychain can be used for the service: true unless reading the probe item fails
  // with the keychain itself failing or refusing access. True answers are remembered.
  bool keychain_probe(std::string_view service);

 private:
  struct Loaded;
  struct CacheEntry {
    json::StringMap map;
    bool fallback = false;
  };

  Loaded load_credential_map(std::string_view service);
  void keychain_set_entry(std::string_view service, const Loaded& previous,
                          const json::StringMap& map);
  std::optional<std::string> keychain_get_entry(std::string_view service, std::string_view account);
  void keychain_delete_entry(std::string_view service, std::string_view account);
  std::optional<CacheEntry> credential_cache_get(std::string_view service);
  void credential_cache_put(std::string_view service, json::StringMap map, bool fallback);

  platform::Keychain& keychain_;
  std::filesystem::path lock_file_;
  platform::Env& env_;
  CredentialStoreReport report_;
  std::mutex store_mutex_;  // every read-modify-write of an item; keychain calls run under it
  std::mutex cache_mutex_;  // taken inside the store lock, never the other way round
  std::map<std::string, CacheEntry, std::less<>> cache_;
  std::mutex available_mutex_;
  std::set<std::string, std::less<>> available_;
};

}  // namespace norva::credentials
