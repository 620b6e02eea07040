/*
 * Keeps string keys with optional text values in an SQLite table and gives the database file a
 * lasting random id. Opening runs the schema steps on a connection of their own, closes it, then
 * opens the connection the store keeps. Reads and writes take the store's mutex, and their SQL
 * runs inside state_storage. While a hold is active, single-key reads go through the shared held_
 * rows, so the methods that write values call held_.forget() after the write. The install id is
 * read, replaced conditionally and read again, without a transaction around the three.
 */
#include "norva-runtime-state/src/runtime_state.hpp"

#include "norva-error/src/no_destructor.hpp"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "norva-sqlite/src/migrations.hpp"
#include "norva-sqlite/src/transaction.hpp"

namespace norva::runtime_state {

using detail::state_storage;
using sqlite::Statement;

namespace {

// Exactly 32 characters, so a 5-bit value from 0 to 31 is a valid index. The check and the encoder
// share it, which keeps encoded ids well formed.
constexpr std::string_view kInstallIdAlphabet = "abcdefghijklmnopqrstuvwxyz234567";

// Order matters: steps 004 and 005 alter the table that 002 creates. ALTER TABLE ADD COLUMN has no
// IF NOT EXISTS, so running such a step twice would fail on the duplicate column. SQLite accepts a
// NOT NULL column on a filled table only with a non-null default, hence DEFAULT 0 for attempts.
const std::vector<sqlite::MigrationStep>& state_steps() {
  static const norva::NoDestructor<std::vector<sqlite::MigrationStep>> steps(std::vector<
                                                                             sqlite::MigrationStep>{
      {"001_initial_state_schema",
       {"CREATE TABLE IF NOT EXISTS runtime_state (key TEXT NOT NULL PRIMARY KEY, value TEXT, "
        "updated_at TEXT NOT NULL)"},
       {}},
      {"002_work_items",
       {"CREATE TABLE IF NOT EXISTS work_items (id TEXT NOT NULL PRIMARY KEY, source TEXT NOT "
        "NULL, external_ref TEXT, dedup_key TEXT NOT NULL, kind TEXT NOT NULL, payload_json TEXT "
        "NOT NULL, queue_name TEXT, product_key TEXT, recipe_key TEXT, status TEXT NOT NULL, "
        "notebook_id TEXT, run_id TEXT, lease_expires_at TEXT, error TEXT, first_seen_at TEXT NOT "
        "NULL, updated_at TEXT NOT NULL)",
        "CREATE UNIQUE INDEX IF NOT EXISTS work_items_dedup ON work_items (dedup_key)",
        "CREATE INDEX IF NOT EXISTS work_items_status ON work_items (status, first_seen_at)"},
       {}},
      {"003_jobs",
       {"CREATE TABLE IF NOT EXISTS jobs (id TEXT NOT NULL PRIMARY KEY, name TEXT NOT NULL, kind "
        "TEXT NOT NULL, config_json TEXT NOT NULL, interval_minutes INTEGER NOT NULL, "
        "anchor_time TEXT, active_hours TEXT, enabled INTEGER NOT NULL, last_run_at TEXT, "
        "last_status TEXT, last_detail TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL)"},
       {}},
      {"004_work_item_attempts",
       {"ALTER TABLE work_items ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0",
        "ALTER TABLE work_items ADD COLUMN next_attempt_at TEXT"},
       {}},
      {"005_work_item_result",
       {"ALTER TABLE work_items ADD COLUMN result_json TEXT",
        "ALTER TABLE work_items ADD COLUMN started_at TEXT"},
       {}},
      {"006_work_item_events",
       {"CREATE TABLE IF NOT EXISTS work_item_events (id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "work_item_id TEXT NOT NULL, attempt INTEGER NOT NULL, at TEXT NOT NULL, kind TEXT NOT "
        "NULL, data_json TEXT)",
        "CREATE INDEX IF NOT EXISTS work_item_events_item ON work_item_events (work_item_id, id)",
        "CREATE INDEX IF NOT EXISTS work_item_events_at ON work_item_events (at)"},
       {}},
  });
  return *steps;
}

// Columns are looked up by name, so a query using this reader must return key, value and
// updated_at under those names.
RuntimeStateRow read_row(const Statement& s) {
  return {s.text("key"), s.optional_text("value"), s.text("updated_at")};
}

// A none value is stored as a row whose value is NULL; the row is not deleted, and its updated_at
// still moves.
constexpr std::string_view kUpsertValue =
    "INSERT INTO runtime_state (key, value, updated_at) VALUES (?1, ?2, ?3) ON CONFLICT(key) DO "
    "UPDATE SET value = excluded.value, updated_at = excluded.updated_at";

}  // namespace

bool is_well_formed_install_id(std::string_view text) {
  return text.size() == 16 && text.find_first_not_of(kInstallIdAlphabet) == std::string_view::npos;
}

// Bit n is taken from byte n / 8, shifted down by 7 - n % 8, so a group can span two bytes. With a
// first byte of 0xFF and nine zero bytes, group 0 is 11111 = 31, giving '7'; group 1 is 11100 =
// 28, giving '4'; the other 14 groups are 0, giving 'a'.
std::string encode_install_id(std::span<const uint8_t, 10> bytes) {
  std::string out;
  out.reserve(16);
  // 80 bits, most significant first, in 16 groups of 5.
  for (int group = 0; group < 16; ++group) {
    int value = 0;
    for (int bit = group * 5; bit < group * 5 + 5; ++bit) {
      value = (value << 1) | ((bytes[static_cast<std::size_t>(bit / 8)] >> (7 - bit % 8)) & 1);
    }
    out.push_back(kInstallIdAlphabet[static_cast<std::size_t>(value)]);
  }
  return out;
}

bool migrate_runtime_state_db(const std::filesystem::path& path, platform::Env& env) {
  try {
    sqlite::Connection connection = sqlite::Connection::open(path.string());
    // Set before the migrations so that a lock held by another connection is waited for instead of
    // failing at once.
    connection.set_busy_timeout(5000);
    return !sqlite::run_migrations(connection, state_steps(), env).empty();
  } catch (const sqlite::SqliteError& error) {
    // Opening the runner's connection failed.
    throw sqlite::MigrationError(error, std::current_exception());
  }
}

// env is kept as a pointer because read_or_create_install_id draws from it later; it must outlive
// the store.
RuntimeStateStore::RuntimeStateStore(std::filesystem::path path, sqlite::Connection connection,
                                     bool migrated_on_open, platform::Env& env)
    : path_(std::move(path)),
      connection_(std::move(connection)),
      migrated_on_open_(migrated_on_open),
      env_(&env) {}

RuntimeStateStore::RuntimeStateStore(RuntimeStateStore&&) noexcept = default;
RuntimeStateStore& RuntimeStateStore::operator=(RuntimeStateStore&&) noexcept = default;
RuntimeStateStore::~RuntimeStateStore() = default;

RuntimeStateStore RuntimeStateStore::open(const std::filesystem::path& path, platform::Env& env) {
  bool migrated;
  try {
    migrated = migrate_runtime_state_db(path, env);
  } catch (const sqlite::MigrationError& error) {
    throw RuntimeStateError::migration(error, std::current_exception());
  }
  // The migration connection is gone by now. The journal mode is set inside the same state_storage
  // call, so its failure is reported like a failure to open.
  sqlite::Connection connection = state_storage([&] {
    sqlite::Connection opened = sqlite::Connection::open(path.string());
    opened.set_journal_mode("WAL", env);
    return opened;
  });
  return RuntimeStateStore(path, std::move(connection), migrated, env);
}

namespace {

// Takes no lock itself: callers pass the connection they got under the mutex. It also serves as
// the row reader for fetch_held_rows.
std::optional<RuntimeStateRow> row_of(sqlite::Connection& db, std::string_view key) {
  return state_storage([&] {
    return db.query_row("SELECT key, value, updated_at FROM runtime_state WHERE key = ?1 LIMIT 1",
                        read_row, key);
  });
}

// The value alone (none for a missing row and for a cleared one), without the row's other
// columns.
std::optional<std::string> value_of(sqlite::Connection& db, std::string_view key) {
  // Two levels of optional: the outer one is none when no row exists, the inner one when the row's
  // value is NULL. The return below flattens both to none.
  std::optional<std::optional<std::string>> value = state_storage([&] {
    return db.query_row(
        kValueQuery, [](const Statement& s) { return s.optional_text(0); }, key);
  });
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

std::optional<RuntimeStateRow> RuntimeStateStore::held_row(std::string_view key) {
  // A null pointer means the key is not held. A held none is an answer too, so a key known to be
  // missing is not queried again.
  if (const std::optional<RuntimeStateRow>* held = held_.find(key)) return *held;
  std::optional<RuntimeStateRow> row = row_of(locked_connection(), key);
  held_.hold(key, row);
  return row;
}

std::optional<RuntimeStateRow> RuntimeStateStore::select_runtime_state_value(std::string_view key) {
  const MutexLock lock(mutex_);
  return held_row(key);
}

std::optional<std::string> RuntimeStateStore::get_runtime_state_value(std::string_view key) {
  const MutexLock lock(mutex_);
  // Under a hold the whole row is fetched, so that a later select_runtime_state_value can use the
  // same entry.
  if (held_.holding()) {
    std::optional<RuntimeStateRow> row = held_row(key);
    if (!row) return std::nullopt;
    return std::move(row->value);
  }
  return value_of(locked_connection(), key);
}

// The callback locks the mutex itself, so it must not be run by a thread already holding it. It
// captures this, so the store must stay in place while the callback can still run.
std::unique_ptr<RuntimeStateStore::HeldValues> RuntimeStateStore::hold_values() {
  return held_.hold([this](std::span<const std::string> keys, std::optional<uint64_t> known) {
    const MutexLock lock(mutex_);
    sqlite::Connection& db = locked_connection();
    return state_storage(
        [&] { return sqlite::fetch_held_rows<RuntimeStateRow>(db, keys, known, row_of); });
  });
}

void RuntimeStateStore::upsert_runtime_state_value(std::string_view key,
                                                   std::optional<std::string_view> value,
                                                   std::string_view now) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  state_storage([&] { db.execute(kUpsertValue, key, value, now); });
  // Reached after a successful write; if the write throws, the held rows are left alone.
  held_.forget();
}

void RuntimeStateStore::set_runtime_state_values(std::span<const RuntimeStateEntry> entries,
                                                 std::string_view now) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  state_storage([&] {
    sqlite::WriteTransaction transaction(db);
    // Entries run in order, so with a repeated key the last value stands.
    for (const auto& [key, value] : entries) db.execute(kUpsertValue, key, value, now);
    transaction.commit();
  });
  held_.forget();
}

std::vector<RuntimeStateRow> RuntimeStateStore::select_runtime_state_rows() {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  return state_storage([&] {
    return db.query_rows("SELECT key, value, updated_at FROM runtime_state ORDER BY key", read_row);
  });
}

std::string RuntimeStateStore::read_or_create_install_id(std::string_view now) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  // Reads the file directly, past any held rows, since the comparison below needs the stored
  // value.
  std::optional<std::string> current = value_of(db, kInstallIdKey);
  if (current && is_well_formed_install_id(*current)) return *current;

  std::array<uint8_t, 10> bytes{};
  try {
    env_->random_bytes(bytes);
  } catch (const platform::PlatformError& error) {
    constexpr std::string_view kPrefix = "random source failed: ";
    std::string_view reason = error.what();
    // A message without the prefix is passed on whole.
    if (reason.starts_with(kPrefix)) reason.remove_prefix(kPrefix.size());
    throw RuntimeStateError::random_source(std::string(reason));
  }
  const std::string fresh = encode_install_id(bytes);
  // Compare-and-set: replace only the value read above, so that of several first callers the
  // one that writes first wins and every other one reads its id back.
  state_storage([&] {
    // IS, unlike =, is true for NULL against NULL, so a row with a cleared value is replaced. If
    // the row was missing at the read but another caller has inserted an id since, that id IS NULL
    // is false and it stays.
    db.execute(
        "INSERT INTO runtime_state (key, value, updated_at) VALUES (?1, ?2, ?3) ON CONFLICT(key) "
        "DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at WHERE "
        "runtime_state.value IS ?4",
        kInstallIdKey, fresh, now, current);
  });
  held_.forget();
  // Read back whether or not the write took effect, so the loser of a race returns the winner's
  // id.
  std::optional<std::string> stored = value_of(db, kInstallIdKey);
  if (stored && is_well_formed_install_id(*stored)) return *stored;
  throw RuntimeStateError::invalid_install_id();
}

}  // namespace norva::runtime_state
