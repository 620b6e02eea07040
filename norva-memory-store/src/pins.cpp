// Pins and their notices, pass leases, and the owner's index state.
#include "norva-memory-store/src/memory_store.hpp"
#include "norva-memory-store/src/sql.hpp"
#include "norva-sqlite/src/transaction.hpp"

namespace norva::memory {

using detail::secure_delete_on;
using sqlite::Connection;

namespace {

// A session without a pin row and a pin without notices both give an empty list. Callers read
// inside their own write transaction, because they go on to overwrite the same column and a notice
// stored in between would be lost.
std::vector<PinNotice> stored_notices(Connection& db, std::string_view owner,
                                      std::string_view session_id) {
  std::optional<std::string> text = db.query_row(
      "SELECT notices FROM memory_pins WHERE owner = ?1 AND session_id = ?2",
      [](const sqlite::Statement& r) { return r.text(0); }, owner, session_id);
  return text ? detail::read_notices_json(*text) : std::vector<PinNotice>{};
}

// Raises the owner's index epoch (a new row starts at 1).
void raise_epoch(Connection& db, std::string_view owner) {
  // The increment is done in SQL, so no earlier read is needed. An owner without a row reads as
  // epoch 0 in read_owner_index, so starting at 1 is a rise for a new owner too.
  db.execute(
      "INSERT INTO memory_owner_state (owner, index_epoch) VALUES (?1, 1) "
      "ON CONFLICT (owner) DO UPDATE SET index_epoch = index_epoch + 1",
      owner);
}

}  // namespace

// None means that the session has never pinned or that its pin was deleted. The epoch may be -1
// after bump_index_epoch; the text is then still returned, and judging it stale is left to the
// caller. Pending notices are not part of the result; take_pin_notices hands those out.
std::optional<MemoryPin> MemoryStore::read_memory_pin(std::string_view owner,
                                                      std::string_view session_id) {
  return on_store([&](Connection& db) {
    return db.query_row(
        "SELECT boundary_id, provider, epoch, text FROM memory_pins "
        "WHERE owner = ?1 AND session_id = ?2",
        [](const sqlite::Statement& r) {
          return MemoryPin{r.optional_text(0), r.optional_text(1), r.int64(2), r.text(3)};
        },
        owner, session_id);
  });
}

// Stores the session's pin and, with `announce`, also turns topics not yet announced into notices.
// Only the fresh notices are returned, while the row keeps the older pending ones as well. Without
// `announce` the result is empty and the pending notices are written back unchanged.
std::vector<PinNotice> MemoryStore::write_memory_pin(std::string_view owner,
                                                     std::string_view session_id,
                                                     const MemoryPin& pin, bool announce) {
  return on_store([&](Connection& db) {
    sqlite::WriteTransaction tx(db);
    std::vector<PinNotice> fresh;
    if (announce) {
      // This must run before the UPDATE below, which fills announced_hash and would leave no topic
      // to pick. A topic qualifies while it is in the index text and its announced hash is still
      // empty.
      for (const MemoryTopic& topic : detail::list_live_topics(db, owner)) {
        if (!topic.injected_text_hash.empty() && topic.announced_hash.empty()) {
          fresh.push_back({topic.id, topic.title, topic.description});
        }
      }
      // The copy covers every live topic of the owner, not just the fresh ones. With injected 'a'
      // and announced '' a topic gives a notice and ends at announced 'a'; when its text later
      // hashes to 'b', announced follows to 'b' without a second notice. A topic outside the index
      // text goes back to '', so it is announced again if it returns.
      db.execute(
          "UPDATE memory_topics SET announced_hash = injected_text_hash "
          "WHERE owner = ?1 AND state = 'live'",
          owner);
    }
    // The upsert replaces the whole notices column, so the pending ones are merged in first. With
    // A stored and B fresh, the row ends as A, B and the caller gets B.
    std::vector<PinNotice> notices = stored_notices(db, owner, session_id);
    notices.insert(notices.end(), fresh.begin(), fresh.end());
    const std::string notices_text = detail::notices_json(notices);
    db.execute(
        "INSERT INTO memory_pins (owner, session_id, boundary_id, provider, epoch, text, notices) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (owner, session_id) DO UPDATE SET "
        "boundary_id = excluded.boundary_id, provider = excluded.provider, "
        "epoch = excluded.epoch, text = excluded.text, notices = excluded.notices",
        owner, session_id, pin.boundary_id, pin.provider, pin.epoch, pin.text, notices_text);
    tx.commit();
    return fresh;
  });
}

// Reading and clearing share one write transaction, so a notice is handed out once and none can
// slip in between the two steps and be wiped unseen. A second call returns an empty list, as does
// a session without a pin.
std::vector<PinNotice> MemoryStore::take_pin_notices(std::string_view owner,
                                                     std::string_view session_id) {
  return on_store([&](Connection& db) {
    sqlite::WriteTransaction tx(db);
    std::vector<PinNotice> notices = stored_notices(db, owner, session_id);
    db.execute("UPDATE memory_pins SET notices = '[]' WHERE owner = ?1 AND session_id = ?2", owner,
               session_id);
    tx.commit();
    return notices;
  });
}

// None means that no row exists yet for this owner and pass kind; a released lease still has its
// row, without a holder. No time is compared here, so a returned holder may already have expired.
std::optional<MemoryLease> MemoryStore::read_memory_lease(std::string_view owner,
                                                          std::string_view pass_kind) {
  return on_store([&](Connection& db) {
    return db.query_row(
        "SELECT lease_owner, lease_expires_at, last_pass_at, consecutive_rejections, "
        "paused_until FROM memory_leases WHERE owner = ?1 AND pass_kind = ?2",
        [](const sqlite::Statement& r) {
          return MemoryLease{r.optional_text(0), r.optional_text(1), r.optional_text(2), r.int64(3),
                             r.optional_text(4)};
        },
        owner, pass_kind);
  });
}

// Takes the lease if it is free or has run out; an expiry equal to `now` counts as run out. A
// holder whose lease still runs gets false as well and has to use renew_memory_lease. The pause is
// not looked at, so a caller that honours paused_until must read it itself.
bool MemoryStore::acquire_memory_lease(std::string_view owner, std::string_view pass_kind,
                                       std::string_view lease_owner, std::string_view now,
                                       std::string_view expiry) {
  return on_store([&](Connection& db) {
    sqlite::WriteTransaction tx(db);  // the write lock before the row is read
    // The UPDATE below can only take a row that exists; an existing row, held or free, is left as
    // it is.
    db.execute("INSERT OR IGNORE INTO memory_leases (owner, pass_kind) VALUES (?1, ?2)", owner,
               pass_kind);
    const bool taken = db.execute(
                           "UPDATE memory_leases SET lease_owner = ?3, lease_expires_at = ?5 "
                           "WHERE owner = ?1 AND pass_kind = ?2 AND (lease_owner IS NULL "
                           "OR lease_expires_at IS NULL OR lease_expires_at <= ?4)",
                           owner, pass_kind, lease_owner, now, expiry) > 0;
    tx.commit();
    return taken;
  });
}

// Checks the holder's name but not the time, so a lease that has run out can still be extended
// until another holder takes it. False means that this holder no longer has it.
bool MemoryStore::renew_memory_lease(std::string_view owner, std::string_view pass_kind,
                                     std::string_view lease_owner, std::string_view expiry) {
  return on_store([&](Connection& db) {
    return db.execute(
               "UPDATE memory_leases SET lease_expires_at = ?4 "
               "WHERE owner = ?1 AND pass_kind = ?2 AND lease_owner = ?3",
               owner, pass_kind, lease_owner, expiry) > 0;
  });
}

// Both branches match on the holder, so a late release by a pass whose lease was taken over
// changes nothing, and the caller is not told.
void MemoryStore::release_memory_lease(std::string_view owner, std::string_view pass_kind,
                                       std::string_view lease_owner, const LeaseRelease& release) {
  on_store([&](Connection& db) {
    if (const auto* completed = std::get_if<LeaseCompleted>(&release)) {
      // Success ends the run of rejections but leaves paused_until as it was.
      db.execute(
          "UPDATE memory_leases SET lease_owner = NULL, lease_expires_at = NULL, "
          "last_pass_at = ?4, consecutive_rejections = 0 "
          "WHERE owner = ?1 AND pass_kind = ?2 AND lease_owner = ?3",
          owner, pass_kind, lease_owner, completed->at);
      return;
    }
    // SQLite computes every SET expression from the row's old values, so both CASEs see the same
    // count. With threshold 3 the count goes 0, 1, 2; the third rejection finds 2 >= 2, sets the
    // pause and returns the count to 0. A threshold of 1 or 0 pauses at the first rejection.
    const auto& rejected = std::get<LeaseRejected>(release);
    // The comparison is written as a subtraction so that a threshold of the largest integer
    // cannot overflow the count plus one.
    db.execute(
        "UPDATE memory_leases SET lease_owner = NULL, lease_expires_at = NULL, "
        "paused_until = CASE WHEN consecutive_rejections >= ?4 - 1 THEN ?5 "
        "ELSE paused_until END, "
        "consecutive_rejections = CASE WHEN consecutive_rejections >= ?4 - 1 THEN 0 "
        "ELSE consecutive_rejections + 1 END "
        "WHERE owner = ?1 AND pass_kind = ?2 AND lease_owner = ?3",
        owner, pass_kind, lease_owner, rejected.threshold, rejected.pause_until);
  });
}

OwnerIndexState MemoryStore::read_owner_index(std::string_view owner) {
  return on_store([&](Connection& db) {
    return db
        .query_row(
            "SELECT index_epoch, index_text, index_provider, compaction_pending "
            "FROM memory_owner_state WHERE owner = ?1",
            [](const sqlite::Statement& r) {
              return OwnerIndexState{r.int64(0), r.text(1), r.optional_text(2), r.int64(3) != 0};
            },
            owner)
        .value_or(OwnerIndexState{});
  });
}

// The rebuild, the epoch and the stale marks commit together, so a builder that throws leaves the
// old index and its pins in force.
void MemoryStore::bump_index_epoch(std::string_view owner, std::string_view now,
                                   const IndexBuilder& builder) {
  on_store([&](Connection& db) {
    secure_delete_on(db);  // the rebuild may delete topics
    sqlite::WriteTransaction tx(db);
    detail::rebuild_topic_index(db, owner, now, builder);
    raise_epoch(db, owner);
    // Epochs start at 0 and rise, so -1 matches none of them. The pins keep their text and notices
    // until write_memory_pin replaces them.
    db.execute("UPDATE memory_pins SET epoch = -1 WHERE owner = ?1", owner);
    tx.commit();
  });
}

// Touches only the flag, so the epoch and index text of an existing row stay.
void MemoryStore::set_compaction_pending(std::string_view owner, bool pending) {
  on_store([&](Connection& db) {
    db.execute(
        "INSERT INTO memory_owner_state (owner, compaction_pending) VALUES (?1, ?2) "
        "ON CONFLICT (owner) DO UPDATE SET compaction_pending = excluded.compaction_pending",
        owner, pending);
  });
}

// The result counts topics and pins together; deleted leases are left out of it.
int64_t MemoryStore::delete_owner_topics(std::string_view owner) {
  return on_store([&](Connection& db) {
    secure_delete_on(db);
    sqlite::WriteTransaction tx(db);
    int64_t deleted = db.execute("DELETE FROM memory_topics WHERE owner = ?1", owner);
    deleted += db.execute("DELETE FROM memory_pins WHERE owner = ?1", owner);
    // A pass still running loses its lease here: its next renewal returns false and its release
    // has no effect.
    db.execute("DELETE FROM memory_leases WHERE owner = ?1", owner);
    // The epoch is raised rather than removed with the rest, so an epoch seen before the deletion
    // does not come round again. The pending compaction flag is left alone.
    db.execute(
        "INSERT INTO memory_owner_state (owner, index_epoch) VALUES (?1, 1) "
        "ON CONFLICT (owner) DO UPDATE SET index_epoch = index_epoch + 1, index_text = '', "
        "index_provider = NULL",
        owner);
    tx.commit();
    return deleted;
  });
}

}  // namespace norva::memory
