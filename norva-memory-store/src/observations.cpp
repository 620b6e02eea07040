// Observations and suppressions.
#include <sqlite3.h>

#include <limits>

#include "norva-memory-store/src/memory_store.hpp"
#include "norva-memory-store/src/sql.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sqlite/src/transaction.hpp"

namespace norva::memory {

namespace detail {

// Reads by column position, so a SELECT that uses it must name these 18 columns in exactly this
// order; the five full-row reads in these operations do. A column inserted in the middle of one
// list would shift every later field without an error. Columns read with optional_text or
// optional_int64 keep NULL apart from an empty text or a zero.
MemoryObservation read_observation(const sqlite::Statement& r) {
  MemoryObservation o;
  o.id = r.text(0);
  o.owner = r.text(1);
  o.type = r.text(2);
  o.pref_key = r.optional_text(3);
  o.pref_value = r.optional_text(4);
  o.statement = r.optional_text(5);
  // The keyword list is stored as one JSON text and read as non-optional, so statements that blank
  // keywords write '[]' rather than NULL.
  o.keywords = read_strings_json(r.text(6));
  o.topic_hint = r.optional_text(7);
  o.provider = r.text(8);
  o.source_session = r.optional_text(9);
  o.source_turn_from = r.optional_int64(10);
  o.source_turn_through = r.optional_int64(11);
  o.created_at = r.text(12);
  o.updated_at = r.text(13);
  o.revision = r.int64(14);
  o.state = r.text(15);
  o.user_confirmed = r.int64(16) != 0;
  o.topic_id = r.optional_text(17);
  return o;
}

// Works on the connection it is given and takes no lock itself, so it can run inside an operation
// that is already on the store. The rows come in no promised order, and an owner without folded
// rows gives an empty vector.
std::vector<MemoryObservation> folded_observations(sqlite::Connection& db, std::string_view owner) {
  return db.query_rows(
      "SELECT id, owner, type, pref_key, pref_value, statement, keywords, topic_hint, provider, "
      "source_session, source_turn_from, source_turn_through, created_at, updated_at, revision, "
      "state, user_confirmed, topic_id FROM memory_observations "
      "WHERE owner = ?1 AND state = 'folded'",
      read_observation, owner);
}

}  // namespace detail

using detail::read_observation;
using detail::secure_delete_on;
using sqlite::Connection;

namespace {

// Runs in whatever lock and transaction the caller holds. The values are bound in the order of the
// placeholders, so the column list, ?1 to ?18 and the arguments must change together. defer_count
// is not among the columns: a new row takes the table's default for it, and MemoryObservation does
// not carry it.
void insert_observation(Connection& db, const MemoryObservation& o) {
  db.execute(
      "INSERT INTO memory_observations (id, owner, type, pref_key, pref_value, statement, "
      "keywords, topic_hint, provider, source_session, source_turn_from, source_turn_through, "
      "created_at, updated_at, revision, state, user_confirmed, topic_id) VALUES (?1, ?2, ?3, "
      "?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)",
      o.id, o.owner, o.type, o.pref_key, o.pref_value, o.statement,
      detail::strings_json(o.keywords), o.topic_hint, o.provider, o.source_session,
      o.source_turn_from, o.source_turn_through, o.created_at, o.updated_at, o.revision, o.state,
      o.user_confirmed, o.topic_id);
}

}  // namespace

void MemoryStore::store_captured_observation(const MemoryObservation& o) {
  on_store([&](Connection& db) {
    secure_delete_on(db);
    insert_observation(db, o);
  });
}

void MemoryStore::store_captured_observations(std::span<const MemoryObservation> observations) {
  // An empty span returns before the lock is taken or a transaction is begun.
  if (observations.empty()) return;
  on_store([&](Connection& db) {
    secure_delete_on(db);
    sqlite::WriteTransaction tx(db);
    // With rows a, b and a second a, the third insert breaks the id constraint and throws past
    // commit(), so the transaction's destructor also takes back the first a and b.
    for (const MemoryObservation& o : observations) insert_observation(db, o);
    tx.commit();
  });
}

InboxProviderSplit MemoryStore::scan_observation_words(
    std::string_view owner, std::string_view provider,
    const std::function<void(const ObservationWords& words)>& visit) {
  // Comparing and counting share one pass, so both describe the same set of rows. `visit` runs
  // under the file's lock with the statement still open, so it should be quick and must not reach
  // the file by another way.
  return on_store([&](Connection& db) {
    sqlite::Statement s = db.prepare_cached(
        "SELECT type, pref_key, pref_value, statement, state = 'inbox', provider = ?2 "
        "FROM memory_observations WHERE owner = ?1 AND state IN ('inbox', 'folded')");
    s.bind_all(owner, provider);
    InboxProviderSplit split;
    while (s.step()) {
      // The views point into the statement's current row, which the next step() replaces; a
      // visitor that wants to keep a text has to copy it.
      visit({s.text_view(0), s.optional_text_view(1), s.optional_text_view(2),
             s.optional_text_view(3)});
      // Columns 4 and 5 are SQL comparisons that yield 1 or 0. For provider A, an inbox row of A,
      // an inbox row of B and a folded row of A give a split of 1 and 1: the folded row is visited
      // but not counted.
      if (s.int64(4) != 0) ++(s.int64(5) != 0 ? split.from_provider : split.from_other_providers);
    }
    return split;
  });
}

std::optional<MemoryObservation> MemoryStore::get_observation(std::string_view owner,
                                                              std::string_view id) {
  // A row that is deleted or expired, or that belongs to another owner, answers none, just as an
  // unknown id does.
  return on_store([&](Connection& db) {
    return db.query_row(
        "SELECT id, owner, type, pref_key, pref_value, statement, keywords, topic_hint, "
        "provider, source_session, source_turn_from, source_turn_through, created_at, "
        "updated_at, revision, state, user_confirmed, topic_id FROM memory_observations "
        "WHERE owner = ?1 AND id = ?2 AND state IN ('inbox', 'folded')",
        read_observation, owner, id);
  });
}

std::vector<MemoryObservation> MemoryStore::list_observations(std::string_view owner) {
  return on_store([&](Connection& db) {
    return db.query_rows(
        "SELECT id, owner, type, pref_key, pref_value, statement, keywords, topic_hint, "
        "provider, source_session, source_turn_from, source_turn_through, created_at, "
        "updated_at, revision, state, user_confirmed, topic_id FROM memory_observations "
        "WHERE owner = ?1 AND state IN ('inbox', 'folded') ORDER BY created_at DESC, id ASC",
        read_observation, owner);
  });
}

std::vector<MemoryObservation> MemoryStore::select_inbox_observations(std::string_view owner,
                                                                      std::string_view provider,
                                                                      uint64_t limit) {
  // SQLite's LIMIT is signed and a negative one means no limit. Without the clamp, a limit of 2^63
  // would turn negative in the cast; with it, it becomes 2^63 - 1. A limit of 0 still answers no
  // rows.
  const auto bound = static_cast<int64_t>(
      std::min<uint64_t>(limit, static_cast<uint64_t>(std::numeric_limits<int64_t>::max())));
  return on_store([&](Connection& db) {
    return db.query_rows(
        "SELECT id, owner, type, pref_key, pref_value, statement, keywords, topic_hint, "
        "provider, source_session, source_turn_from, source_turn_through, created_at, "
        "updated_at, revision, state, user_confirmed, topic_id FROM memory_observations "
        "WHERE owner = ?1 AND provider = ?2 AND state = 'inbox' "
        "ORDER BY defer_count ASC, created_at ASC, id ASC LIMIT ?3",
        read_observation, owner, provider, bound);
  });
}

std::vector<MemoryObservation> MemoryStore::select_preference_observations(
    std::string_view owner, std::string_view provider) {
  // Takes confirmed and unconfirmed rows alike. The order is the reverse of list_observations, so
  // when two rows share a pref_key the one created later also comes later in the result.
  return on_store([&](Connection& db) {
    return db.query_rows(
        "SELECT id, owner, type, pref_key, pref_value, statement, keywords, topic_hint, "
        "provider, source_session, source_turn_from, source_turn_through, created_at, "
        "updated_at, revision, state, user_confirmed, topic_id FROM memory_observations "
        "WHERE owner = ?1 AND provider = ?2 AND type = 'user_preference' "
        "AND state IN ('inbox', 'folded') ORDER BY created_at ASC, id ASC",
        read_observation, owner, provider);
  });
}

InboxCount MemoryStore::count_memory_inbox(std::string_view owner, std::string_view provider) {
  return on_store([&](Connection& db) {
    // An aggregate without GROUP BY yields one row even when nothing matches: the count is then 0
    // and MIN is NULL, which becomes an empty optional. Rows deferred at least once are left out
    // here, although select_inbox_observations still returns them after the others.
    auto row = db.query_row(
        "SELECT COUNT(*), MIN(created_at) FROM memory_observations "
        "WHERE owner = ?1 AND provider = ?2 AND state = 'inbox' AND defer_count = 0",
        [](const sqlite::Statement& r) {
          return InboxCount{std::max<int64_t>(0, r.int64(0)), r.optional_text(1)};
        },
        owner, provider);
    return row.value_or(InboxCount{});
  });
}

InboxProviderSplit MemoryStore::inbox_provider_split(std::string_view owner,
                                                     std::string_view provider) {
  return on_store([&](Connection& db) {
    // Each comparison is 1 or 0, so its SUM counts the matching rows. SUM over no rows is NULL,
    // hence the COALESCE to 0 for an empty inbox. Deferred rows count here, unlike in
    // count_memory_inbox.
    auto row = db.query_row(
        "SELECT COALESCE(SUM(provider = ?2), 0), COALESCE(SUM(provider != ?2), 0) "
        "FROM memory_observations WHERE owner = ?1 AND state = 'inbox'",
        [](const sqlite::Statement& r) {
          return InboxProviderSplit{r.int64(0), r.int64(1)};
        },
        owner, provider);
    return row.value_or(InboxProviderSplit{});
  });
}

bool MemoryStore::confirm_observation(std::string_view owner, std::string_view id,
                                      std::string_view now) {
  return on_store([&](Connection& db) {
    // Confirming a row twice still matches it, so the second call also answers true, raises the
    // revision and moves updated_at. The flag set here exempts the row from blank_stale_facts and
    // from the age limit in purge_dead_observations.
    return db.execute(
               "UPDATE memory_observations SET user_confirmed = 1, updated_at = ?3, "
               "revision = revision + 1 "
               "WHERE owner = ?1 AND id = ?2 AND state IN ('inbox', 'folded')",
               owner, id, now) > 0;
  });
}

bool MemoryStore::edit_observation(std::string_view owner, std::string_view id,
                                   const std::optional<std::string>& pref_value,
                                   const std::optional<std::string>& statement,
                                   std::string_view now) {
  return on_store([&](Connection& db) {
    secure_delete_on(db);
    // Both texts are overwritten, whichever of them changed, so the caller passes the one it wants
    // to keep as well. An edit also counts as the user's confirmation.
    return db.execute(
               "UPDATE memory_observations SET pref_value = ?3, statement = ?4, "
               "user_confirmed = 1, updated_at = ?5, revision = revision + 1 "
               "WHERE owner = ?1 AND id = ?2 AND state IN ('inbox', 'folded')",
               owner, id, pref_value, statement, now) > 0;
  });
}

bool MemoryStore::forget_observation(std::string_view owner, std::string_view id,
                                     std::string_view now) {
  return on_store([&](Connection& db) {
    secure_delete_on(db);
    // The row itself stays until purge_dead_observations removes it. Since the WHERE accepts live
    // states only, forgetting the same id again answers false and leaves the tombstone's revision
    // and time alone.
    return db.execute(
               "UPDATE memory_observations SET pref_value = NULL, statement = NULL, "
               "topic_hint = NULL, source_session = NULL, source_turn_from = NULL, "
               "source_turn_through = NULL, keywords = '[]', state = 'deleted', "
               "updated_at = ?3, revision = revision + 1 "
               "WHERE owner = ?1 AND id = ?2 AND state IN ('inbox', 'folded')",
               owner, id, now) > 0;
  });
}

bool MemoryStore::delete_observation(std::string_view owner, std::string_view id) {
  return on_store([&](Connection& db) {
    secure_delete_on(db);
    // Unlike forget_observation this leaves no tombstone, and it also matches rows that are
    // already deleted or expired.
    return db.execute("DELETE FROM memory_observations WHERE owner = ?1 AND id = ?2", owner, id) >
           0;
  });
}

int64_t MemoryStore::blank_stale_facts(std::string_view owner, std::string_view cutoff) {
  return on_store([&](Connection& db) {
    secure_delete_on(db);
    // Folded rows are still read after this, so keywords become an empty JSON list. The last
    // condition skips rows whose statement is already gone, so a second run with the same cutoff
    // answers 0. Times are compared as text, which needs `cutoff` in the same sortable format as
    // created_at.
    return db.execute(
        "UPDATE memory_observations SET statement = NULL, topic_hint = NULL, keywords = '[]' "
        "WHERE owner = ?1 AND state = 'folded' AND type = 'institution_fact' "
        "AND user_confirmed = 0 AND created_at < ?2 AND statement IS NOT NULL",
        owner, cutoff);
  });
}

int64_t MemoryStore::purge_dead_observations(std::string_view owner, std::string_view provider,
                                             std::string_view observation_cutoff,
                                             std::string_view suppression_cutoff,
                                             std::span<const std::string> sessions) {
  return on_store([&](Connection& db) {
    secure_delete_on(db);
    sqlite::WriteTransaction tx(db);
    // Deleted and expired rows go whatever their age. The cutoff applies only to unconfirmed inbox
    // rows of other providers; inbox rows of `provider` stay however old they are.
    int64_t deleted = db.execute(
        "DELETE FROM memory_observations WHERE owner = ?1 AND (state IN ('deleted', 'expired') "
        "OR (state = 'inbox' AND provider != ?2 AND user_confirmed = 0 AND created_at < ?3))",
        owner, provider, observation_cutoff);
    // Age is counted from the last record_suppression, which renews created_at. A private
    // fingerprint that names a session is spared here even when it is older than the cutoff;
    // without a session it ages out like a public one.
    deleted += db.execute(
        "DELETE FROM memory_suppressions WHERE owner = ?1 AND created_at < ?2 "
        "AND (privacy_bit = 0 OR source_session IS NULL)",
        owner, suppression_cutoff);
    // Private fingerprints go by session and not by age: one recorded a moment ago is deleted if
    // its session is listed. A row removed by the statement above can't match again, so the sum
    // counts each row once, and an empty span skips this step.
    for (const std::string& session : sessions) {
      deleted += db.execute(
          "DELETE FROM memory_suppressions WHERE owner = ?1 AND privacy_bit = 1 "
          "AND source_session = ?2",
          owner, session);
    }
    tx.commit();
    return deleted;
  });
}

int64_t MemoryStore::delete_owner_observations(std::string_view owner) {
  return on_store([&](Connection& db) {
    secure_delete_on(db);
    // Takes rows in every state, tombstones included. The owner's suppressions are in another
    // table and stay.
    return db.execute("DELETE FROM memory_observations WHERE owner = ?1", owner);
  });
}

void MemoryStore::unlink_observation_session(std::string_view session_id) {
  on_store([&](Connection& db) {
    // The turn range refers to turns of that session, so it is cleared together with the link.
    // There is no filter on owner or state, and updated_at stays as it was.
    db.execute(
        "UPDATE memory_observations SET source_session = NULL, source_turn_from = NULL, "
        "source_turn_through = NULL WHERE source_session = ?1",
        session_id);
  });
}

void MemoryStore::vacuum_memory_store() {
  platform::Env& env = access_.env();
  // The wait goes through the file's Env, and the lambda may hold it by reference because the
  // overload below finishes with it before returning.
  vacuum_memory_store([&env](std::chrono::milliseconds wait) { env.sleep_for(wait); });
}

void MemoryStore::vacuum_memory_store(const Sleep& sleep) {
  // SQLite refuses VACUUM inside an open transaction, so calling this within write_together fails
  // here, before any checkpoint.
  on_store([](Connection& db) { db.execute_batch("VACUUM"); });
  // Each attempt holds the file's lock for itself only; the waits between them hold nothing.
  auto checkpoint_busy = [this] {
    return on_store([](Connection& db) {
      sqlite::Statement s = db.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
      return s.step() && s.int64(0) != 0;
    });
  };
  if (!checkpoint_busy()) return;
  // At most three attempts are made: one at once, one after 50 ms and one 100 ms after that. The
  // first that is not busy ends the operation.
  for (const auto wait : {std::chrono::milliseconds(50), std::chrono::milliseconds(100)}) {
    sleep(wait);
    if (!checkpoint_busy()) return;
  }
  // Thrown inside on_store so that it is turned into the same storage error as a failure from
  // SQLite itself, with the busy code kept in its cause.
  on_store(
      [](Connection&) { throw sqlite::SqliteError(SQLITE_BUSY, std::string(kWalNotTruncated)); });
}

bool MemoryStore::is_suppressed(std::string_view owner, std::string_view hmac) {
  return on_store([&](Connection& db) {
    // The mere presence of the fingerprint decides; neither its privacy nor its age is looked at,
    // so an old one counts until purge_dead_observations removes it.
    return db
        .query_row(
            "SELECT 1 FROM memory_suppressions WHERE owner = ?1 AND hmac = ?2 LIMIT 1",
            [](const sqlite::Statement&) { return true; }, owner, hmac)
        .has_value();
  });
}

void MemoryStore::record_suppression(std::string_view owner, std::string_view hmac, bool privacy,
                                     const std::optional<std::string>& source_session,
                                     std::string_view now) {
  on_store([&](Connection& db) {
    // Unqualified columns are the stored row and `excluded` is the new one. If a private row with
    // session s1 is recorded again as public, MAX(1, 0) keeps it private and s1 stays; if a public
    // row is recorded as private with s2, it becomes private with s2. The conflict clause relies
    // on (owner, hmac) being unique.
    db.execute(
        "INSERT INTO memory_suppressions (owner, hmac, privacy_bit, source_session, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (owner, hmac) DO UPDATE SET "
        "privacy_bit = MAX(privacy_bit, excluded.privacy_bit), "
        "source_session = CASE WHEN excluded.privacy_bit = 1 THEN excluded.source_session "
        "ELSE source_session END, created_at = excluded.created_at",
        owner, hmac, privacy, source_session, now);
  });
}

std::vector<std::string> MemoryStore::private_source_sessions(std::string_view owner) {
  return on_store([&](Connection& db) {
    // Several fingerprints of one session give it once, in no set order. These are the values that
    // purge_dead_observations matches against its `sessions`; private rows without a session are
    // left out, since that purge removes them by age.
    return db.query_rows(
        "SELECT DISTINCT source_session FROM memory_suppressions "
        "WHERE owner = ?1 AND privacy_bit = 1 AND source_session IS NOT NULL",
        [](const sqlite::Statement& r) { return r.text(0); }, owner);
  });
}

}  // namespace norva::memory
