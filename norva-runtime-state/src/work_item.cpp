// The work queue of the runtime-state store. Each operation is one statement whose WHERE
// clause re-checks the status, so concurrent callers never both change the same item.
#include <array>

#include "norva-runtime-state/src/runtime_state.hpp"

namespace norva::runtime_state {

using detail::state_storage;
using sqlite::Statement;

namespace {

// The position of a text is the numeric value of its WorkItemStatus: both conversions below index
// or cast by it. Reordering one side without the other would silently change the meaning of
// statuses.
constexpr std::array<std::string_view, 7> kStatusTexts = {
    "queued", "running", "done", "failed", "unroutable", "unreadable", "dismissed"};

// The shared part of the statements below, as a literal so that each is a compile-time text.
#define NORVA_WORK_ITEM_COLUMNS                                                        \
  "id, source, external_ref, dedup_key, kind, payload_json, queue_name, product_key, " \
  "recipe_key, status, notebook_id, run_id, lease_expires_at, error, attempts, "       \
  "next_attempt_at, started_at, result_json, first_seen_at, updated_at"

constexpr std::string_view kSelectById =
    "SELECT " NORVA_WORK_ITEM_COLUMNS " FROM work_items WHERE id = ?1 LIMIT 1";
constexpr std::string_view kSelectByDedupKey =
    "SELECT " NORVA_WORK_ITEM_COLUMNS " FROM work_items WHERE dedup_key = ?1 LIMIT 1";
// The C++ literal '\\' reaches SQLite as a single backslash, the escape character that
// escape_like_prefix writes. The two must agree.
constexpr std::string_view kSelectByDedupPrefix =
    "SELECT " NORVA_WORK_ITEM_COLUMNS
    " FROM work_items WHERE dedup_key LIKE ?1 ESCAPE '\\' "
    "ORDER BY updated_at DESC";
constexpr std::string_view kListByStatus =
    "SELECT " NORVA_WORK_ITEM_COLUMNS
    " FROM work_items WHERE status = ?1 ORDER BY updated_at DESC "
    "LIMIT ?2";
constexpr std::string_view kListAll =
    "SELECT " NORVA_WORK_ITEM_COLUMNS " FROM work_items ORDER BY updated_at DESC LIMIT ?1";
// The conditions and order repeat those of the subquery in claim_next_work_item; change both
// together, or the peeked item is no longer the one a claim takes. A NULL next_attempt_at means
// due at once.
constexpr std::string_view kPeekNext = "SELECT " NORVA_WORK_ITEM_COLUMNS
                                       " FROM work_items WHERE status = 'queued' AND kind != "
                                       "'sync1_application' AND (next_attempt_at IS NULL OR "
                                       "next_attempt_at <= ?1) ORDER BY first_seen_at ASC LIMIT 1";

// Reads by column name, so every field here needs its column in NORVA_WORK_ITEM_COLUMNS. Columns
// declared NOT NULL use text or int64, nullable ones the optional form.
WorkItem read_work_item(const Statement& s) {
  return WorkItem{
      .id = s.text("id"),
      .source = s.text("source"),
      .external_ref = s.optional_text("external_ref"),
      .dedup_key = s.text("dedup_key"),
      .kind = s.text("kind"),
      .payload_json = s.text("payload_json"),
      .queue_name = s.optional_text("queue_name"),
      .product_key = s.optional_text("product_key"),
      .recipe_key = s.optional_text("recipe_key"),
      .status = s.text("status"),
      .notebook_id = s.optional_text("notebook_id"),
      .run_id = s.optional_text("run_id"),
      .lease_expires_at = s.optional_text("lease_expires_at"),
      .error = s.optional_text("error"),
      .attempts = s.int64("attempts"),
      .next_attempt_at = s.optional_text("next_attempt_at"),
      .started_at = s.optional_text("started_at"),
      .result_json = s.optional_text("result_json"),
      .first_seen_at = s.text("first_seen_at"),
      .updated_at = s.text("updated_at"),
  };
}

}  // namespace

// The match is exact and case-sensitive: "done" is found at index 2, while "Done" gives none.
std::optional<WorkItemStatus> parse_work_item_status(std::string_view text) {
  for (std::size_t i = 0; i < kStatusTexts.size(); ++i) {
    if (kStatusTexts[i] == text) return static_cast<WorkItemStatus>(i);
  }
  return std::nullopt;
}

// There is no range check; the value must be one of the seven that have a text.
std::string_view work_item_status_text(WorkItemStatus status) {
  return kStatusTexts[static_cast<std::size_t>(status)];
}

// Builds a LIKE pattern for keys starting with the literal prefix. For job_1 it gives job\_1%,
// which matches job_1:x but not jobA1, as a bare underscore would. An empty prefix gives % alone
// and matches every key.
std::string escape_like_prefix(std::string_view prefix) {
  std::string pattern;
  pattern.reserve(prefix.size() + 1);
  for (char c : prefix) {
    // The escape character needs escaping too, or a backslash in the prefix would alter the
    // meaning of the character after it.
    if (c == '\\' || c == '%' || c == '_') pattern.push_back('\\');
    pattern.push_back(c);
  }
  pattern.push_back('%');
  return pattern;
}

std::optional<WorkItem> RuntimeStateStore::read_work_item_by_id(std::string_view id) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  return state_storage([&] { return db.query_row(kSelectById, read_work_item, id); });
}

// The status is compared as plain text, so an unknown one gives an empty list. SQLite treats a
// negative limit as no limit.
std::vector<WorkItem> RuntimeStateStore::list_work_items(std::optional<std::string_view> status,
                                                         int64_t limit) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  return state_storage([&] {
    return status ? db.query_rows(kListByStatus, read_work_item, *status, limit)
                  : db.query_rows(kListAll, read_work_item, limit);
  });
}

bool RuntimeStateStore::insert_work_item(const WorkItem& w) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  return state_storage([&] {
    // The conflict clause covers dedup_key alone: an id already in use, with a new dedup key,
    // still fails with a constraint error. A new row counts as 1 change and a skipped one as 0.
    int64_t inserted = db.execute(
        "INSERT INTO work_items (id, source, external_ref, dedup_key, kind, payload_json, "
        "queue_name, product_key, recipe_key, status, notebook_id, run_id, lease_expires_at, "
        "error, attempts, next_attempt_at, started_at, result_json, first_seen_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
        "?18, ?19, ?20) ON CONFLICT(dedup_key) DO NOTHING",
        w.id, w.source, w.external_ref, w.dedup_key, w.kind, w.payload_json, w.queue_name,
        w.product_key, w.recipe_key, w.status, w.notebook_id, w.run_id, w.lease_expires_at, w.error,
        w.attempts, w.next_attempt_at, w.started_at, w.result_json, w.first_seen_at, w.updated_at);
    return inserted == 0;
  });
}

// Reserves nothing: another caller may claim the item before this one acts on the answer.
std::optional<WorkItem> RuntimeStateStore::peek_next_work_item(std::string_view now) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  return state_storage([&] { return db.query_row(kPeekNext, read_work_item, now); });
}

std::optional<WorkItem> RuntimeStateStore::claim_next_work_item(std::string_view lease_expires_at,
                                                                std::string_view now) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  std::optional<std::string> claimed = state_storage([&]() -> std::optional<std::string> {
    // Choosing and marking happen in one UPDATE, so two connections cannot claim the same queued
    // item. A first claim takes attempts from 0 to 1. The old result is cleared, but error keeps
    // its text until a completion or reroute overwrites it.
    Statement s = db.prepare_cached(
        "UPDATE work_items SET status = 'running', lease_expires_at = ?1, attempts = attempts + "
        "1, next_attempt_at = NULL, started_at = ?2, result_json = NULL, updated_at = ?2 WHERE id "
        "= (SELECT id FROM work_items WHERE status = 'queued' AND kind != 'sync1_application' AND "
        "(next_attempt_at IS NULL OR next_attempt_at <= ?2) ORDER BY first_seen_at ASC LIMIT 1) "
        "RETURNING id");
    s.bind_all(lease_expires_at, now);
    // No returned row means that nothing was due, which is not an error.
    if (!s.step()) return std::nullopt;
    std::string id = s.text("id");
    // After the first RETURNING row the statement is still open, and with it SQLite's implicit
    // transaction. It is finished before the read below, once the id has been copied out.
    s.finish();
    return id;
  });
  if (!claimed) return std::nullopt;
  // A second read supplies the full row as it stands after the claim, with the new lease and the
  // raised attempts.
  return state_storage([&] { return db.query_row(kSelectById, read_work_item, *claimed); });
}

// Neither kind nor next_attempt_at is tested, so this can also claim the "sync1_application" items
// that the general claim passes over. An answer of 0 means the id is missing or not queued.
int64_t RuntimeStateStore::claim_work_item_by_id(std::string_view id,
                                                 std::string_view lease_expires_at,
                                                 std::string_view now) {
  const MutexLock lock(mutex_);
  return change(
      "UPDATE work_items SET status = 'running', lease_expires_at = ?2, attempts = attempts + "
      "1, next_attempt_at = NULL, started_at = ?3, result_json = NULL, updated_at = ?3 WHERE id "
      "= ?1 AND status = 'queued'",
      id, lease_expires_at, now);
}

// The test for a running rival and the claim are one statement, so no other connection can start a
// rival in between. With prefix app:1: and app:1:a running, claiming app:1:b answers 0; once
// app:1:a has completed it answers 1. Leases are not looked at: a running item with an expired
// lease blocks until it is requeued. The claimed item's own key is not checked against the prefix,
// and an empty prefix lets any other running item block.
int64_t RuntimeStateStore::claim_work_item_exclusive(std::string_view id,
                                                     std::string_view dedup_prefix,
                                                     std::string_view lease_expires_at,
                                                     std::string_view now) {
  const MutexLock lock(mutex_);
  return change(
      "UPDATE work_items SET status = 'running', lease_expires_at = ?2, attempts = attempts + "
      "1, next_attempt_at = NULL, started_at = ?3, result_json = NULL, updated_at = ?3 WHERE id "
      "= ?1 AND status = 'queued' AND NOT EXISTS (SELECT 1 FROM work_items AS other WHERE "
      "other.id != ?1 AND other.status = 'running' AND other.dedup_key LIKE ?4 ESCAPE '\\')",
      id, lease_expires_at, now, escape_like_prefix(dedup_prefix));
}

std::optional<WorkItem> RuntimeStateStore::find_work_item_by_dedup_key(std::string_view dedup_key) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  return state_storage([&] { return db.query_row(kSelectByDedupKey, read_work_item, dedup_key); });
}

// Answers the most recently updated first, in any status. An empty prefix returns the whole table.
std::vector<WorkItem> RuntimeStateStore::find_work_items_by_dedup_prefix(
    std::string_view dedup_prefix) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  return state_storage([&] {
    return db.query_rows(kSelectByDedupPrefix, read_work_item, escape_like_prefix(dedup_prefix));
  });
}

// The comparison is strict and textual: a lease equal to the cutoff stays running, and both texts
// must have the same time format to sort correctly. Running items without a lease are never
// touched. attempts is kept, so the next claim counts on, and first_seen_at keeps the item's place
// in the queue.
int64_t RuntimeStateStore::requeue_expired_work_items(std::string_view cutoff,
                                                      std::string_view now) {
  const MutexLock lock(mutex_);
  return change(
      "UPDATE work_items SET status = 'queued', lease_expires_at = NULL, updated_at = ?2 WHERE "
      "status = 'running' AND lease_expires_at IS NOT NULL AND lease_expires_at < ?1",
      cutoff, now);
}

// Shared by both completions; the caller holds the lock. A none notebook_id or run_id keeps the
// stored one, whereas a none error clears it. set_result tells "leave the result" from "store this
// result", since a none result_json is itself a value to store. The WHERE tests the id alone, so 0
// means no such item; completing a dismissed item as done answers 1 and leaves it dismissed.
int64_t RuntimeStateStore::complete(std::string_view id, const WorkItemCompletion& c,
                                    bool set_result, std::optional<std::string_view> result_json,
                                    std::string_view now) {
  return change(
      "UPDATE work_items SET status = CASE WHEN status = 'dismissed' THEN 'dismissed' ELSE ?2 "
      "END, notebook_id = COALESCE(?3, notebook_id), run_id = COALESCE(?4, run_id), error = "
      "?5, result_json = CASE WHEN ?6 THEN ?7 ELSE result_json END, lease_expires_at = NULL, "
      "updated_at = ?8 WHERE id = ?1",
      id, work_item_status_text(c.status), c.notebook_id, c.run_id, c.error, set_result,
      result_json, now);
}

int64_t RuntimeStateStore::complete_work_item(std::string_view id, const WorkItemCompletion& c,
                                              std::string_view now) {
  const MutexLock lock(mutex_);
  // With set_result false the none passed for the result is ignored and the stored one stays.
  return complete(id, c, false, std::nullopt, now);
}

int64_t RuntimeStateStore::complete_work_item_with_result(
    std::string_view id, const WorkItemCompletion& c, std::optional<std::string_view> result_json,
    std::string_view now) {
  const MutexLock lock(mutex_);
  // With set_result true a none result_json overwrites an earlier result with NULL.
  return complete(id, c, true, result_json, now);
}

// attempts is not reset, so it counts claims across retries: an item claimed once, failed,
// requeued and claimed again stands at 2. The last error also stays readable while the item waits.
int64_t RuntimeStateStore::requeue_failed_work_item(std::string_view id,
                                                    std::string_view next_attempt_at,
                                                    std::string_view now) {
  const MutexLock lock(mutex_);
  return change(
      "UPDATE work_items SET status = 'queued', next_attempt_at = ?2, lease_expires_at = NULL, "
      "updated_at = ?3 WHERE id = ?1 AND status = 'failed'",
      id, next_attempt_at, now);
}

// Running and done items are left as they are, and so is one already dismissed; these cases and a
// missing id all answer 0.
int64_t RuntimeStateStore::dismiss_work_item(std::string_view id, std::string_view now) {
  const MutexLock lock(mutex_);
  return change(
      "UPDATE work_items SET status = 'dismissed', lease_expires_at = NULL, next_attempt_at = "
      "NULL, updated_at = ?2 WHERE id = ?1 AND status IN ('queued', 'failed', 'unroutable', "
      "'unreadable')",
      id, now);
}

std::vector<std::string> RuntimeStateStore::dismiss_queued_work_items(
    std::optional<std::string_view> source, std::optional<std::string_view> queue_name,
    std::string_view now) {
  const MutexLock lock(mutex_);
  sqlite::Connection& db = locked_connection();
  return state_storage([&] {
    // A none filter binds NULL, which makes its IS NULL test true and switches it off; with both
    // none, all queued items go, including those not yet due. A given queue_name skips rows whose
    // queue_name is NULL, because NULL = text is not true. SQLite does not promise an order for
    // RETURNING rows, so the ids come unsorted.
    return db.query_rows(
        "UPDATE work_items SET status = 'dismissed', lease_expires_at = NULL, next_attempt_at = "
        "NULL, updated_at = ?3 WHERE status = 'queued' AND (?1 IS NULL OR source = ?1) AND (?2 IS "
        "NULL OR queue_name = ?2) RETURNING id",
        [](const Statement& s) { return s.text("id"); }, source, queue_name, now);
  });
}

// The status before the dismissal is not stored, so even an item dismissed while queued comes back
// as failed. It takes requeue_failed_work_item or reroute_work_item to make it claimable again.
int64_t RuntimeStateStore::undismiss_work_item(std::string_view id, std::string_view now) {
  const MutexLock lock(mutex_);
  return change(
      "UPDATE work_items SET status = 'failed', updated_at = ?2 WHERE id = ?1 AND status = "
      "'dismissed'",
      id, now);
}

// Unlike complete, none values here overwrite: a reroute without a queue_name or error sets that
// column to NULL. The id, dedup_key, kind, notebook_id, run_id and first_seen_at are kept, so an
// item rerouted to queued takes its old place in the oldest-first order. An answer of 0 means a
// missing id or one of the three excluded statuses.
int64_t RuntimeStateStore::reroute_work_item(std::string_view id, const WorkItemReroute& r,
                                             std::string_view now) {
  const MutexLock lock(mutex_);
  return change(
      "UPDATE work_items SET payload_json = ?2, queue_name = ?3, product_key = ?4, recipe_key = "
      "?5, status = ?6, error = ?7, attempts = 0, lease_expires_at = NULL, next_attempt_at = "
      "NULL, started_at = NULL, result_json = NULL, updated_at = ?8 WHERE id = ?1 AND status "
      "NOT IN ('running', 'done', 'dismissed')",
      id, r.payload_json, r.queue_name, r.product_key, r.recipe_key,
      work_item_status_text(r.status), r.error, now);
}

}  // namespace norva::runtime_state
