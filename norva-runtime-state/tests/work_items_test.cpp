/*
 * Exercises the work item and event operations of RuntimeStateStore on a store opened anew for
 * each fixture test. A table of cases runs claims, requeues, dismissals, completions and reroutes
 * on a single row and compares the whole row, so a column changed by mistake shows as clearly as
 * one left unchanged. Further tests store several rows to check which of them an operation picks,
 * by age, due time, dedup prefix, status, source or queue. The times passed to the store are fixed
 * texts, so these results do not hang on the clock.
 */
#include <functional>

#include "norva-runtime-state/tests/store_fixture.hpp"

namespace norva::runtime_state {
namespace {

// The four times run kEarlier 09:00, kNow 10:00, kLease 10:30, kLater 11:00. They share one
// fixed-width UTC form, so their order as text is also their order in time; keep that form when
// adding another.
constexpr const char* kNow = "2025-01-01T10:00:00.000Z";
constexpr const char* kLease = "2025-01-01T10:30:00.000Z";
constexpr const char* kEarlier = "2025-01-01T09:00:00.000Z";
constexpr const char* kLater = "2025-01-01T11:00:00.000Z";

// The dedup key is derived from the id, so items with different ids do not collide unless a test
// overwrites the key. Both timestamps default to midnight, which differs from kNow, so a row that
// an operation touched can be told from one it left alone.
WorkItem item(const std::string& id, const std::string& status,
              const std::string& first_seen_at = "2025-01-01T00:00:00.000Z") {
  return WorkItem{.id = id,
                  .source = "inbox",
                  .dedup_key = "key:" + id,
                  .kind = "notice",
                  .payload_json = R"({"n":1})",
                  .status = status,
                  .first_seen_at = first_seen_at,
                  .updated_at = first_seen_at};
}

class WorkItemsTest : public testing::StoreTest {
 protected:
  void SetUp() override { open(); }
  // A missing row is recorded as a failure but does not stop the test: the caller goes on with a
  // default WorkItem. Tests that expect a row to be absent call read_work_item_by_id directly
  // instead.
  WorkItem get(const std::string& id) {
    std::optional<WorkItem> found = store->read_work_item_by_id(id);
    if (!found) ADD_FAILURE() << "no work item " << id;
    return found.value_or(WorkItem{});
  }
};

// Each case stores one item, runs one operation on it, and states the rows changed and how the
// whole stored row must differ from the one stored (no change at all when `expect` is empty).
struct Transition {
  const char* name;
  // Alters the queued item before it is stored; empty stores it as it is.
  std::function<void(WorkItem&)> setup;
  std::function<int64_t(RuntimeStateStore&)> operation;
  int64_t changed;
  // Applied to a copy of the stored item, so it can state relative changes such as one more
  // attempt.
  std::function<void(WorkItem&)> expect;
};

TEST_F(WorkItemsTest, TransitionsChangeOnlyTheRowsAndColumnsTheyApplyTo) {
  // Returns a closure that holds only the pointer, which is enough because the callers pass string
  // literals.
  auto status = [](const char* s) { return [s](WorkItem& w) { w.status = s; }; };
  // The row after a claim, relative to the row before: with_history's 3 attempts become 4, and the
  // old result and next attempt time go. Notebook id, run id and error are not mentioned, so the
  // comparison demands that they survive.
  auto claimed = [](WorkItem& w) {
    w.status = "running";
    w.lease_expires_at = kLease;
    w.attempts += 1;
    w.next_attempt_at = std::nullopt;
    w.started_at = kNow;
    w.result_json = std::nullopt;
    w.updated_at = kNow;
  };
  auto claim = [](RuntimeStateStore& s) { return s.claim_work_item_by_id("w", kLease, kNow); };
  // The cutoff is kNow, so a lease of kEarlier lies before it and a lease of kNow lies exactly on
  // it.
  auto requeue_expired = [](RuntimeStateStore& s) {
    return s.requeue_expired_work_items(kNow, kNow);
  };
  auto requeue_failed = [](RuntimeStateStore& s) {
    return s.requeue_failed_work_item("w", kLater, kNow);
  };
  auto dismiss = [](RuntimeStateStore& s) { return s.dismiss_work_item("w", kNow); };
  auto undismiss = [](RuntimeStateStore& s) { return s.undismiss_work_item("w", kNow); };
  // Attempts, start time, result and error are left out on purpose of the comparison: a dismissal
  // must keep them.
  auto dismissed = [](WorkItem& w) {
    w.status = "dismissed";
    w.lease_expires_at = std::nullopt;
    w.next_attempt_at = std::nullopt;
    w.updated_at = kNow;
  };
  // The new status comes from the request, so a reroute does not have to lead back to the queue.
  // The payload differs from the {"n":1} that item() stores, which makes its replacement visible.
  auto reroute = [](RuntimeStateStore& s) {
    return s.reroute_work_item("w",
                               {.payload_json = R"({"n":2})",
                                .queue_name = "loans",
                                .product_key = "auto",
                                .recipe_key = "review",
                                .status = WorkItemStatus::Unroutable,
                                .error = "no rule"},
                               kNow);
  };
  // A reroute starts the count afresh, 3 attempts becoming 0, and clears the traces of the last
  // run except notebook id and run id, which must stay.
  auto rerouted = [](WorkItem& w) {
    w.payload_json = R"({"n":2})";
    w.queue_name = "loans";
    w.product_key = "auto";
    w.recipe_key = "review";
    w.status = "unroutable";
    w.error = "no rule";
    w.attempts = 0;
    w.lease_expires_at = std::nullopt;
    w.next_attempt_at = std::nullopt;
    w.started_at = std::nullopt;
    w.result_json = std::nullopt;
    w.updated_at = kNow;
  };
  // Fills the columns that operations may clear or keep. On a bare item these would already hold
  // their defaults, and a cleared column would look the same as an untouched one.
  auto with_history = [](const char* s) {
    return [s](WorkItem& w) {
      w.status = s;
      w.attempts = 3;
      w.lease_expires_at = kEarlier;
      w.next_attempt_at = kLater;
      w.started_at = kEarlier;
      w.result_json = R"({"documentsFetched":1})";
      w.notebook_id = "nb-1";
      w.run_id = "run-1";
      w.error = "old error";
    };
  };

  const std::vector<Transition> cases = {
      // claim
      {"claim a queued item, even one not yet due", with_history("queued"), claim, 1, claimed},
      {"claim a running item", status("running"), claim, 0, {}},
      {"claim a failed item", status("failed"), claim, 0, {}},
      // lease
      {"lease ended before the cutoff", with_history("running"), requeue_expired, 1,
       [](WorkItem& w) {
         // Only the lease goes. The next attempt time stays at kLater, as do the start time and
         // the old result, because the expected row does not change them.
         w.status = "queued";
         w.lease_expires_at = std::nullopt;
         w.updated_at = kNow;  // attempts kept
       }},
      {"lease ending at the cutoff",
       [](WorkItem& w) {
         // The cutoff is exclusive: a lease ending at 10:00 has not yet expired for a cutoff of
         // 10:00, so no row changes.
         w.status = "running";
         w.lease_expires_at = kNow;
       },
       requeue_expired,
       0,
       {}},
      {"running without a lease", status("running"), requeue_expired, 0, {}},
      {"queued with an old lease",
       [](WorkItem& w) { w.lease_expires_at = kEarlier; },
       requeue_expired,
       0,
       {}},
      // retry
      {"retry a failed item", with_history("failed"), requeue_failed, 1,
       [](WorkItem& w) {
         // The retry time replaces the old one, while the 3 attempts and the old error stay on the
         // row.
         w.status = "queued";
         w.next_attempt_at = kLater;
         w.lease_expires_at = std::nullopt;
         w.updated_at = kNow;
       }},
      {"retry a queued item", status("queued"), requeue_failed, 0, {}},
      {"retry a dismissed item", status("dismissed"), requeue_failed, 0, {}},
      // dismiss
      {"dismiss a queued item", with_history("queued"), dismiss, 1, dismissed},
      {"dismiss a failed item", with_history("failed"), dismiss, 1, dismissed},
      {"dismiss an unroutable item", status("unroutable"), dismiss, 1, dismissed},
      {"dismiss an unreadable item", status("unreadable"), dismiss, 1, dismissed},
      {"dismiss a running item", status("running"), dismiss, 0, {}},
      {"dismiss a done item", status("done"), dismiss, 0, {}},
      {"undismiss a dismissed item", status("dismissed"), undismiss, 1,
       [](WorkItem& w) {
         // Undismissing leads to failed, not to queued, so the item does not run again until it is
         // requeued or rerouted.
         w.status = "failed";
         w.updated_at = kNow;
       }},
      {"undismiss a failed item", status("failed"), undismiss, 0, {}},
      // completion (sticky dismissal)
      {"complete a running item", with_history("running"),
       [](RuntimeStateStore& s) {
         // Neither a run id nor an error is given. The two are treated differently: the absent run
         // id leaves run-1 in place, while the absent error clears "old error". The stored result
         // also stays, since this call carries none.
         return s.complete_work_item("w", {.status = WorkItemStatus::Done, .notebook_id = "nb-2"},
                                     kNow);
       },
       1,
       [](WorkItem& w) {
         w.status = "done";
         w.notebook_id = "nb-2";  // run id kept: none given
         w.error = std::nullopt;
         w.lease_expires_at = std::nullopt;
         w.updated_at = kNow;
       }},
      {"complete a dismissed item", with_history("dismissed"),
       [](RuntimeStateStore& s) {
         return s.complete_work_item_with_result(
             "w", {.status = WorkItemStatus::Done, .run_id = "run-2", .error = "late"},
             R"({"documentsFetched":2})", kNow);
       },
       1,
       [](WorkItem& w) {
         // The status is not among the changes: the row stays dismissed although Done was asked
         // for. The late run's id, error and result are still recorded, the lease is cleared, and
         // the row counts as changed.
         w.run_id = "run-2";
         w.error = "late";
         w.result_json = R"({"documentsFetched":2})";
         w.lease_expires_at = std::nullopt;
         w.updated_at = kNow;
       }},
      // reroute
      {"reroute a failed item with three attempts", with_history("failed"), reroute, 1, rerouted},
      {"reroute a queued item", status("queued"), reroute, 1, rerouted},
      {"reroute an unreadable item", status("unreadable"), reroute, 1, rerouted},
      {"reroute a done item", with_history("done"), reroute, 0, {}},
      {"reroute a running item", status("running"), reroute, 0, {}},
      {"reroute a dismissed item", status("dismissed"), reroute, 0, {}},
  };

  for (const Transition& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case reuses the id "w" and so the key "key:w"; without the delete, the second case's
    // insert would be refused as a duplicate.
    raw().execute_batch("DELETE FROM work_items");
    WorkItem stored = item("w", "queued");
    if (c.setup) c.setup(stored);
    // insert_work_item returns true for a duplicate key, so false here means that the item was
    // stored.
    ASSERT_FALSE(store->insert_work_item(stored));
    EXPECT_EQ(c.operation(*store), c.changed);
    // With an empty expect the copy stays equal to the stored item, so even a changed updated_at
    // fails the case.
    WorkItem expected = stored;
    if (c.expect) c.expect(expected);
    EXPECT_EQ(get("w"), expected);
  }

  // An id that no item has changes nothing anywhere.
  EXPECT_EQ(store->claim_work_item_by_id("ghost", kLease, kNow), 0);
  EXPECT_EQ(store->complete_work_item("ghost", {}, kNow), 0);
  EXPECT_EQ(store->reroute_work_item("ghost", {.payload_json = "{}"}, kNow), 0);
}

TEST_F(WorkItemsTest, TheGeneralClaimTakesTheOldestDueItemAndNeverASync1Application) {
  EXPECT_EQ(store->claim_next_work_item(kLease, kNow), std::nullopt);  // empty queue

  // The oldest item of all, so only its kind can keep it from being taken first. It must still be
  // queued after the last claim.
  WorkItem sync1 = item("sync1", "queued", "2024-12-01T00:00:00.000Z");
  sync1.kind = "sync1_application";
  // Older than first and second but due only at 11:00, so claims made at 10:00 have to pass over
  // it.
  WorkItem not_due = item("not-due", "queued", "2024-12-15T00:00:00.000Z");
  not_due.next_attempt_at = kLater;
  WorkItem second = item("second", "queued", "2025-01-02T00:00:00.000Z");
  WorkItem first = item("first", "queued", "2025-01-01T00:00:00.000Z");
  // Gives the claim a result to clear.
  first.result_json = "{}";
  // second goes in before first, so taking them in insertion order would give the wrong answer.
  for (const WorkItem& w : {sync1, not_due, second, first}) store->insert_work_item(w);

  EXPECT_EQ(store->peek_next_work_item(kNow)->id, "first");
  EXPECT_EQ(get("first"), first);  // peeking changes nothing
  std::optional<WorkItem> claimed = store->claim_next_work_item(kLease, kNow);
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed->id, "first");
  EXPECT_EQ(claimed->status, "running");
  EXPECT_EQ(claimed->attempts, 1);
  EXPECT_EQ(claimed->started_at, kNow);
  EXPECT_EQ(claimed->updated_at, kNow);
  EXPECT_EQ(claimed->lease_expires_at, kLease);
  EXPECT_EQ(claimed->result_json, std::nullopt);

  EXPECT_EQ(store->claim_next_work_item(kLease, kNow)->id, "second");
  // What is left in the queue now is sync1 and not-due, and neither may be taken at kNow.
  EXPECT_EQ(store->peek_next_work_item(kNow), std::nullopt);
  EXPECT_EQ(store->claim_next_work_item(kLease, kNow), std::nullopt);
  // At its next attempt time the retried item is due again.
  EXPECT_EQ(store->peek_next_work_item(kLater)->id, "not-due");
  // The claim time equals the item's next attempt time, so the due check includes the boundary.
  // Claiming then clears that time.
  EXPECT_EQ(store->claim_next_work_item(kLease, kLater)->next_attempt_at, std::nullopt);
  EXPECT_EQ(get("sync1").status, "queued");
}

TEST_F(WorkItemsTest, TheExclusiveClaimWaitsForTheRunningItemOfTheSamePrefix) {
  WorkItem running = item("r", "running");
  running.dedup_key = "sync1:APP-7:1";
  WorkItem waiting = item("w", "queued");
  waiting.dedup_key = "sync1:app-7:2";
  WorkItem other = item("o", "queued");
  other.dedup_key = "sync1:app-8:1";
  // Only r is running. It shares its prefix, apart from case, with w and not with o.
  for (const WorkItem& w : {running, waiting, other}) store->insert_work_item(w);

  // ASCII letters match without regard to case, so APP-7 holds app-7's lease.
  EXPECT_EQ(store->claim_work_item_exclusive("w", "sync1:app-7:", kLease, kNow), 0);
  // The only item with this prefix is o itself, which is queued, so nothing holds it back.
  EXPECT_EQ(store->claim_work_item_exclusive("o", "sync1:app-8:", kLease, kNow), 1);
  // Completing r takes it out of running, and that alone lets the same claim on w succeed next.
  store->complete_work_item("r", {.status = WorkItemStatus::Done}, kNow);
  EXPECT_EQ(store->claim_work_item_exclusive("w", "sync1:app-7:", kLease, kNow), 1);
  EXPECT_EQ(get("w").attempts, 1);
  // By now w itself is the running item, so a second claim gets nothing.
  EXPECT_EQ(store->claim_work_item_exclusive("w", "sync1:app-7:", kLease, kNow), 0);
}

TEST_F(WorkItemsTest, APrefixMatchesItsWildcardAndEscapeCharactersLiterally) {
  // The backslash, percent sign and underscore each gain a backslash, and the final % is added
  // bare as the one real wildcard.
  EXPECT_EQ(escape_like_prefix(R"(a\b%c_d)"), R"(a\\b\%c\_d%)");
  // The keys are chosen to catch a missing escape: an unescaped a_b would also match axb:1, and an
  // unescaped a%b would match ab:1 and the rest. They are stored as running so that the exclusive
  // claim below has possible holders.
  for (const char* key : {"axb:1", "a_b:1", "a%b:1", R"(a\b:1)", "ab:1", "A_B:2"}) {
    WorkItem w = item(key, "running");
    w.dedup_key = key;
    store->insert_work_item(w);
  }
  auto keys = [&](const char* prefix) {
    std::vector<std::string> out;
    for (const WorkItem& w : store->find_work_items_by_dedup_prefix(prefix))
      out.push_back(w.dedup_key);
    // Sorting makes the comparison independent of the order of the rows; capitals come before
    // small letters, hence A_B:2 ahead of a_b:1.
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(keys("a_b"), (std::vector<std::string>{"A_B:2", "a_b:1"}));
  EXPECT_EQ(keys("a%b"), std::vector<std::string>{"a%b:1"});
  EXPECT_EQ(keys(R"(a\b)"), std::vector<std::string>{R"(a\b:1)"});
  EXPECT_TRUE(keys("a_").size() == 2 && keys("%").empty());

  // The exclusive claim uses the same pattern: a running axb:1 does not hold a_b's lease.
  WorkItem queued = item("q", "queued");
  // The key lies outside the prefix used in the claim, so the holder is looked up by the prefix
  // passed in, not by the claimed item's own key.
  queued.dedup_key = "zz";
  store->insert_work_item(queued);
  // Finishes the two rows that truly match a_b. The other four stay running, and none of them may
  // block the claim.
  raw().execute_batch(
      "UPDATE work_items SET status = 'done' WHERE dedup_key IN ('a_b:1', 'A_B:2')");
  EXPECT_EQ(store->claim_work_item_exclusive("q", "a_b", kLease, kNow), 1);
}

TEST_F(WorkItemsTest, ASecondItemWithTheSameDedupKeyIsNotStored) {
  WorkItem original = item("one", "queued");
  EXPECT_FALSE(store->insert_work_item(original));
  // Differs from the original in id and status, so an insert that overwrote the row would show in
  // the whole-row comparison.
  WorkItem duplicate = item("two", "failed");
  duplicate.dedup_key = original.dedup_key;
  EXPECT_TRUE(store->insert_work_item(duplicate));
  EXPECT_EQ(store->find_work_item_by_dedup_key(original.dedup_key), original);
  EXPECT_EQ(store->read_work_item_by_id("two"), std::nullopt);
  EXPECT_EQ(store->find_work_item_by_dedup_key("absent"), std::nullopt);
}

TEST_F(WorkItemsTest, BulkDismissalAndListingFollowStatusSourceAndQueue) {
  // The items are first seen one second apart, a the oldest and d the newest, which fixes the
  // order of the listings.
  WorkItem a = item("a", "queued", "2025-01-01T00:00:01.000Z");
  WorkItem b = item("b", "queued", "2025-01-01T00:00:02.000Z");
  b.queue_name = "loans";
  WorkItem c = item("c", "queued", "2025-01-01T00:00:03.000Z");
  c.source = "sync1";
  WorkItem d = item("d", "running", "2025-01-01T00:00:04.000Z");
  for (const WorkItem& w : {a, b, c, d}) store->insert_work_item(w);

  // Three items are queued and the limit is 2, so the newest two come back, newest first, and a is
  // cut off.
  auto queued = store->list_work_items("queued", 2);
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].id, "c");
  EXPECT_EQ(queued[1].id, "b");
  EXPECT_EQ(store->list_work_items(std::nullopt, 10).front().id, "d");

  // Both filters must hold: a has the source but not the queue, and c has another source, which
  // leaves b.
  EXPECT_EQ(store->dismiss_queued_work_items("inbox", "loans", kNow),
            std::vector<std::string>{"b"});
  // Without filters every item still queued is dismissed; b is already gone and d is running, so
  // neither is returned.
  auto rest = store->dismiss_queued_work_items(std::nullopt, std::nullopt, kNow);
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(get("d").status, "running");
  EXPECT_TRUE(store->list_work_items("queued", 10).empty());
}

TEST(WorkItemStatusText, ParsesExactlyTheSevenTexts) {
  for (WorkItemStatus s : {WorkItemStatus::Queued, WorkItemStatus::Running, WorkItemStatus::Done,
                           WorkItemStatus::Failed, WorkItemStatus::Unroutable,
                           WorkItemStatus::Unreadable, WorkItemStatus::Dismissed}) {
    EXPECT_EQ(parse_work_item_status(work_item_status_text(s)), s);
  }
  EXPECT_EQ(work_item_status_text(WorkItemStatus::Unroutable), "unroutable");
  // Parsing neither folds case nor trims, so near misses give no status.
  EXPECT_EQ(parse_work_item_status("Queued"), std::nullopt);
  EXPECT_EQ(parse_work_item_status("queued "), std::nullopt);
}

TEST_F(WorkItemsTest, AColumnOfTheWrongTypeFailsTheRead) {
  store->insert_work_item(item("w", "queued"));
  // SQLite keeps text that does not convert to a number even in an integer column, so the bad
  // value is stored and only the read meets it.
  raw().execute_batch("UPDATE work_items SET attempts = 'many'");
  try {
    store->read_work_item_by_id("w");
    FAIL() << "expected a storage error";
  } catch (const RuntimeStateError& e) {
    EXPECT_EQ(e.kind(), RuntimeStateErrorKind::Sqlite);
    // The index is the place of attempts in the columns read, so moving columns ahead of it
    // changes this text.
    EXPECT_STREQ(e.what(), "storage error: invalid column type Text at index 14, name attempts");
  }
}

TEST_F(WorkItemsTest, EventsAreALogReadAfterAnIdOrAsTheLatestFew) {
  std::vector<int64_t> ids;
  for (int i = 1; i <= 5; ++i) {
    std::optional<std::string> data;
    // Only the second event has data, which lets the test read back an event with data in full.
    if (i == 2) data = R"({"count":3})";
    ids.push_back(store->insert_work_item_event("w", i,
                                                "2025-01-0" + std::to_string(i) + "T00:00:00.000Z",
                                                "step" + std::to_string(i), data));
  }
  // An event of another item, later than the rest: the per-item reads below must leave it out.
  store->insert_work_item_event("other", 1, "2025-01-09T00:00:00.000Z", "x", std::nullopt);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));

  // The limit picks the newest two, but they come back oldest first.
  auto recent = store->select_recent_work_item_events("w", 2);
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].kind, "step4");
  EXPECT_EQ(recent[1].kind, "step5");

  // The time bound is inclusive and the id bound exclusive: event 2 lies exactly on the time,
  // event 1 has the given id, and the limit of 2 ends the list at event 3.
  auto since = store->select_work_item_events_since("2025-01-02T00:00:00.000Z", ids[0], 2);
  ASSERT_EQ(since.size(), 2u);
  EXPECT_EQ(since[0],
            (WorkItemEvent{ids[1], "w", 2, "2025-01-02T00:00:00.000Z", "step2", R"({"count":3})"}));
  EXPECT_EQ(since[1].id, ids[2]);
  // This read takes no item id, so its last row is the log's highest id, and reading on from there
  // finds nothing.
  int64_t newest = store->select_work_item_events_since("", 0, 100).back().id;
  EXPECT_TRUE(store->select_work_item_events_since("", newest, 100).empty());

  // The bound is exclusive: events 1 and 2 go, and event 3, exactly on it, becomes the oldest one
  // left for w.
  EXPECT_EQ(store->delete_work_item_events_before("2025-01-03T00:00:00.000Z"), 2);
  EXPECT_EQ(store->select_recent_work_item_events("w", 10).front().kind, "step3");
}

}  // namespace
}  // namespace norva::runtime_state
