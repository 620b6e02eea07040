// The runtime-state store `state.norvadb`: key/value runtime state (the install id among it),
// scheduled jobs, the persistent work queue and its event log.
//
// Ownership: a RuntimeStateStore owns its path and one read-write connection (WAL journal,
// 5000 ms busy timeout), opened after the migrations ran on a connection of their own. Further
// stores may be opened on the same file, in this process or another; each has its own
// connection.
//
// Threads: any thread may call any operation; the store serialises the use of its connection
// with its own mutex, held for one operation. Other connections
// may use the file at the same time: every operation is one statement, or one transaction
// where said, so it stays consistent under them.
//
// Times are texts given by the caller in the stores' UTC millisecond form; the store never
// reads the clock, and several statements compare the texts.
//
// Errors: every operation throws RuntimeStateError; a storage failure is its Sqlite kind with
// the SqliteError as cause (a busy file fails after the 5000 ms timeout). An operation that
// finds no row in an acceptable state reports 0, nothing or an empty list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-platform/src/env.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-runtime-state/src/error.hpp"
#include "norva-runtime-state/src/job.hpp"
#include "norva-runtime-state/src/work_item.hpp"
#include "norva-runtime-state/src/work_item_event.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/src/held_reads.hpp"

namespace norva::runtime_state {

struct RuntimeStateRow {
  std::string key;
  std::optional<std::string> value;
  std::string updated_at;
  bool operator==(const RuntimeStateRow&) const = default;
};

using RuntimeStateEntry = std::pair<std::string, std::optional<std::string>>;

// The key of the install id: 16 characters of "abcdefghijklmnopqrstuvwxyz234567".
inline constexpr std::string_view kInstallIdKey = "installId";
bool is_well_formed_install_id(std::string_view text);
// RFC 4648 base32, lower case, no padding: 10 bytes give 16 characters.
std::string encode_install_id(std::span<const uint8_t, 10> bytes);

// The query of one key's value (the key as ?1; one row of one column, none for a missing key),
// for a reader that reads it in one statement with another table of the same file.
inline constexpr std::string_view kValueQuery =
    "SELECT value FROM runtime_state WHERE key = ?1 LIMIT 1";

// Brings the file at `path` (created when missing) to the current schema, stamping the steps it
// records with `env`'s time. Answers whether a step ran; throws sqlite::MigrationError, and a
// failed run leaves the file as it was.
bool migrate_runtime_state_db(const std::filesystem::path& path, platform::Env& env);

class RuntimeStateStore {
  // Migrates, then opens the store's connection. A migration failure is the Migration kind; a
  // failure to open the connection or set its pragmas the Sqlite kind.
 public:
  // The install id is drawn from `env`'s random source; its failure is the RandomSource kind.
  static RuntimeStateStore open(const std::filesystem::path& path, platform::Env& env);

  RuntimeStateStore(RuntimeStateStore&&) noexcept;
  RuntimeStateStore& operator=(RuntimeStateStore&&) noexcept;
  ~RuntimeStateStore();

  const std::filesystem::path& path() const noexcept { return path_; }
  // Whether the migration run before this opening applied a step.
  bool migrated_on_open() const noexcept { return migrated_on_open_; }

  // ---- Key/value state ----
  std::optional<RuntimeStateRow> select_runtime_state_value(std::string_view key) EXCLUDES(mutex_);
  // None both for a missing row and for a NULL value.
  std::optional<std::string> get_runtime_state_value(std::string_view key) EXCLUDES(mutex_);
  void upsert_runtime_state_value(std::string_view key, std::optional<std::string_view> value,
                                  std::string_view now) EXCLUDES(mutex_);
  // Writes every entry, in order and with the same time, in one transaction: all or none.
  void set_runtime_state_values(std::span<const RuntimeStateEntry> entries, std::string_view now)
      EXCLUDES(mutex_);
  // Every row, by key.
  std::vector<RuntimeStateRow> select_runtime_state_rows() EXCLUDES(mutex_);
  // The stored install id when well formed; otherwise a fresh one stored by compare-and-set, so
  // that concurrent first calls (other connections or processes) all answer the one stored.
  std::string read_or_create_install_id(std::string_view now) EXCLUDES(mutex_);

  // ---- Values held for a call ----
  // Until the answer is destroyed, select_runtime_state_value and get_runtime_state_value on
  // the calling thread read each key from the file once and then answer what they read; the
  // keys read under the holds before start out read, in one read transaction. The store's writes
  // of values (from any thread) let go of what is held. Writes through other connections made
  // meanwhile are not seen by those reads (sqlite::HeldReads). For a call that reads the same
  // settings many times, made on the thread that runs it.
  using HeldValues = sqlite::HeldReads<RuntimeStateRow>::Scope;
  std::unique_ptr<HeldValues> hold_values() EXCLUDES(mutex_);

  // ---- Jobs (each statement on its own) ----
  // An existing id fails with the constraint error.
  void insert_job(const Job& job) EXCLUDES(mutex_);
  int64_t update_job(const JobUpdate& update) EXCLUDES(mutex_);
  // Records the latest run; updated_at becomes last_run_at.
  int64_t record_job_run(std::string_view id, std::string_view last_run_at,
                         std::string_view last_status, std::optional<std::string_view> last_detail)
      EXCLUDES(mutex_);
  std::optional<Job> select_job(std::string_view id) EXCLUDES(mutex_);
  // Oldest first.
  std::vector<Job> select_jobs() EXCLUDES(mutex_);
  int64_t delete_job_row(std::string_view id) EXCLUDES(mutex_);
  int64_t delete_job(std::string_view id) EXCLUDES(mutex_) { return delete_job_row(id); }

  // ---- Work items ----
  std::optional<WorkItem> read_work_item_by_id(std::string_view id) EXCLUDES(mutex_);
  // Most recently updated first; only that status when one is given.
  std::vector<WorkItem> list_work_items(std::optional<std::string_view> status, int64_t limit)
      EXCLUDES(mutex_);
  // True if the item was skipped since another one already has its dedup key.
  bool insert_work_item(const WorkItem& item) EXCLUDES(mutex_);
  // The oldest queued item due at `now` (never a "sync1_application"), unchanged.
  std::optional<WorkItem> peek_next_work_item(std::string_view now) EXCLUDES(mutex_);
  // Claims the item peek_next_work_item would answer, in one statement, and reads it back.
  std::optional<WorkItem> claim_next_work_item(std::string_view lease_expires_at,
                                               std::string_view now) EXCLUDES(mutex_);
  // Claims the named queued item, whatever its next attempt time; answers rows changed.
  int64_t claim_work_item_by_id(std::string_view id, std::string_view lease_expires_at,
                                std::string_view now) EXCLUDES(mutex_);
  // Claims the named queued item unless another item whose dedup key starts with the prefix
  // (literally; ASCII letters without regard to case) is running; answers rows changed.
  int64_t claim_work_item_exclusive(std::string_view id, std::string_view dedup_prefix,
                                    std::string_view lease_expires_at, std::string_view now)
      EXCLUDES(mutex_);
  std::optional<WorkItem> find_work_item_by_dedup_key(std::string_view dedup_key) EXCLUDES(mutex_);
  std::vector<WorkItem> find_work_items_by_dedup_prefix(std::string_view dedup_prefix)
      EXCLUDES(mutex_);
  // Running items whose lease ended before the cutoff go back to queued; answers how many.
  int64_t requeue_expired_work_items(std::string_view cutoff, std::string_view now)
      EXCLUDES(mutex_);
  // Any status; a dismissed item stays dismissed but still records the rest.
  int64_t complete_work_item(std::string_view id, const WorkItemCompletion& completion,
                             std::string_view now) EXCLUDES(mutex_);
  int64_t complete_work_item_with_result(std::string_view id, const WorkItemCompletion& completion,
                                         std::optional<std::string_view> result_json,
                                         std::string_view now) EXCLUDES(mutex_);
  // A failed item back to queued, not to be claimed by the general claim before next_attempt_at.
  int64_t requeue_failed_work_item(std::string_view id, std::string_view next_attempt_at,
                                   std::string_view now) EXCLUDES(mutex_);
  // Queued, failed, unroutable or unreadable items only.
  int64_t dismiss_work_item(std::string_view id, std::string_view now) EXCLUDES(mutex_);
  // Every queued item (of the source and queue when given); answers their ids.
  std::vector<std::string> dismiss_queued_work_items(std::optional<std::string_view> source,
                                                     std::optional<std::string_view> queue_name,
                                                     std::string_view now) EXCLUDES(mutex_);
  // A dismissed item back as failed.
  int64_t undismiss_work_item(std::string_view id, std::string_view now) EXCLUDES(mutex_);
  // Restarts an item that is not running, done or dismissed: new payload and routing, the given
  // status, attempts 0 and every trace of earlier claims cleared.
  int64_t reroute_work_item(std::string_view id, const WorkItemReroute& reroute,
                            std::string_view now) EXCLUDES(mutex_);

  // ---- Work item events ----
  // Answers the new event's id.
  int64_t insert_work_item_event(std::string_view work_item_id, int64_t attempt,
                                 std::string_view at, std::string_view kind,
                                 std::optional<std::string_view> data_json) EXCLUDES(mutex_);
  // Events after `after_id` and not before `since`, by id, at most `limit`.
  std::vector<WorkItemEvent> select_work_item_events_since(std::string_view since, int64_t after_id,
                                                           int64_t limit) EXCLUDES(mutex_);
  // The item's last `limit` events, oldest of them first.
  std::vector<WorkItemEvent> select_recent_work_item_events(std::string_view work_item_id,
                                                            int64_t limit) EXCLUDES(mutex_);
  int64_t delete_work_item_events_before(std::string_view cutoff) EXCLUDES(mutex_);

 private:
  RuntimeStateStore(std::filesystem::path path, sqlite::Connection connection,
                    bool migrated_on_open, platform::Env& env);
  // The connection, to the holder of the lock: an operation takes it once, under its lock, and
  // hands it to the statements it runs.
  sqlite::Connection& locked_connection() REQUIRES(mutex_) { return connection_; }
  // Runs one statement that returns no rows; answers the rows it changed.
  template <class... Args>
  int64_t change(std::string_view sql, const Args&... args) REQUIRES(mutex_) {
    sqlite::Connection& db = locked_connection();
    return detail::state_storage([&] { return db.execute(sql, args...); });
  }
  int64_t complete(std::string_view id, const WorkItemCompletion& completion, bool set_result,
                   std::optional<std::string_view> result_json, std::string_view now)
      REQUIRES(mutex_);
  // The row of `key`: the held one, else read and held.
  std::optional<RuntimeStateRow> held_row(std::string_view key) REQUIRES(mutex_);

  std::filesystem::path path_;
  // Serialises every use of the connection; each operation holds it once, for its whole length,
  // and never calls another public operation (shared steps are REQUIRES helpers). An operation
  // of several statements that must hold together runs them in one write transaction.
  Mutex mutex_;
  sqlite::Connection connection_ GUARDED_BY(mutex_);
  bool migrated_on_open_;
  platform::Env* env_;
  sqlite::HeldReads<RuntimeStateRow> held_;
};

// Opens the store at `path` (the kit's opener).
inline RuntimeStateStore open_runtime_state_store(const std::filesystem::path& path,
                                                  platform::Env& env) {
  return RuntimeStateStore::open(path, env);
}

}  // namespace norva::runtime_state
