/*
 * Stores secrets in a SQLite file, each value sealed with AES-256-GCM under the vault's data key,
 * which lies in the same file wrapped by a DekWrapper. init_vault_store() creates a vault and
 * open_vault() reads one back; opened vaults are shared through a registry keyed by canonical path
 * and guarded by registry_mutex_. The row functions then work on a Vault. Other processes may wipe
 * or recreate the file, so cached entries are compared with the file's vault_id before use.
 * VaultPresence keeps a read-only connection to make those checks cheap.
 */
#include "norva-credentials/src/vault/vault.hpp"

#include <array>
#include <chrono>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "norva-credentials/src/error.hpp"
#include "norva-credentials/src/vault/mint_lock.hpp"
#include "norva-crypto/src/aead.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/text.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sqlite/src/error.hpp"
#include "norva-sqlite/src/transaction.hpp"

namespace norva::credentials {

namespace {

// IF NOT EXISTS lets both creation and wiping run this on a file that may or may not have the
// tables already.
constexpr std::string_view kCreateTables =
    "CREATE TABLE IF NOT EXISTS vault_meta (key TEXT NOT NULL PRIMARY KEY,value BLOB NOT "
    "NULL);CREATE TABLE IF NOT EXISTS vault_secrets (account TEXT NOT NULL PRIMARY KEY,nonce "
    "BLOB NOT NULL,ciphertext BLOB NOT NULL,updated_at TEXT NOT NULL);";
// The column order is part of the contract: open_vault_secret() reads the nonce as column 0 and
// the ciphertext as column 1.
constexpr std::string_view kSecretRead =
    "SELECT nonce, ciphertext FROM vault_secrets WHERE account = ?1";
// The vault's presence, its id and the row of one account, in one read of the file. The
// presence is the schema_version row alone, read from the key's index without its value.
constexpr std::string_view kPresenceAndSecret =
    "SELECT 1, i.value, s.nonce, s.ciphertext FROM vault_meta m LEFT JOIN vault_meta i ON "
    "i.key = 'vault_id' LEFT JOIN vault_secrets s ON s.account = ?1 WHERE m.key = "
    "'schema_version'";
// `excluded` is the row that the INSERT would have added, so an existing account takes the new
// nonce, ciphertext and time together. A nonce left over from the old row would make the new
// ciphertext unreadable.
constexpr std::string_view kSecretWrite =
    "INSERT INTO vault_secrets (account, nonce, ciphertext, updated_at) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT(account) DO UPDATE SET nonce = excluded.nonce, ciphertext = "
    "excluded.ciphertext, updated_at = excluded.updated_at";
// Inserts only while the file still holds the vault the caller opened. ?5 is the cached id: when
// empty, the file must have no vault_id row; otherwise that row must equal ?7. The id is bound a
// second time as bytes because the column holds BLOBs, and SQLite never finds a text equal to a
// BLOB.
constexpr std::string_view kSecretInsertIfAbsent =
    "INSERT INTO vault_secrets (account, nonce, ciphertext, updated_at) SELECT ?1, ?2, ?3, ?4 "
    "WHERE CASE WHEN ?5 = '' THEN NOT EXISTS (SELECT 1 FROM vault_meta WHERE key = ?6) ELSE "
    "EXISTS (SELECT 1 FROM vault_meta WHERE key = ?6 AND value = ?7) END ON CONFLICT(account) "
    "DO NOTHING";
constexpr std::string_view kSecretDelete = "DELETE FROM vault_secrets WHERE account = ?1";
constexpr std::string_view kTableProbe =
    "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1";
constexpr std::string_view kMetaRead = "SELECT value FROM vault_meta WHERE key = ?1";
// A plain INSERT, so a key that is already there is a constraint failure; init_vault_store()
// empties the table before using it.
constexpr std::string_view kMetaWrite = "INSERT INTO vault_meta (key, value) VALUES (?1, ?2)";
constexpr std::string_view kWipeSecrets = "DELETE FROM vault_secrets";
constexpr std::string_view kWipeMeta = "DELETE FROM vault_meta";

// A database failure of the body becomes the vault's Sqlite error.
template <class Body>
decltype(auto) vault_storage(Body&& body) {
  // The original exception goes along as the cause, so the SQLite failure stays reachable behind
  // the VaultError.
  return sqlite::rethrow_sqlite_as(
      [](const sqlite::SqliteError& error, std::exception_ptr cause) {
        return VaultError::sqlite(error, std::move(cause));
      },
      std::forward<Body>(body));
}

// A path that cannot be examined counts as no file, because the error code is dropped and the
// result is then false.
bool is_file(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::is_regular_file(path, ignored);
}

// The working connection of a vault: read-write, created when missing, WAL, a 5 s busy
// timeout, and deleted or replaced rows overwritten on disk.
sqlite::Connection open_vault_connection(const std::filesystem::path& path, platform::Env& env) {
  sqlite::Connection connection =
      sqlite::Connection::open(path.string(), {.mode = sqlite::OpenMode::ReadWriteCreate,
                                               .busy_timeout_ms = 5000,
                                               .statement_cache_capacity = 8});
  connection.set_journal_mode("WAL", env);
  // secure_delete belongs to the connection and not to the file, so it has to be set on each open.
  connection.execute_batch("PRAGMA secure_delete = ON;");
  return connection;
}

// A plain read-only connection for the checks, or none when the path is not a regular file or
// does not open.
std::optional<sqlite::Connection> open_read_only(const std::filesystem::path& path) {
  // The callers treat none as "no vault here", so a missing file is an ordinary answer and not an
  // error.
  if (!is_file(path)) return std::nullopt;
  try {
    return sqlite::Connection::open(path.string(), {.mode = sqlite::OpenMode::ReadOnly,
                                                    .busy_timeout_ms = 5000,
                                                    .statement_cache_capacity = 4});
  } catch (const sqlite::SqliteError&) {
    return std::nullopt;
  }
}

// Throws SqliteError.
std::optional<std::vector<uint8_t>> read_meta_bytes(sqlite::Connection& connection,
                                                    std::string_view key) {
  // Kept as a lambda because it may run twice: once in the hope that the table exists, and again
  // after the schema lookup has found it.
  auto read = [&] {
    return connection.query_row(
        kMetaRead, [](const sqlite::Statement& s) { return s.blob(0); }, key);
  };
  try {
    return read();
  } catch (const sqlite::SqliteError&) {
    // A file without the table holds no vault. The schema is looked up only when the read
    // fails, since scanning it costs more than the read: most files asked hold a vault.
    if (!connection.query_row(
            kTableProbe, [](const sqlite::Statement&) { return true; },
            std::string_view("vault_meta"))) {
      return std::nullopt;
    }
  }
  // The table is there (made meanwhile, or the failure was another): read again, and let a
  // failure through this time.
  return read();
}

// Throws SqliteError, or VaultError Corrupt for bytes that are not UTF-8.
std::optional<std::string> read_meta_text(sqlite::Connection& connection, std::string_view key) {
  std::optional<std::vector<uint8_t>> bytes = read_meta_bytes(connection, key);
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  if (!json::is_valid_utf8(text))
    throw VaultError::corrupt(fmt::format("meta `{}` is not UTF-8", key));
  return text;
}

// The vault_id row of the file, when it can be read at all.
std::optional<std::string> file_vault_id(const std::filesystem::path& path) {
  std::optional<sqlite::Connection> connection = open_read_only(path);
  if (!connection) return std::nullopt;
  try {
    return read_meta_text(*connection, "vault_id");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Whole seconds since 1970 in decimal; a clock before 1970 gives "0".
std::string unix_seconds_text(platform::Env& env) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(env.now().time_since_epoch()).count();
  return std::to_string(seconds < 0 ? 0 : seconds);
}

// One sealed value as a row stores it. The authentication tag is inside `ciphertext`, so even an
// empty value has a ciphertext that is not empty.
struct SealedSecret {
  std::array<uint8_t, crypto::kGcmNonceSize> nonce{};
  std::vector<uint8_t> ciphertext;
};

// The account name is bound in as associated data, so a row moved to another account no longer
// opens. Each call draws a new nonce, as one DEK seals every secret of the vault.
SealedSecret seal_vault_secret(std::span<const uint8_t> dek, std::string_view account,
                               std::string_view value, platform::Env& env) {
  SealedSecret sealed;
  env.random_bytes(sealed.nonce);
  sealed.ciphertext = crypto::aes256_gcm_seal(dek, sealed.nonce, crypto::as_bytes(account),
                                              crypto::as_bytes(value));
  return sealed;
}

// Resolves links and relative parts so that different spellings of one file share a registry
// entry. canonical() fails for a file that does not exist, and then the path as given is the key;
// the key of one path can therefore change once its file appears or goes.
std::string registry_key(const std::filesystem::path& path) {
  std::error_code failed;
  std::filesystem::path canonical = std::filesystem::canonical(path, failed);
  return failed ? path.string() : canonical.string();
}

}  // namespace

// ---- Vault ---------------------------------------------------------------------------------

Vault::Vault(std::filesystem::path path, sqlite::Connection connection, std::string wrapper,
             std::string container, std::string vault_id, crypto::SecretBytes dek,
             platform::Env& env)
    : path_(std::move(path)),
      connection_(std::move(connection)),
      wrapper_(std::move(wrapper)),
      container_(std::move(container)),
      vault_id_(std::move(vault_id)),
      dek_(std::move(dek)),
      env_(&env) {}

Vault::Vault(Vault&&) noexcept = default;
Vault& Vault::operator=(Vault&&) noexcept = default;
Vault::~Vault() = default;  // the DEK's buffer wipes itself

namespace {

// A stored row's nonce and ciphertext; none for a nonce of the wrong size.
std::optional<SealedSecret> sealed_of(const std::vector<uint8_t>& nonce,
                                      std::vector<uint8_t> ciphertext) {
  // The target array has a fixed size, so the length must be checked before the copy: a longer
  // stored nonce would write past its end.
  if (nonce.size() != crypto::kGcmNonceSize) return std::nullopt;
  SealedSecret sealed;
  std::copy(nonce.begin(), nonce.end(), sealed.nonce.begin());
  sealed.ciphertext = std::move(ciphertext);
  return sealed;
}

// The value of a row (outer none: no row; inner none: a nonce of the wrong size) under `dek`.
std::optional<std::string> open_row(std::span<const uint8_t> dek, std::string_view account,
                                    const std::optional<std::optional<SealedSecret>>& row) {
  // A missing row is an ordinary answer and gives none. A bad nonce, a failed authentication and a
  // value that is not UTF-8 all become Unsealable with the account name, so callers see one kind
  // for every row that is there but cannot be read.
  if (!row) return std::nullopt;
  if (!*row) throw VaultError::unsealable(std::string(account));
  std::optional<crypto::SecretBytes> plaintext =
      crypto::aes256_gcm_open(dek, (*row)->nonce, crypto::as_bytes(account), (*row)->ciphertext);
  if (!plaintext) throw VaultError::unsealable(std::string(account));
  const std::string_view text = crypto::as_text(plaintext->span());
  if (!json::is_valid_utf8(text)) throw VaultError::unsealable(std::string(account));
  return std::string(text);
}

}  // namespace

// Only the query runs inside vault_storage(); decryption comes after it, with the vault's own DEK.
// No lock is taken here, so a caller that shares the Vault must already hold it through
// SharedVault's lock().
std::optional<std::string> open_vault_secret(Vault& vault, std::string_view account) {
  const std::optional<std::optional<SealedSecret>> row = vault_storage([&] {
    return vault.connection_.query_row(
        kSecretRead, [](const sqlite::Statement& s) { return sealed_of(s.blob(0), s.blob(1)); },
        account);
  });
  return open_row(vault.dek_.span(), account, row);
}

// Adds or replaces the account's value. Sealing comes before the statement, so a failure there
// leaves the stored row as it was.
void put_vault_secret(Vault& vault, std::string_view account, std::string_view value) {
  const SealedSecret sealed = seal_vault_secret(vault.dek_.span(), account, value, *vault.env_);
  const std::string now = unix_seconds_text(*vault.env_);
  vault_storage([&] {
    vault.connection_.execute(kSecretWrite, account, std::span<const uint8_t>(sealed.nonce),
                              sealed.ciphertext, now);
  });
}

// True only when one row was inserted. False covers two cases that the caller cannot tell apart:
// the account already has a value, or the file's vault_id no longer matches the one this Vault was
// opened with. The whole test is one statement, so no other writer can come between check and
// insert.
bool put_vault_secret_if_absent(Vault& vault, std::string_view account, std::string_view value) {
  const SealedSecret sealed = seal_vault_secret(vault.dek_.span(), account, value, *vault.env_);
  const std::string now = unix_seconds_text(*vault.env_);
  return vault_storage([&] {
    return vault.connection_.execute(kSecretInsertIfAbsent, account,
                                     std::span<const uint8_t>(sealed.nonce), sealed.ciphertext, now,
                                     vault.vault_id_, std::string_view("vault_id"),
                                     crypto::as_bytes(vault.vault_id_)) == 1;
  });
}

// Deleting an account that has no row changes nothing and is no failure.
void delete_vault_secret(Vault& vault, std::string_view account) {
  vault_storage([&] { vault.connection_.execute(kSecretDelete, account); });
}

// ---- VaultStore ----------------------------------------------------------------------------

VaultStore::VaultStore(platform::Env& env, std::filesystem::path mint_lock_dir)
    : env_(env), mint_lock_dir_(std::move(mint_lock_dir)) {}

namespace {

// The schema_version row decides, not the file: a wiped vault leaves a file with empty tables, and
// that counts as no vault. A read that fails counts the same.
bool holds_vault(sqlite::Connection& connection) {
  try {
    return read_meta_bytes(connection, "schema_version").has_value();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool VaultStore::vault_exists(const std::filesystem::path& path) const {
  std::optional<sqlite::Connection> connection = open_read_only(path);
  return connection && holds_vault(*connection);
}

// Expects mutex_ to be held, as its callers here do. The file is looked for on every call, even
// with a connection kept, because an open connection would go on answering after the file was
// deleted. An open that fails is not remembered, so the next call tries again.
sqlite::Connection* VaultPresence::connection() {
  if (!is_file(path_)) return nullptr;
  if (!connection_) {
    connection_ = open_read_only(path_);
    if (connection_) registry_key_ = registry_key(path_);
  }
  return connection_ ? &*connection_ : nullptr;
}

// Reads presence, vault id and sealed row with one statement, so all three come from the same
// state of the file and a wipe in between cannot mix two vaults. None means there is no readable
// vault; a result whose `row` is false means the vault has no such account.
std::optional<VaultPresence::HeldSecret> VaultPresence::held_secret(std::string_view account) {
  const MutexLock lock(mutex_);
  sqlite::Connection* kept = connection();
  if (kept == nullptr) return std::nullopt;
  std::optional<HeldSecret> held;
  try {
    held = kept->query_row(
        kPresenceAndSecret,
        [](const sqlite::Statement& s) {
          HeldSecret read;
          read.exists = true;  // a row only with the schema_version row
          // The LEFT JOIN gives NULL when the file has no vault_id row. The id then stays unset,
          // as it does for bytes that are not UTF-8, and later comparisons treat it as unknown.
          if (!s.is_null(1)) {
            const std::vector<uint8_t> id = s.blob(1);
            std::string text(id.begin(), id.end());
            if (json::is_valid_utf8(text)) read.vault_id = std::move(text);
          }
          // Both columns are NOT NULL in the table, so a NULL here can only mean that the join
          // found no row for the account.
          read.row = !s.is_null(2) && !s.is_null(3);
          if (read.row) {
            read.nonce = s.blob(2);
            read.ciphertext = s.blob(3);
          }
          return read;
        },
        account);
  } catch (const std::exception&) {
    // A file without the vault's tables, or one that does not read now.
    return std::nullopt;
  }
  if (!held || !held->exists) return std::nullopt;
  held->registry_key = registry_key_;
  return held;
}

// Puts a query for one value inside the presence check, as a scalar subquery. "SELECT v FROM t
// WHERE k = ?1" becomes "SELECT (SELECT v FROM t WHERE k = ?1) FROM vault_meta WHERE key =
// 'schema_version'". With a vault but no matching value the result is one row holding NULL;
// without a vault there is no row.
std::string presence_and_value_query(std::string_view value_query) {
  return fmt::format("SELECT ({}) FROM vault_meta WHERE key = 'schema_version'", value_query);
}

// Runs a query of the shape presence_and_value_query() builds, with `key` as ?1. Outer none means
// no vault or a failed read; inner none means the vault is there but the value is NULL or missing.
std::optional<std::optional<std::string>> VaultPresence::held_value(std::string_view query,
                                                                    std::string_view key) {
  const MutexLock lock(mutex_);
  sqlite::Connection* kept = connection();
  if (kept == nullptr) return std::nullopt;
  try {
    // No row: the file holds no vault.
    return kept->query_row(
        query, [](const sqlite::Statement& s) { return s.optional_text(0); }, key);
  } catch (const std::exception&) {
    // A file without the vault's tables or the other table, or one that does not read now.
    return std::nullopt;
  }
}

// Gives find_registered() the existence, id and registry key under one hold of the mutex and over
// the kept connection, in place of opening the file anew for each.
VaultPresence::Held VaultPresence::held_vault() {
  const MutexLock lock(mutex_);
  sqlite::Connection* kept = connection();
  if (kept == nullptr) return {};
  Held held;
  held.exists = holds_vault(*kept);
  if (!held.exists) return {};
  try {
    held.vault_id = read_meta_text(*kept, "vault_id");
  } catch (const std::exception&) {
    // Unreadable counts as none, as in vault_id().
  }
  held.registry_key = registry_key_;
  return held;
}

bool VaultPresence::vault_exists() {
  const MutexLock lock(mutex_);
  sqlite::Connection* kept = connection();
  return kept != nullptr && holds_vault(*kept);
}

std::optional<std::string> VaultPresence::vault_id() {
  const MutexLock lock(mutex_);
  sqlite::Connection* kept = connection();
  if (kept == nullptr) return std::nullopt;
  try {
    return read_meta_text(*kept, "vault_id");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Opens the vault from its file: the meta rows are checked, then the DEK is unwrapped. None means
// no vault; a vault with a missing or unsuitable row throws.
std::optional<Vault> VaultStore::read_vault_meta(const std::filesystem::path& path,
                                                 const DekWrapper& wrapper) {
  // Must come before open_vault_connection(), which creates a missing file; asking for a vault
  // would otherwise leave an empty database behind.
  if (!vault_exists(path)) return std::nullopt;
  sqlite::Connection connection = vault_storage([&] { return open_vault_connection(path, env_); });
  auto meta_text = [&](std::string_view key) {
    return vault_storage([&] { return read_meta_text(connection, key); });
  };

  const std::optional<std::string> schema = meta_text("schema_version");
  if (!schema) throw VaultError::corrupt("missing schema_version");
  // Checked before the other rows, since their meaning depends on the schema version.
  if (*schema != kVaultSchemaVersion) {
    throw VaultError::corrupt(
        fmt::format("schema_version {} (this build reads {})", *schema, kVaultSchemaVersion));
  }
  const std::optional<std::string> stored_wrapper = meta_text("wrapper");
  if (!stored_wrapper) throw VaultError::corrupt("missing wrapper");
  // Compared before unwrap(), so a blob made by another wrapper is reported as a mismatch and not
  // as a corrupt or lost key.
  if (*stored_wrapper != wrapper.name()) {
    throw VaultError::wrapper_mismatch(std::string(wrapper.name()), *stored_wrapper);
  }
  const std::optional<std::string> container = meta_text("container");
  if (!container) throw VaultError::corrupt("missing container");
  std::optional<std::vector<uint8_t>> wrapped =
      vault_storage([&] { return read_meta_bytes(connection, "wrapped_dek"); });
  if (!wrapped) throw VaultError::corrupt("missing wrapped_dek");

  // Called outside vault_storage(), so the wrapper's own error kinds, such as KeyLost, reach the
  // caller as they are.
  crypto::SecretBytes dek = wrapper.unwrap(*container, *wrapped);
  // A vault without an id is accepted with an empty one. The registry checks read empty as
  // "unknown", and the insert-if-absent statement has its own branch for it.
  std::string vault_id = meta_text("vault_id").value_or(std::string());
  return Vault(path, std::move(connection), *stored_wrapper, *container, std::move(vault_id),
               std::move(dek), env_);
}

// Looks for a cached vault that still matches the file. Null with `on_file` false means there is
// no vault; null with `on_file` true means the caller has to open it, and `key` is then the
// registry key to use. `key` is left alone when no vault is found.
std::shared_ptr<SharedVault> VaultStore::find_registered(const std::filesystem::path& path,
                                                         VaultPresence* presence, std::string& key,
                                                         bool& on_file) {
  // Through a kept connection, the existence check and the id are read in one turn.
  std::optional<VaultPresence::Held> held;
  if (presence != nullptr) held = presence->held_vault();
  on_file = held ? held->exists : vault_exists(path);
  if (!on_file) {
    // The file no longer holds a vault, so a cached entry with its DEK must not be handed out
    // again.
    evict_vault(path);
    return nullptr;
  }
  key = held ? std::move(held->registry_key) : registry_key(path);
  std::shared_ptr<SharedVault> entry;
  {
    std::lock_guard lock(registry_mutex_);
    // Only the pointer is copied under the registry lock. The entry's own lock is taken after this
    // one is released, so a busy vault does not hold up lookups of others.
    if (auto it = registry_.find(key); it != registry_.end()) entry = it->second;
  }
  if (entry) {
    std::string cached_id = entry->lock()->vault_id();
    // Another process may have wiped and recreated the vault: then the file holds another id.
    const std::optional<std::string> id = held ? std::move(held->vault_id) : file_vault_id(path);
    // Only two known and different ids prove a replacement. Cached "a1" against "b2" on file
    // evicts the entry, while an empty cached id or an unreadable file id keeps it.
    if (cached_id.empty() || !id || id->empty() || *id == cached_id) return entry;
    evict_vault(path);
  }
  return nullptr;
}

std::shared_ptr<SharedVault> VaultStore::open_vault(const std::filesystem::path& path,
                                                    const DekWrapper& wrapper,
                                                    VaultPresence* presence) {
  std::string key;
  bool on_file = false;
  if (std::shared_ptr<SharedVault> entry = find_registered(path, presence, key, on_file)) {
    return entry;
  }
  if (!on_file) return nullptr;

  // Done without the registry lock, because unwrapping may wait on the wrapper's key store. A
  // vault that vanished since the check gives null here.
  std::optional<Vault> opened = read_vault_meta(path, wrapper);
  if (!opened) return nullptr;
  // Declared before the lock and so destroyed after its release: an entry that loses the race does
  // not close its connection while the registry is locked.
  auto fresh = std::make_shared<SharedVault>(std::move(*opened));
  std::lock_guard lock(registry_mutex_);
  // Another thread may have opened it meanwhile: its entry wins, this one is dropped.
  return registry_.try_emplace(key, std::move(fresh)).first->second;
}

// The short way to a secret of a vault that is already open: it never opens a vault or calls a
// wrapper. Outer none means this way gives no answer, because there is no vault, no cached entry
// or a different id, and open_vault() has to decide. Inner none means the vault has no value for
// the account.
std::optional<std::optional<std::string>> VaultStore::registered_vault_secret(
    VaultPresence& presence, std::string_view account) {
  std::optional<VaultPresence::HeldSecret> held = presence.held_secret(account);
  if (!held) return std::nullopt;
  std::shared_ptr<SharedVault> entry;
  {
    std::lock_guard lock(registry_mutex_);
    if (auto it = registry_.find(held->registry_key); it != registry_.end()) entry = it->second;
  }
  if (!entry) return std::nullopt;
  // Held until the return, since the row is decrypted with the DEK inside the entry.
  auto vault = entry->lock();
  // The same check as open_vault's: a vault wiped and made again elsewhere has another id.
  const std::string& cached_id = vault->vault_id();
  if (!cached_id.empty() && held->vault_id && !held->vault_id->empty() &&
      *held->vault_id != cached_id) {
    return std::nullopt;
  }
  std::optional<std::optional<SealedSecret>> row;
  // Keeps the two levels open_row() expects: without a row the outer optional stays empty, while a
  // nonce of the wrong size fills it with an empty inner one and ends as Unsealable.
  if (held->row) row = sealed_of(held->nonce, std::move(held->ciphertext));
  return open_row(vault->dek_.span(), account, row);
}

// Creates the vault and returns it without entering it in the registry; register_vault() does
// that. The order matters: cheap checks first, then the mint lock, the wrapped key, and last the
// transaction that makes the vault visible to others.
Vault VaultStore::init_vault_store(const std::filesystem::path& path,
                                   std::string_view container_base, const DekWrapper& wrapper) {
  if (vault_exists(path)) throw VaultError::already_exists(path);
  if (ProbeOutcome probe = wrapper.probe(); !probe.ok()) {
    throw VaultError::tpm_unavailable(*probe.failure);
  }
  // A bare file name such as "vault.db" has no parent, and there is then no folder to create.
  if (path.has_parent_path()) {
    std::error_code failed;
    std::filesystem::create_directories(path.parent_path(), failed);
    if (failed) {
      throw VaultError::io(failed.message(), std::make_exception_ptr(std::system_error(failed)));
    }
  }
  const std::string container = std::string(container_base) + "::vault";
  // Lives to the end of the function, so it covers both the wrapping of the key and the commit.
  const MintLock mint_lock(mint_lock_dir_, container, env_);
  // Asked again because another process may have created the vault while this one waited for the
  // lock.
  if (vault_exists(path)) throw VaultError::already_exists(path);

  std::string vault_id = new_vault_id(env_);
  crypto::SecretBytes dek(kDekSize);
  env_.random_bytes(dek.span());
  // Wrapped before the transaction begins, so a key store that blocks does not keep the database
  // locked for other writers.
  std::vector<uint8_t> wrapped = wrapper.wrap(container, dek.span());

  try {
    sqlite::Connection connection = vault_storage([&] {
      sqlite::Connection opened = open_vault_connection(path, env_);
      sqlite::WriteTransaction transaction(opened);
      opened.execute_batch(kCreateTables);
      // The deciding check, made inside the write transaction: the mint lock may have been given
      // up after its wait, and two creators can then get this far.
      if (opened.query_row(
              kMetaRead, [](const sqlite::Statement&) { return true; },
              std::string_view("schema_version"))) {
        throw VaultError::already_exists(path);  // rolled back on the way out
      }
      // Without a schema_version row, anything left in the tables belongs to no vault. Old secrets
      // were sealed under another DEK and could not be opened, and old meta rows would collide
      // with the plain inserts below.
      opened.execute(kWipeSecrets);
      opened.execute(kWipeMeta);
      const std::string created_at = unix_seconds_text(env_);
      // The spans point into `container`, `wrapped`, `created_at` and `vault_id`, which must all
      // outlive the loop; `vault_id` is moved away only after the transaction.
      const std::pair<std::string_view, std::span<const uint8_t>> rows[] = {
          {"schema_version", crypto::as_bytes(kVaultSchemaVersion)},
          {"wrapper", crypto::as_bytes(wrapper.name())},
          {"container", crypto::as_bytes(container)},
          {"wrapped_dek", wrapped},
          {"created_at", crypto::as_bytes(created_at)},
          {"vault_id", crypto::as_bytes(vault_id)},
      };
      for (const auto& [key, value] : rows) opened.execute(kMetaWrite, key, value);
      transaction.commit();
      return opened;
    });
    crypto::wipe(wrapped);
    return Vault(path, std::move(connection), std::string(wrapper.name()), container,
                 std::move(vault_id), std::move(dek), env_);
  } catch (...) {
    crypto::wipe(wrapped);
    throw;
  }
}

// Replaces an entry already under the key, unlike open_vault(), where the earlier entry wins.
// Callers still holding the old pointer keep their vault until they let go of it.
std::shared_ptr<SharedVault> VaultStore::register_vault(Vault vault) {
  // Taken before the move below, which leaves `vault` without its path.
  const std::string key = registry_key(vault.path());
  auto shared = std::make_shared<SharedVault>(std::move(vault));
  std::shared_ptr<SharedVault> replaced;
  {
    std::lock_guard lock(registry_mutex_);
    replaced = std::exchange(registry_[key], shared);
  }
  return shared;  // `replaced` is released outside the lock
}

void VaultStore::evict_vault(const std::filesystem::path& path) {
  const std::string canonical = registry_key(path);
  // Declared before the lock, so the removed vaults are destroyed only after the registry is
  // unlocked.
  std::shared_ptr<SharedVault> released[2];
  std::lock_guard lock(registry_mutex_);
  // An entry may have been stored under the path as given, when canonical() failed, or under the
  // resolved one, so both are tried. When they are equal the second lookup finds nothing, and at
  // most two slots are filled.
  for (int i = 0; const std::string& key : {canonical, path.string()}) {
    if (auto it = registry_.find(key); it != registry_.end()) {
      released[i++] = std::move(it->second);
      registry_.erase(it);
    }
  }
}

// Reports on the vault without unwrapping its key. `exists` follows the readable wrapper row here,
// and a null wrapper stands for a platform without support, whose probe text is that of
// VaultError::unsupported().
VaultStoreStatus VaultStore::vault_store_status(const std::filesystem::path& path,
                                                const DekWrapper* wrapper) const {
  VaultStoreStatus status;
  status.path = path;
  if (std::optional<sqlite::Connection> connection = open_read_only(path)) {
    try {
      status.stored_wrapper = read_meta_text(*connection, "wrapper");
    } catch (const std::exception&) {
      // Unreadable counts as no row.
    }
  }
  status.probe = wrapper != nullptr ? wrapper->probe()
                                    : ProbeOutcome{std::string(VaultError::unsupported().what())};
  status.supported = wrapper != nullptr;
  status.exists = status.stored_wrapper.has_value();
  return status;
}

// Empties both tables but leaves the file and the wrapper's key in place. Returns whether there
// was a vault; a missing file gives false.
bool VaultStore::wipe_vault(const std::filesystem::path& path) {
  // Opening would create the file, so a missing one is answered here; a cached entry may still
  // have to go.
  if (!is_file(path)) {
    evict_vault(path);
    return false;
  }
  bool had_vault = false;
  try {
    vault_storage([&] {
      sqlite::Connection connection = open_vault_connection(path, env_);
      had_vault = read_meta_bytes(connection, "schema_version").has_value();
      // A write transaction from the start: a read that later upgrades to a write fails at
      // once in WAL mode when another connection wrote meanwhile.
      sqlite::WriteTransaction transaction(connection);
      // The file may be a database without the vault's tables, and the deletes below would fail on
      // it.
      connection.execute_batch(kCreateTables);
      connection.execute(kWipeSecrets);
      connection.execute(kWipeMeta);
      transaction.commit();
    });
  } catch (...) {
    // Evicted on failure too, so the next open reads the file's real state and does not rely on a
    // cached DEK.
    evict_vault(path);
    throw;
  }
  evict_vault(path);
  return had_vault;
}

// Built on the first call and the same object afterwards, so all callers in the process share one
// registry.
VaultStore& process_vault_store() {
  static NoDestructor<VaultStore> store(platform::default_env());
  return *store;
}

}  // namespace norva::credentials
