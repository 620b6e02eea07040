// Observations and suppressions on a real catalog file.
#include <chrono>
#include <functional>
#include <limits>

#include "norva-memory-store/tests/store_fixture.hpp"

namespace norva::memory {
namespace {

using testing::at;
using testing::fact;
using testing::kOwner;
using testing::kProvider;
using testing::preference;

// Runs the observation and suppression calls of the memory store against a real catalog file and
// checks what lands in its tables. A test usually writes rows through the store, moves them into a
// special state with raw SQL from exec, makes the call, and then compares the store's own answer
// or a column read with cell. Raw SQL leaves revision and time alone, so the expected numbers
// count just the store's own changes. The vacuum tests at the end add a second connection whose
// open read transaction gets in the way of the checkpoint.
class ObservationStoreTest : public testing::MemoryStoreTest {};

TEST_F(ObservationStoreTest, StoresAndReadsTheWholeRecord) {
  MemoryObservation o = preference("p1", "alias", "LO=loan officer", 3, true);
  o.topic_hint = std::nullopt;
  o.source_turn_through = std::nullopt;
  store.store_captured_observation(o);
  // The comparison takes in the whole struct, so the two fields emptied above must come back as
  // empty optionals and not as an empty text or a zero.
  EXPECT_EQ(store.get_observation(kOwner, "p1"), o);
  EXPECT_EQ(cell("SELECT keywords FROM memory_observations"), "[\"k1\",\"k2\"]");
  // cell turns an integer column into decimal text, which is why a number is compared with a
  // string here and below.
  EXPECT_EQ(cell("SELECT defer_count FROM memory_observations"), "0");

  // The same id again is refused by the table's key.
  try {
    store.store_captured_observation(o);
    FAIL() << "a second insert of one id went through";
  } catch (const catalog::CatalogStoreError& e) {
    EXPECT_EQ(e.kind(), catalog::CatalogStoreErrorKind::Sqlite);
    // SQLite puts the table and column after this text, so the test compares just the start of the
    // message.
    EXPECT_TRUE(std::string(e.what()).starts_with("storage error: UNIQUE constraint failed"))
        << e.what();
  }

  // A keyword list that no longer reads gives an empty list; the row is still there.
  exec("UPDATE memory_observations SET keywords = '{\"a\":1}'");
  // The stored value is valid JSON, but an object and not a list. The ASSERT ends the test before
  // the next line would dereference an empty optional.
  ASSERT_TRUE(store.get_observation(kOwner, "p1"));
  EXPECT_TRUE(store.get_observation(kOwner, "p1")->keywords.empty());
}

TEST_F(ObservationStoreTest, ListsOnlyLiveRowsInTheirOrders) {
  // a and b share minute 2 and b is inserted first, so a result that starts with a shows that ties
  // go by id and not by insertion. c is older, which puts it behind them in a newest-first list.
  store.store_captured_observation(fact("b", "second", 2));
  store.store_captured_observation(fact("a", "tie with b", 2));
  store.store_captured_observation(fact("c", "first", 1));
  store.store_captured_observation(fact("gone", "forgotten", 5));
  MemoryObservation other = fact("x", "another provider's", 0);
  other.provider = "xai";
  store.store_captured_observation(other);
  MemoryObservation someone_else = fact("y", "another owner's", 9);
  someone_else.owner = "bo";
  store.store_captured_observation(someone_else);
  ASSERT_TRUE(store.forget_observation(kOwner, "gone", at(10)));
  // c stays in the inbox but now counts as deferred once. The calls below treat that differently:
  // the selection moves it back, the count skips it, the provider split still includes it.
  exec("UPDATE memory_observations SET defer_count = 1 WHERE id = 'c'");

  auto ids = [](const std::vector<MemoryObservation>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.id);
    return out;
  };
  // The general list runs newest first over both providers: minutes 2, 2, 1 and 0 give a, b, c, x.
  // The forgotten row and bo's row are absent, although they have the latest times.
  EXPECT_EQ(ids(store.list_observations(kOwner)), (std::vector<std::string>{"a", "b", "c", "x"}));
  // The deferred row comes after the never-deferred ones, and is not counted.
  EXPECT_EQ(
      ids(store.select_inbox_observations(kOwner, kProvider, std::numeric_limits<uint64_t>::max())),
      (std::vector<std::string>{"a", "b", "c"}));
  // A limit of 1 keeps the first row of that same order. The limit in the call above is the
  // largest uint64_t, which does not fit SQLite's signed 64-bit integers, and it must still return
  // the three rows.
  EXPECT_EQ(ids(store.select_inbox_observations(kOwner, kProvider, 1)),
            (std::vector<std::string>{"a"}));
  EXPECT_EQ(store.count_memory_inbox(kOwner, kProvider), (InboxCount{2, at(2)}));
  // With nothing to count, the time is absent and the count is zero; an unknown owner is no error.
  EXPECT_EQ(store.count_memory_inbox("nobody", kProvider), (InboxCount{0, std::nullopt}));
  // The first number is the inbox rows of the given provider, a, b and c with the deferral
  // ignored. The second is those of other providers, here x.
  EXPECT_EQ(store.inbox_provider_split(kOwner, kProvider), (InboxProviderSplit{3, 1}));
  EXPECT_EQ(store.inbox_provider_split("nobody", kProvider), (InboxProviderSplit{0, 0}));

  // The two preferences share a minute and go in as p2, p1, so the expected p1, p2 again shows the
  // tie broken by id. The facts stored above must not appear in this selection.
  store.store_captured_observation(preference("p2", "tone", "brief", 4));
  store.store_captured_observation(preference("p1", "tone", "plain", 4));
  EXPECT_EQ(ids(store.select_preference_observations(kOwner, kProvider)),
            (std::vector<std::string>{"p1", "p2"}));
}

TEST_F(ObservationStoreTest, SingleRowChangesTouchLiveRowsOnly) {
  struct Case {
    const char* name;
    std::function<bool(MemoryStore&)> change;
  };
  // Each change aims at the same id "o" with valid arguments, so the state of the row is the one
  // reason left for it to be refused.
  const std::vector<Case> cases{
      {"confirm", [](MemoryStore& s) { return s.confirm_observation(kOwner, "o", at(20)); }},
      {"edit",
       [](MemoryStore& s) { return s.edit_observation(kOwner, "o", std::nullopt, "new", at(20)); }},
      {"forget", [](MemoryStore& s) { return s.forget_observation(kOwner, "o", at(20)); }},
  };
  for (const char* state : {"deleted", "expired"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " of an " + state + " row");
      // The table is emptied first because the next insert uses the id "o" again, and a leftover
      // row would make it fail on the key.
      exec("DELETE FROM memory_observations");
      store.store_captured_observation(fact("o", "kept as it is"));
      exec(std::string("UPDATE memory_observations SET state = '") + state + "'");
      // One joined string covers four columns at once. If a change cleared the statement, || would
      // give NULL and cell an empty optional, which also differs from the value kept here.
      const auto before = cell(
          "SELECT statement || revision || updated_at || state FROM "
          "memory_observations");
      EXPECT_FALSE(c.change(store));
      EXPECT_EQ(cell("SELECT statement || revision || updated_at || state FROM "
                     "memory_observations"),
                before);
      // The row is still in the table, as the comparison above has just shown, but the store's
      // reads treat it as missing.
      EXPECT_FALSE(store.get_observation(kOwner, "o"));
      EXPECT_TRUE(store.list_observations(kOwner).empty());
    }
  }
  // Another owner's row, and an id that does not exist, are no error either.
  EXPECT_FALSE(store.confirm_observation("bo", "o", at(20)));
  EXPECT_FALSE(store.forget_observation(kOwner, "missing", at(20)));
}

TEST_F(ObservationStoreTest, ConfirmEditForgetAndDelete) {
  store.store_captured_observation(fact("o", "the statement"));
  ASSERT_TRUE(store.confirm_observation(kOwner, "o", at(1)));
  // A stored row starts at revision 1 and each successful change adds one: 2 after the
  // confirmation, 3 after the edit, 4 after forgetting.
  MemoryObservation read = *store.get_observation(kOwner, "o");
  EXPECT_TRUE(read.user_confirmed);
  EXPECT_EQ(read.revision, 2);
  EXPECT_EQ(read.updated_at, at(1));

  // An edit without a statement clears it and still marks the row confirmed.
  exec("UPDATE memory_observations SET user_confirmed = 0");
  // The first optional is the preference value and the second the statement. The flag was reset by
  // hand just before, so the true read below can come from nothing but this edit.
  ASSERT_TRUE(store.edit_observation(kOwner, "o", std::string("v"), std::nullopt, at(2)));
  read = *store.get_observation(kOwner, "o");
  EXPECT_EQ(read.statement, std::nullopt);
  EXPECT_EQ(read.pref_value, "v");
  EXPECT_TRUE(read.user_confirmed);
  EXPECT_EQ(read.revision, 3);

  ASSERT_TRUE(store.forget_observation(kOwner, "o", at(3)));
  // quote writes a null as the text NULL; without it a single null column would turn the whole
  // joined string into NULL. Forgetting empties the content and the source but keeps the row with
  // its provider and type, at revision 4.
  EXPECT_EQ(cell("SELECT quote(pref_value) || quote(statement) || quote(topic_hint) || "
                 "quote(source_session) || quote(source_turn_from) || "
                 "quote(source_turn_through) || keywords || state || revision || updated_at || "
                 "provider || type FROM memory_observations"),
            "NULLNULLNULLNULLNULLNULL[]deleted4" + at(3) + "anthropicinstitution_fact");

  EXPECT_TRUE(store.delete_observation(kOwner, "o"));  // whatever its state
  // The first call removed the row itself, so a repeat finds nothing and returns false.
  EXPECT_FALSE(store.delete_observation(kOwner, "o"));
  EXPECT_EQ(cell("SELECT COUNT(*) FROM memory_observations"), "0");
}

TEST_F(ObservationStoreTest, BlanksOnlyUnconfirmedFoldedFactsBeforeTheCutoff) {
  struct Row {
    const char* id;
    const char* type;
    const char* state;
    int confirmed;
    int minute;
    bool blanked;
  };
  // The first row meets every condition, and each of the others misses exactly one: the time, the
  // confirmation, the state or the type. The cutoff is exclusive, so a row of minute 10 survives a
  // cutoff of at(10).
  const std::vector<Row> rows{
      {"old", "institution_fact", "folded", 0, 1, true},
      {"at-cutoff", "institution_fact", "folded", 0, 10, false},
      {"confirmed", "institution_fact", "folded", 1, 1, false},
      {"inbox", "institution_fact", "inbox", 0, 1, false},
      {"preference", "user_preference", "folded", 0, 1, false},
  };
  for (const Row& row : rows) {
    MemoryObservation o = fact(row.id, std::string("text of ") + row.id, row.minute);
    o.type = row.type;
    // Facts get a preference value too, so that the check below can tell that blanking leaves this
    // column alone.
    o.pref_value = "value";
    store.store_captured_observation(o);
    exec(std::string("UPDATE memory_observations SET state = '") + row.state +
         "', user_confirmed = " + std::to_string(row.confirmed) + " WHERE id = '" + row.id + "'");
  }
  EXPECT_EQ(store.blank_stale_facts(kOwner, at(10)), 1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    const std::string where = std::string(" FROM memory_observations WHERE id = '") + row.id + "'";
    EXPECT_EQ(cell("SELECT statement" + where).has_value(), !row.blanked);
    EXPECT_EQ(cell("SELECT keywords" + where), row.blanked ? "[]" : "[\"k1\",\"k2\"]");
    // The preference value, revision and time stay.
    EXPECT_EQ(cell("SELECT pref_value || revision || updated_at" + where),
              "value1" + at(row.minute));
  }
  // The blanked row is not counted a second time, so repeating the call with the same cutoff
  // reports no work.
  EXPECT_EQ(store.blank_stale_facts(kOwner, at(10)), 0);
}

TEST_F(ObservationStoreTest, PurgeKeepsItsProviderAndConfirmedRows) {
  struct Row {
    const char* id;
    const char* provider;
    const char* state;
    int confirmed;
    int minute;
    bool kept;
  };
  // Age matters for the unconfirmed inbox rows of another provider: minute 1 goes and minute 20
  // stays. Dead rows go whatever their age, provider or confirmation, which is why the two of
  // minute 30 are not kept, one of them confirmed.
  const std::vector<Row> rows{
      {"own-old", kProvider, "inbox", 0, 1, true},
      {"other-old", "xai", "inbox", 0, 1, false},
      {"other-new", "xai", "inbox", 0, 20, true},
      {"other-confirmed", "xai", "inbox", 1, 1, true},
      {"folded", "xai", "folded", 0, 1, true},
      {"deleted", kProvider, "deleted", 0, 30, false},
      {"expired", kProvider, "expired", 1, 30, false},
  };
  for (const Row& row : rows) {
    MemoryObservation o = fact(row.id, "t", row.minute);
    o.provider = row.provider;
    o.user_confirmed = row.confirmed == 1;
    o.state = row.state;
    store.store_captured_observation(o);
  }
  MemoryObservation someone_else = fact("bo-deleted", "t");
  someone_else.owner = "bo";
  someone_else.state = "deleted";
  store.store_captured_observation(someone_else);

  // Public suppressions go by age, here minute 1 against a cutoff of 10. A private one with a
  // session goes when that session is in the list: private-listed is new and still goes,
  // private-old is old and stays because s1 is not listed.
  store.record_suppression(kOwner, "public-old", false, std::nullopt, at(1));
  store.record_suppression(kOwner, "public-new", false, std::nullopt, at(20));
  store.record_suppression(kOwner, "private-old", true, std::string("s1"), at(1));
  store.record_suppression(kOwner, "private-listed", true, std::string("s2"), at(20));
  store.record_suppression(kOwner, "private-sessionless", true, std::nullopt, at(1));
  const std::vector<std::string> sessions{"s2"};

  // The total adds three observations (other-old, deleted, expired) and three suppressions
  // (public-old, private-listed, private-sessionless).
  EXPECT_EQ(store.purge_dead_observations(kOwner, kProvider, at(10), at(10), sessions), 3 + 3);
  for (const Row& row : rows) {
    EXPECT_EQ(cell(std::string("SELECT id FROM memory_observations WHERE id = '") + row.id + "'")
                  .has_value(),
              row.kept)
        << row.id;
  }
  // bo's row is in the deleted state as well, but the purge keeps to the owner it is given.
  EXPECT_TRUE(cell("SELECT id FROM memory_observations WHERE owner = 'bo'"));
  for (const char* kept : {"public-new", "private-old"})
    EXPECT_TRUE(store.is_suppressed(kOwner, kept));
  for (const char* gone : {"public-old", "private-listed", "private-sessionless"}) {
    EXPECT_FALSE(store.is_suppressed(kOwner, gone)) << gone;
  }
}

TEST_F(ObservationStoreTest, ASuppressionTurnedPrivateStaysPrivate) {
  struct Step {
    bool privacy;
    std::optional<std::string> session;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string expected;  // privacy_bit, session
  };
  // The session follows the step that made the entry private. Private then public keeps s1, public
  // then private moves to s2, and a second public record leaves the first session in place.
  const std::vector<Case> cases{
      {"private, then public", {{true, "s1"}, {false, "s2"}}, "1 s1"},
      {"public, then private", {{false, "s1"}, {true, "s2"}}, "1 s2"},
      {"public twice", {{false, "s1"}, {false, "s2"}}, "0 s1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM memory_suppressions");
    int minute = 0;
    for (const Step& step : c.steps) {
      // The steps run at minutes 1 and 2, so the created_at check after the loop expects at(2),
      // the time of the latest record.
      store.record_suppression(kOwner, "h", step.privacy, step.session, at(++minute));
    }
    EXPECT_EQ(cell("SELECT privacy_bit || ' ' || source_session FROM memory_suppressions"),
              c.expected);
    // Recording again restarts the age.
    EXPECT_EQ(cell("SELECT created_at FROM memory_suppressions"), at(minute));
  }
  EXPECT_TRUE(store.is_suppressed(kOwner, "h"));
  EXPECT_FALSE(store.is_suppressed("bo", "h"));

  // The loop leaves h public with session s1, so s1 must come from h2 here. h4 has no session to
  // report and h5 belongs to bo, which leaves s1 and s3.
  store.record_suppression(kOwner, "h2", true, std::string("s1"), at(5));
  store.record_suppression(kOwner, "h3", true, std::string("s3"), at(5));
  store.record_suppression(kOwner, "h4", true, std::nullopt, at(5));
  store.record_suppression("bo", "h5", true, std::string("s9"), at(5));
  std::vector<std::string> sessions = store.private_source_sessions(kOwner);
  // Sorted because the test does not rely on the order in which the store returns the sessions.
  std::sort(sessions.begin(), sessions.end());
  EXPECT_EQ(sessions, (std::vector<std::string>{"s1", "s3"}));
}

TEST_F(ObservationStoreTest, UnlinkingASessionReachesEveryOwnerAndKeepsRevisions) {
  store.store_captured_observation(fact("a", "t"));
  MemoryObservation bo = fact("b", "t");
  bo.owner = "bo";
  store.store_captured_observation(bo);
  store.store_captured_observation(fact("c", "t"));
  // Moves c to another session without touching its revision. Its expected text '121' at the end
  // below reads as turn 1, turn 2, revision 1.
  exec("UPDATE memory_observations SET source_session = 'chat-2' WHERE id = 'c'");
  store.unlink_observation_session("chat-1");
  EXPECT_EQ(cell("SELECT group_concat(id || ':' || quote(source_session) || "
                 "quote(source_turn_from) || quote(source_turn_through) || revision, ' ') "
                 "FROM (SELECT * FROM memory_observations ORDER BY id)"),
            "a:NULLNULLNULL1 b:NULLNULLNULL1 c:'chat-2'121");
  // The two rows are a and c; bo's row b is the one that remains.
  EXPECT_EQ(store.delete_owner_observations(kOwner), 2);
  EXPECT_EQ(cell("SELECT COUNT(*) FROM memory_observations"), "1");
}

// VACUUM and the truncating checkpoint while another connection holds a read transaction.
class VacuumTest : public testing::MemoryStoreTest {
 protected:
  // The row is stored before the reader begins, so the reader's snapshot already includes it.
  VacuumTest() {
    store.store_captured_observation(fact("o", "t"));
    // The checkpoint waits this long for the reader before it reports busy.
    catalog.file().with_connection([](sqlite::Connection& db) { db.set_busy_timeout(20); });
    // A plain BEGIN takes no lock in SQLite; the SELECT starts the read transaction. A truncating
    // checkpoint has to wait for such readers, so it stays busy until the COMMIT.
    reader.execute_batch("BEGIN; SELECT COUNT(*) FROM memory_observations;");
  }
  // Members are initialised before the constructor body runs, so the connection is open by the
  // time the body starts its transaction.
  sqlite::Connection reader = raw();
  std::vector<std::chrono::milliseconds> waits;
};

TEST_F(VacuumTest, BusyThreeTimesFailsWithTheBusyCode) {
  try {
    // The callback records the wait and does not sleep, so the test sees the back-off without
    // spending that time.
    store.vacuum_memory_store([&](std::chrono::milliseconds wait) { waits.push_back(wait); });
    FAIL() << "the checkpoint was not busy";
  } catch (const catalog::CatalogStoreError& e) {
    EXPECT_STREQ(e.what(), "storage error: the memory store's WAL could not be truncated");
    // The error has a message of its own, yet callers can still recognise it as busy and try again
    // later.
    EXPECT_TRUE(sqlite::is_busy_or_locked(e));
  }
  // The waits lie between the tries and double from 50 to 100 ms. After the last try there is no
  // further wait, just the error.
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(50),
                                                           std::chrono::milliseconds(100)}));
}

TEST_F(VacuumTest, BusyOnceThenFreeWaitsOnce) {
  store.vacuum_memory_store([&](std::chrono::milliseconds wait) {
    waits.push_back(wait);
    // Ending the read transaction inside the first wait frees the checkpoint for the second try,
    // so no 100 ms wait is recorded.
    reader.execute_batch("COMMIT");
  });
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(50)}));
  // A truncating checkpoint that succeeds leaves the WAL file in place with a length of zero.
  EXPECT_EQ(std::filesystem::file_size(path + "-wal"), 0u);
  EXPECT_TRUE(store.get_observation(kOwner, "o"));
}

}  // namespace
}  // namespace norva::memory
