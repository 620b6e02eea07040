// The institution memory's store: its tables in the catalog file `catalog.norvadb`
// (observations, suppressions, topics, pins, leases, owner state, proposals, counts and chips),
// their migration steps (schema.hpp) and every statement on them.
//
// Ownership: a MemoryStore borrows the catalog file (or a write on it, file.hpp), which must
// outlive it, and runs every statement on the file's one connection; it keeps nothing else, so
// callers make one per use. Every operation holds the file's lock once, for its whole length;
// inside write_together the operations share one write transaction and the lock it holds.
//
// Threads: any thread may call any operation; the file's lock serialises them with each other
// and with the other stores on the file. Across connections (other kits, other processes) the
// pass lease, taken in a write transaction, is the one guard.
//
// Transactions: an operation of several statements runs in one transaction and rolls back
// whole on failure; those that write begin "BEGIN IMMEDIATE" (a deferred transaction that reads
// before it writes would fail at once, without waiting, when another connection wrote
// meanwhile), those that only read begin deferred. Called inside a transaction the caller has
// open on the connection, they are savepoints of it.
//
// Secure delete: before an operation deletes or blanks memory text it switches SQLite's
// `secure_delete` on for the connection (it stays on), so that the text is zeroed in the file.
//
// Errors: every SQLite failure throws catalog::CatalogStoreError (Sqlite kind, "storage error:
// {}") with the SqliteError as its cause. Matching no row is not an error: single-row changes
// then return false and reads return none.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "norva-catalog-store/src/error.hpp"
#include "norva-catalog-store/src/file.hpp"
#include "norva-memory-store/src/records.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/src/transaction.hpp"

namespace norva::memory {

// How the store waits between checkpoint attempts (tests inject their own).
using Sleep = std::function<void(std::chrono::milliseconds)>;

// The message of the busy failure of vacuum_memory_store.
inline constexpr std::string_view kWalNotTruncated =
    "the memory store's WAL could not be truncated";

// The type and texts of one observation, as a scan sees them: the views last for one call of
// the visitor.
struct ObservationWords {
  std::string_view type;
  std::optional<std::string_view> pref_key;
  std::optional<std::string_view> pref_value;
  std::optional<std::string_view> statement;
};

class MemoryStore {
 public:
  explicit MemoryStore(catalog::CatalogFile& file) noexcept : access_(file) {}
  // A store whose operations join the caller's write on the file.
  explicit MemoryStore(catalog::CatalogAccess access) noexcept : access_(access) {}

  // Runs `body` with a store whose operations all run in one write transaction under the
  // file's lock (each of them a savepoint of it): what `body` changes is committed together
  // when it returns, and nothing of it when it throws. `body` must not reach the file
  // otherwise (its lock is held). Answers what `body` answers.
  template <class Body>
  decltype(auto) write_together(Body&& body);

  // ---- observations ----
  // Inserts the 18 columns; an existing id fails with the constraint error.
  void store_captured_observation(const MemoryObservation& observation);
  // Inserts every row in one write transaction: all of them or, on a failure, none.
  void store_captured_observations(std::span<const MemoryObservation> observations);
  // What a capture compares new candidates with, in one statement: the words of each of the
  // owner's live rows go to `visit`, in no order, and the answer is the inbox split by
  // `provider` of the same rows (as inbox_provider_split counts it).
  InboxProviderSplit scan_observation_words(
      std::string_view owner, std::string_view provider,
      const std::function<void(const ObservationWords& words)>& visit);
  // The owner's live row with that id.
  std::optional<MemoryObservation> get_observation(std::string_view owner, std::string_view id);
  // The owner's live rows, newest created first, ties by id.
  std::vector<MemoryObservation> list_observations(std::string_view owner);
  // Inbox rows of the provider, least deferred first, then oldest, then by id; at most `limit`.
  std::vector<MemoryObservation> select_inbox_observations(std::string_view owner,
                                                           std::string_view provider,
                                                           uint64_t limit);
  // Live user_preference rows of the provider, oldest first, then by id.
  std::vector<MemoryObservation> select_preference_observations(std::string_view owner,
                                                                std::string_view provider);
  // The never-deferred inbox rows of the provider.
  InboxCount count_memory_inbox(std::string_view owner, std::string_view provider);
  InboxProviderSplit inbox_provider_split(std::string_view owner, std::string_view provider);
  // Live rows only; answer whether a row changed.
  bool confirm_observation(std::string_view owner, std::string_view id, std::string_view now);
  bool edit_observation(std::string_view owner, std::string_view id,
                        const std::optional<std::string>& pref_value,
                        const std::optional<std::string>& statement, std::string_view now);
  // Tombstones the row: its texts and session link blanked, state `deleted`.
  bool forget_observation(std::string_view owner, std::string_view id, std::string_view now);
  // Removes the row whatever its state.
  bool delete_observation(std::string_view owner, std::string_view id);
  // Blanks the statement, hint and keywords of unconfirmed folded institution facts created
  // before the cutoff; answers the rows changed (their revision and times stay).
  int64_t blank_stale_facts(std::string_view owner, std::string_view cutoff);
  // In one transaction: deletes the owner's deleted and expired rows, unconfirmed inbox rows of
  // other providers created before `observation_cutoff`, public (or sessionless) suppressions
  // recorded before `suppression_cutoff`, and the private suppressions of `sessions`. Answers
  // the rows deleted.
  int64_t purge_dead_observations(std::string_view owner, std::string_view provider,
                                  std::string_view observation_cutoff,
                                  std::string_view suppression_cutoff,
                                  std::span<const std::string> sessions);
  int64_t delete_owner_observations(std::string_view owner);
  // Detaches every owner's rows from a session (revision unchanged).
  void unlink_observation_session(std::string_view session_id);
  // VACUUM, then a truncating WAL checkpoint, tried again after 50 ms and after 100 ms while
  // it reports busy; still busy, it fails with SQLite's busy code and kWalNotTruncated. The
  // file's lock is held for the VACUUM and for each checkpoint, not while waiting; the waits
  // sleep through the file's Env (or `sleep`). Each checkpoint itself waits up to the
  // connection's busy timeout for readers before it reports busy. Not inside a write.
  void vacuum_memory_store();
  void vacuum_memory_store(const Sleep& sleep);

  // ---- suppressions ----
  bool is_suppressed(std::string_view owner, std::string_view hmac);
  // Records the fingerprint, or refreshes it: a private one never turns public (it keeps its
  // session), a private record takes the new session, and its age starts again.
  void record_suppression(std::string_view owner, std::string_view hmac, bool privacy,
                          const std::optional<std::string>& source_session, std::string_view now);
  // The distinct sessions of the owner's private suppressions.
  std::vector<std::string> private_source_sessions(std::string_view owner);

  // ---- topics ----
  std::optional<MemoryTopic> get_live_topic(std::string_view owner, std::string_view topic_id);
  // Most recently updated first, ties by id.
  std::vector<MemoryTopic> list_live_topics(std::string_view owner);
  // list_live_topics in a read transaction of its own.
  std::vector<MemoryTopic> list_topics(std::string_view owner);
  // Whether a confirmed folded observation of the topic exists.
  bool topic_has_confirmed_notes(std::string_view owner, std::string_view topic_id);
  bool check_topic_confirmed_notes(std::string_view owner, std::string_view topic_id);
  // Deletes the live topic with its live observations; answers the topic as it was, or none.
  std::optional<MemoryTopic> undo_topic(std::string_view owner, std::string_view topic_id,
                                        std::string_view now);
  // Deletes the live topics updated before the cutoff that hold no confirmed folded note, with
  // their observations; answers how many.
  int64_t expire_stale_topics(std::string_view owner, std::string_view cutoff,
                              std::string_view now);
  // After the user edited an observation: its topic's lines that cite it alone take the new
  // text, lines citing it among others drop it, and a line is added when none was replaced; a
  // description that came from a replaced line follows it (cut to 160 bytes).
  void edit_memory(std::string_view owner, std::string_view observation_id,
                   std::string_view line_text, std::string_view now);

  // ---- pins ----
  std::optional<MemoryPin> read_memory_pin(std::string_view owner, std::string_view session_id);
  // Writes the session's pin; with `announce`, the live topics in the index never announced
  // are announced now (to this pin's notices) and answered.
  std::vector<PinNotice> write_memory_pin(std::string_view owner, std::string_view session_id,
                                          const MemoryPin& pin, bool announce);
  // The pin's pending notices, which are cleared.
  std::vector<PinNotice> take_pin_notices(std::string_view owner, std::string_view session_id);

  // ---- leases ----
  std::optional<MemoryLease> read_memory_lease(std::string_view owner, std::string_view pass_kind);
  // In a write transaction: takes the lease when it is free or its expiry is not later than
  // `now`; answers whether it was taken. A pause is not checked here.
  bool acquire_memory_lease(std::string_view owner, std::string_view pass_kind,
                            std::string_view lease_owner, std::string_view now,
                            std::string_view expiry);
  // Only for the holder; answers whether the row changed.
  bool renew_memory_lease(std::string_view owner, std::string_view pass_kind,
                          std::string_view lease_owner, std::string_view expiry);
  // Only for the holder (another's lease is left alone).
  void release_memory_lease(std::string_view owner, std::string_view pass_kind,
                            std::string_view lease_owner, const LeaseRelease& release);

  // ---- owner state ----
  OwnerIndexState read_owner_index(std::string_view owner);
  // In one transaction: rebuilds the topic index, raises the index epoch, invalidates every pin
  // of the owner (epoch -1).
  void bump_index_epoch(std::string_view owner, std::string_view now, const IndexBuilder& builder);
  void set_compaction_pending(std::string_view owner, bool pending);
  // Forgetting all, topic side: deletes the owner's topics, pins and leases, clears the index
  // text and raises the epoch; answers topic rows plus pin rows deleted.
  int64_t delete_owner_topics(std::string_view owner);

  // ---- applying a memory pass ----
  // In one transaction: the operations, then the outcomes, then the blanking of expired text,
  // then the index rebuild. Applied wholly or not at all.
  TopicOpsReport apply_topic_ops(std::string_view owner, std::span<const TopicOp> ops,
                                 std::span<const ObservationOutcome> outcomes, std::string_view now,
                                 const IndexBuilder& builder);
  // Reconciles the live topics with the folded observations and stores the index, in a
  // transaction of its own (inside a caller's, a savepoint of it).
  void refresh_topic_index(std::string_view owner, std::string_view now,
                           const IndexBuilder& builder);

  // ---- counts ----
  void record_tool_rollups(std::string_view owner, std::string_view agent_key,
                           std::string_view provider, std::string_view day,
                           std::span<const ToolUse> uses,
                           const std::optional<std::string>& sequence_key);
  void tally_request_patterns(std::string_view owner, std::string_view agent_key,
                              std::string_view provider, std::string_view day,
                              std::span<const PatternUse> patterns);
  // Deletes the owner's counts of days before `cutoff_day`; answers the rows deleted.
  int64_t purge_rollups_before(std::string_view owner, std::string_view cutoff_day);
  std::vector<ToolRollupRow> read_tool_rollups(std::string_view owner, std::string_view first_day);
  std::vector<SequenceRollupRow> read_sequence_rollups(std::string_view owner,
                                                       std::string_view first_day);
  std::vector<PatternTallyRow> read_pattern_tally(std::string_view owner,
                                                  std::string_view first_day);

  // ---- proposals ----
  // False when the id or the (owner, agent, kind, digest) slot is taken.
  bool insert_proposal(const MemoryProposal& proposal);
  std::optional<MemoryProposal> get_proposal(std::string_view owner, std::string_view id);
  // Every status, newest first, then by id.
  std::vector<MemoryProposal> list_proposals(std::string_view owner);
  bool refresh_recipe_proposal(std::string_view owner, std::string_view agent_key,
                               std::string_view pattern_hmac, std::string_view provider,
                               std::string_view evidence, std::string_view now);
  int64_t wake_snoozed_proposals(std::string_view owner, std::string_view now);
  bool set_proposal_status(std::string_view owner, std::string_view id, std::string_view status,
                           const std::optional<std::string>& snoozed_until, std::string_view now);
  bool accept_recipe_proposal(std::string_view owner, std::string_view id,
                              std::string_view draft_ref, std::string_view now);
  // Accepts an open proposal of any kind with a chip (an existing chip of the tool and label
  // stays as it is); false when the proposal is not open.
  bool add_quick_tool_chip(std::string_view owner, std::string_view id, std::string_view tool,
                           std::string_view label, std::string_view now);
  // Removes the chips of the proposal and dismisses it when accepted; answers whether the
  // proposal changed.
  bool dismiss_proposal(std::string_view owner, std::string_view id, std::string_view now);
  // Blanks the least recently updated dismissed proposals until at most `cap` keep a pattern
  // key; answers how many were blanked.
  int64_t count_pattern_proposals(std::string_view owner, int64_t cap);
  // Forgets the owner's counts and open proposals and blanks the others' texts; answers the
  // rows deleted.
  int64_t purge_owner_rollups(std::string_view owner);

  // ---- chips ----
  std::vector<QuickToolChip> list_chip_overlay(std::string_view owner, std::string_view agent_key);

 private:
  // Runs `body` on the file's connection (under its lock, or in the caller's write); a SQLite
  // failure becomes the storage error.
  template <class Body>
  decltype(auto) on_store(Body&& body) {
    return access_.run(std::forward<Body>(body));
  }

  catalog::CatalogAccess access_;
};

template <class Body>
decltype(auto) MemoryStore::write_together(Body&& body) {
  return access_.write_together([&](catalog::CatalogAccess joined) -> decltype(auto) {
    MemoryStore inner(joined);
    return body(inner);
  });
}

}  // namespace norva::memory
