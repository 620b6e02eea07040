// The vault keeps named secrets such as connector credentials, API keys and the chat-value sealing
// key. Each is encrypted on its own (AES-256-GCM) with a single random 256-bit data key, the DEK,
// and the DEK is only ever stored wrapped by a DekWrapper. The vault is two tables inside a SQLite
// file that the caller names (the runtime-state file `state.norvadb`):
//
//   vault_meta    (key TEXT PRIMARY KEY, value BLOB): schema_version "1", wrapper, container
//                 (the base name + "::vault"), wrapped_dek, created_at (Unix seconds),
//                 vault_id (32 hexadecimal digits); every value bound as a blob.
//   vault_secrets (account TEXT PRIMARY KEY, nonce BLOB (12 bytes), ciphertext BLOB (with the
//                 16-byte tag), updated_at TEXT (Unix seconds)).
//
// A secret is sealed with the DEK, a fresh nonce and its account name as associated data, so a
// row copied under another account does not open. The vault creates its own tables
// ("CREATE TABLE IF NOT EXISTS") when it is created and wiped; the file's other tables are the
// runtime-state store's, which knows nothing of these. A vault exists when its schema_version
// row does, not when the file does.
//
// Ownership and threads: a VaultStore holds the registry of open vaults, one per file (keyed by
// the canonical path), shared by reference counting; the DEK is unwrapped once per process and
// vault identity. Each SharedVault has its own lock, held (SharedVault::lock) around every
// secret operation, so one connection and one key serve every thread. The registry's lock is
// held only to look up, insert or remove entries, never across the database or the keychain.
// process_vault_store() lives for the whole process. Creation is serialised between processes
// by the mint lock (mint_lock.hpp) and "BEGIN IMMEDIATE".
//
// Errors: VaultError (error.hpp). Database failures are its Sqlite kind with the SqliteError as
// cause; file-system failures Io. Every call may block (SQLite waits up to 5 s for another
// writer; wrappers reach the keychain): callers run them on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-credentials/src/vault/dek_wrapper.hpp"
#include "norva-crypto/src/secret.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::credentials {

inline constexpr std::string_view kVaultSchemaVersion = "1";

// An open vault: its own read-write connection and the DEK (wiped when the vault goes).
class Vault {
 public:
  Vault(Vault&&) noexcept;
  Vault& operator=(Vault&&) noexcept;
  ~Vault();

  // The file as the caller passed it.
  const std::filesystem::path& path() const noexcept { return path_; }
  const std::string& wrapper() const noexcept { return wrapper_; }
  const std::string& container() const noexcept { return container_; }
  // Empty for a vault written before vault ids existed.
  const std::string& vault_id() const noexcept { return vault_id_; }

 private:
  friend class VaultStore;
  friend std::optional<std::string> open_vault_secret(Vault& vault, std::string_view account);
  friend void put_vault_secret(Vault& vault, std::string_view account, std::string_view value);
  friend bool put_vault_secret_if_absent(Vault& vault, std::string_view account,
                                         std::string_view value);
  friend void delete_vault_secret(Vault& vault, std::string_view account);

  Vault(std::filesystem::path path, sqlite::Connection connection, std::string wrapper,
        std::string container, std::string vault_id, crypto::SecretBytes dek, platform::Env& env);

  std::filesystem::path path_;
  sqlite::Connection connection_;
  std::string wrapper_;
  std::string container_;
  std::string vault_id_;
  crypto::SecretBytes dek_;
  platform::Env* env_;
};

// Operations on an open vault (the caller holds its lock when it is shared). Account names and
// values are UTF-8 text.
// The secret of `account`, or none when there is no row; a row that does not open (a nonce of
// the wrong size, another key, a row moved from another account, altered bytes, a plaintext
// that is not UTF-8) is Unsealable, and the other rows stay readable.
std::optional<std::string> open_vault_secret(Vault& vault, std::string_view account);
// Inserts or replaces.
void put_vault_secret(Vault& vault, std::string_view account, std::string_view value);
// Adds the secret only if the account has none yet and the file still belongs to this vault
// (its vault_id matches, or both have none); returns whether it added a row.
bool put_vault_secret_if_absent(Vault& vault, std::string_view account, std::string_view value);
// Succeeds also when there was no row.
void delete_vault_secret(Vault& vault, std::string_view account);

// A vault in the registry, with the lock its users hold.
class SharedVault {
 public:
  explicit SharedVault(Vault vault) : vault_(std::move(vault)) {}

  class Guard {
   public:
    Vault& operator*() noexcept { return *vault_; }
    Vault* operator->() noexcept { return vault_; }

   private:
    friend class SharedVault;
    Guard(std::mutex& mutex, Vault& vault) : lock_(mutex), vault_(&vault) {}
    std::unique_lock<std::mutex> lock_;
    Vault* vault_;
  };
  // The vault, locked until the guard goes.
  Guard lock() { return Guard(mutex_, vault_); }

 private:
  std::mutex mutex_;
  Vault vault_;
};

// What vault_store_status answers.
struct VaultStoreStatus {
  std::filesystem::path path;  // as passed
  ProbeOutcome probe;          // the wrapper's probe (Unsupported's text without one)
  std::optional<std::string> stored_wrapper;  // the `wrapper` row
  bool supported = false;                     // a wrapper was given
  bool exists = false;                        // a `wrapper` row was read
};

class VaultPresence;

class VaultStore {
 public:
  // `mint_lock_dir`: where creation's mint lock files go (the process's temporary folder).
  explicit VaultStore(platform::Env& env,
                      std::filesystem::path mint_lock_dir = std::filesystem::temp_directory_path());
  VaultStore(const VaultStore&) = delete;
  VaultStore& operator=(const VaultStore&) = delete;

  // True when `path` is a regular file that opens read-only and has a schema_version row. Any
  // failure reads as false.
  bool vault_exists(const std::filesystem::path& path) const;
  // The open vault of `path`, from the registry when it still holds the same vault (checked by
  // its vault_id), else unwrapped anew and registered; null when there is no vault. With
  // `presence` (a kept connection on the same file) the file's checks are read through it.
  std::shared_ptr<SharedVault> open_vault(const std::filesystem::path& path,
                                          const DekWrapper& wrapper,
                                          VaultPresence* presence = nullptr);
  // open_vault_secret of the registered vault of the presence's file, the file read once (its
  // vault, id and row together): outer none when the file holds no vault, does not read, or
  // holds one that is not registered (or another than the registered one); open_vault should
  // then be asked. VaultError Unsealable as open_vault_secret.
  std::optional<std::optional<std::string>> registered_vault_secret(VaultPresence& presence,
                                                                    std::string_view account);
  // Creates a vault (container = `container_base` + "::vault", usually the keychain service)
  // and answers it open, not yet registered (see register_vault). AlreadyExists when there is
  // one, before the wrapper is asked anything; a wrapper failure leaves the file unchanged.
  Vault init_vault_store(const std::filesystem::path& path, std::string_view container_base,
                         const DekWrapper& wrapper);
  // Puts the vault into the registry under its path, releasing any earlier entry.
  std::shared_ptr<SharedVault> register_vault(Vault vault);
  // Removes the registry's entries for the path (canonical and as passed).
  void evict_vault(const std::filesystem::path& path);
  // `wrapper` may be null (no wrapper on this platform).
  VaultStoreStatus vault_store_status(const std::filesystem::path& path,
                                      const DekWrapper* wrapper) const;
  // Deletes every vault row (the tables stay, empty) and evicts the vault; true when a
  // schema_version row was there. A path that is not a regular file answers false and creates
  // nothing. The wrapper's key is kept: a new vault of the same container reuses it.
  bool wipe_vault(const std::filesystem::path& path);
  // Reads and checks the metadata and unwraps the DEK; none when there is no vault.
  std::optional<Vault> read_vault_meta(const std::filesystem::path& path,
                                       const DekWrapper& wrapper);

 private:
  // The registered vault of `path` when the file still holds it; `on_file` says whether the
  // file holds a vault at all, and `key` is then the path's registry key.
  std::shared_ptr<SharedVault> find_registered(const std::filesystem::path& path,
                                               VaultPresence* presence, std::string& key,
                                               bool& on_file);

  platform::Env& env_;
  std::filesystem::path mint_lock_dir_;
  std::mutex registry_mutex_;
  std::map<std::string, std::shared_ptr<SharedVault>, std::less<>> registry_;
};

// The store of the process, over the real clock and randomness; never destroyed.
VaultStore& process_vault_store();

// The query for VaultPresence::held_value over `value_query`, a query of another table of the
// vault's file that reads one text column of at most one row for the key bound as ?1: it answers
// a row only when the file holds a vault, and that row's column is null when `value_query`
// found none.
std::string presence_and_value_query(std::string_view value_query);

// VaultStore::vault_exists for one file asked often: the same answer, over a read-only
// connection kept from the first check that finds the file (none is kept while it is missing).
// Each check reads the file afresh, so a vault another connection or process made or wiped is
// seen at the next one. Thread-safe: checks take turns on the connection.
class VaultPresence {
 public:
  explicit VaultPresence(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const noexcept { return path_; }
  // Any failure reads as false.
  bool vault_exists() EXCLUDES(mutex_);
  // The file's vault_id row; none when it cannot be read.
  std::optional<std::string> vault_id() EXCLUDES(mutex_);
  // Both under one turn on the connection (the id is none without a vault), with the path's
  // key in the vault store's registry, worked out once, when the kept connection opened: the
  // file that the connection reads.
  struct Held {
    bool exists = false;
    std::optional<std::string> vault_id;
    std::string registry_key;
  };
  Held held_vault() EXCLUDES(mutex_);
  // The same with the stored row of `account`, all in one read of the file; none when the file
  // holds no vault or does not read (no failure is reported: the caller reads the long way).
  struct HeldSecret : Held {
    bool row = false;
    std::vector<uint8_t> nonce;
    std::vector<uint8_t> ciphertext;
  };
  std::optional<HeldSecret> held_secret(std::string_view account) EXCLUDES(mutex_);
  // What `query` (made by presence_and_value_query) reads for `key`, with the vault's presence,
  // in one read of the file: the inner none when the other table has no value; the outer none
  // when the file holds no vault or does not read (no failure is reported: the caller reads
  // the long way).
  std::optional<std::optional<std::string>> held_value(std::string_view query, std::string_view key)
      EXCLUDES(mutex_);

 private:
  std::filesystem::path path_;
  // The kept connection, opened when the file is there; none while it is missing.
  sqlite::Connection* connection() REQUIRES(mutex_);

  Mutex mutex_;
  std::optional<sqlite::Connection> connection_ GUARDED_BY(mutex_);
  std::string registry_key_ GUARDED_BY(mutex_);
};

}  // namespace norva::credentials
