// Artifacts with their references and their content.
#include <gtest/gtest.h>

#include <algorithm>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-notebook-file/tests/fixture.hpp"

namespace norva::notebook_file {
namespace {

using testing::bytes;
using testing::NotebookTest;

class ArtifactsTest : public NotebookTest {
 protected:
  // Opens the notebook before the test body runs, so the tests can use db at once.
  ArtifactsTest() { open(); }

  // Keeps the order of the query, so comparing with a list checks the sorting as well as the
  // selection.
  std::vector<std::string> ids(const ArtifactFilter& filter) {
    std::vector<std::string> out;
    for (const auto& row : db->query_artifacts(filter)) out.push_back(row.id);
    return out;
  }
  std::vector<std::string> all_ids() { return ids({}); }
  // What the file holds of an artifact: its row, its content and its references, in one line.
  std::string stored(const std::string& id) {
    // The id is pasted into the SQL text, so test ids must not contain a single quote.
    const std::string q = "'" + id + "'";
    return std::to_string(scalar("SELECT COUNT(*) FROM artifacts WHERE id = " + q)) + " row, " +
           std::to_string(scalar("SELECT COUNT(*) FROM artifact_store WHERE artifact_id = " + q)) +
           " content, " +
           std::to_string(scalar("SELECT COUNT(*) FROM artifact_refs WHERE artifact_id = " + q)) +
           " refs";
  }
  // Drops the type of the reference; tests that care about it read ref_type themselves.
  std::vector<std::string> ref_values(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& ref : db->select_artifact_refs(id))
      out.push_back(ref.ref_key + "=" + ref.ref_value);
    return out;
  }
};

TEST_F(ArtifactsTest, RowRoundTripsWithItsOptionalColumns) {
  ArtifactRow row = artifact("a1", "report", "2026-01-02T00:00:00.000Z", "p1");
  row.schema_id = "schema-1";
  // The inputs are compared as part of the whole row, so the JSON text must come back unchanged.
  row.inputs = R"(["x"])";
  db->insert_artifact(row);
  EXPECT_EQ(db->select_artifact("a1"), row);
  EXPECT_EQ(db->select_artifact("missing"), std::nullopt);
  try {
    db->insert_artifact(row);
    FAIL() << "inserted a duplicate id";
  } catch (const NotebookDbError& e) {
    EXPECT_EQ(e.kind(), NotebookDbErrorKind::Sqlite);
    // The notebook error wraps the SQLite one, so the result code is looked up along the chain of
    // causes.
    EXPECT_EQ(find_in_chain<sqlite::SqliteError>(e)->primary_code(), 19);  // SQLITE_CONSTRAINT
  }
}

TEST_F(ArtifactsTest, QueryMatchesEveryPresentFieldInCreationOrder) {
  const std::string t1 = "2026-01-01T00:00:00.000Z", t2 = "2026-01-02T00:00:00.000Z";
  // Inserted first but dated last, so it shows that creation time outranks insertion order.
  db->insert_artifact(artifact("late", "page", t2, "doc"));
  db->insert_artifact(artifact("b", "page", t1, "doc", "source"));
  db->insert_artifact(artifact("a", "page", t1, "other"));  // same time as b: insertion order
  // Lies in another notebook with the same date as b and a, so the unfiltered query has to place
  // it after them by insertion order.
  ArtifactRow with_schema = artifact("s", "report", t1, std::nullopt, "derived", "nb2");
  with_schema.schema_id = "sch";
  db->insert_artifact(with_schema);
  db->append_artifact_ref("b", "run_id", "r1", "string");
  db->append_artifact_ref("a", "run_id", "r2", "string");
  // A filter that compared values without their key would wrongly return this artifact for run r1.
  db->append_artifact_ref("a", "display", "r1", "string");  // "r1" under another key
  db->append_artifact_ref("late", "display", "chat", "string");
  db->append_artifact_ref("late", "run_id", "r1", "string");

  struct Case {
    ArtifactFilter filter;
    std::vector<std::string> expected;
  };
  // An empty filter returns the three rows dated t1 in insertion order, b, a, s, and then late.
  // The filter with three fields leaves late alone: b also has run r1 but no display reference, so
  // the conditions must hold together.
  const Case cases[] = {
      {{}, {"b", "a", "s", "late"}},
      {{.notebook_id = "nb1"}, {"b", "a", "late"}},
      {{.provenance = "source"}, {"b"}},
      {{.artifact_type = "page", .parent_id = "doc"}, {"b", "late"}},
      {{.schema_id = "sch"}, {"s"}},
      {{.run_id = "r1"}, {"b", "late"}},
      {{.display = "chat"}, {"late"}},
      {{.display = "r1"}, {"a"}},
      {{.notebook_id = "nb1", .run_id = "r1", .display = "chat"}, {"late"}},
      {{.notebook_id = "nb9"}, {}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The index is printed because the cases have no names.
    EXPECT_EQ(ids(cases[i].filter), cases[i].expected) << "case " << i;
  }
}

// The tree is two levels deep: root has c1 and c2, and c1 has g1. Deleting just the direct
// children would leave g1 behind.
TEST_F(ArtifactsTest, SubtreeDeleteRemovesDescendantsWithTheirRefsAndContent) {
  db->insert_artifact(artifact("root"));
  db->insert_artifact(artifact("c1", "note", "2026-01-01T00:00:01.000Z", "root"));
  db->insert_artifact(artifact("c2", "note", "2026-01-01T00:00:02.000Z", "root"));
  db->insert_artifact(artifact("g1", "note", "2026-01-01T00:00:03.000Z", "c1"));
  db->insert_artifact(artifact("keep"));
  // One reference and one content per artifact, so the counts of 1 after the delete are exactly
  // those of keep.
  for (const char* id : {"root", "c1", "c2", "g1", "keep"}) {
    db->append_artifact_ref(id, "k", "v", "string");
    db->insert_artifact_content(id, bytes("content"));
  }

  db->delete_artifact_subtree("root");
  EXPECT_EQ(all_ids(), std::vector<std::string>{"keep"});
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM artifact_refs"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM artifact_store"), 1);

  // A missing id still takes the children that name it.
  db->insert_artifact(artifact("orphan", "note", "2026-01-01T00:00:00.000Z", "gone"));
  db->delete_artifact_subtree("gone");
  EXPECT_EQ(all_ids(), std::vector<std::string>{"keep"});
}

// x and y name each other as parent, and self names itself. A walk that did not remember the ids
// it had visited would not finish.
TEST_F(ArtifactsTest, SubtreeDeleteEndsOnACycleOfParents) {
  db->insert_artifact(artifact("x", "note", "2026-01-01T00:00:00.000Z", "y"));
  db->insert_artifact(artifact("y", "note", "2026-01-01T00:00:00.000Z", "x"));
  db->insert_artifact(artifact("self", "note", "2026-01-01T00:00:00.000Z", "self"));
  db->delete_artifact_subtree("x");
  db->delete_artifact_subtree("self");
  EXPECT_TRUE(all_ids().empty());
}

TEST_F(ArtifactsTest, RevisionInsertCountsCanonicalRevisionsOfTheSameNotebookAndType) {
  using Status = RevisionInsertOutcome::Status;
  // Revisions of another type or notebook, and texts that are not canonical, do not count.
  const std::pair<ArtifactRow, std::string> noise[] = {
      {artifact("other-type", "chart"), "50"},
      {artifact("other-nb", "report", "t", std::nullopt, "derived", "nb2"), "60"},
      {artifact("n1", "report"), "0012"},
      {artifact("n2", "report"), "+7"},
      {artifact("n3", "report"), "-1"},
      {artifact("n4", "report"), "1.0"},
      {artifact("n5", "report"), "1000000000000000000"},  // 19 digits
  };
  // Each text is filed under the revision key, so these artifacts are passed over for their type,
  // notebook or format and not for lack of a reference.
  for (const auto& [row, revision] : noise) {
    db->insert_artifact(row);
    db->append_artifact_ref(row.id, "revision", revision, "string");
  }

  ArtifactRow first = artifact("r1", "report");
  // With none of the noise counted the current revision is 0, which matches the expected 0, so
  // this becomes revision 1. The caller's own revision reference, 99, must not be stored beside
  // the assigned one.
  EXPECT_EQ(db->insert_artifact_at_next_revision(first, bytes("one"),
                                                 {{"label", "v1"}, {"revision", "99"}}, 0),
            (RevisionInsertOutcome{Status::Created, 1}));
  // The computed revision follows the references of the caller, and the 99 is gone.
  EXPECT_EQ(ref_values("r1"), (std::vector<std::string>{"label=v1", "revision=1"}));
  EXPECT_EQ(db->read_artifact_content("r1"), std::vector<uint8_t>({'o', 'n', 'e'}));

  // The caller still expects 0 while r1 has made it 1. The outcome reports the current revision,
  // 1, from which a caller can try again.
  EXPECT_EQ(db->insert_artifact_at_next_revision(artifact("r2", "report"), bytes("two"), {}, 0),
            (RevisionInsertOutcome{Status::Conflict, 1}));
  // A conflict is an ordinary result and not an exception, so the absence of the row has to be
  // checked separately.
  EXPECT_FALSE(db->select_artifact("r2"));
  // An expectation ahead of the current revision is a conflict too, here with the largest number
  // of 18 digits.
  EXPECT_EQ(db->insert_artifact_at_next_revision(artifact("r2", "report"), bytes("two"), {},
                                                 999'999'999'999'999'999ULL),
            (RevisionInsertOutcome{Status::Conflict, 1}));
  // The same artifact goes through once the expectation is right, so the two conflicts left
  // nothing of r2 behind that could collide.
  EXPECT_EQ(db->insert_artifact_at_next_revision(artifact("r2", "report"), bytes("two"), {}, 1),
            (RevisionInsertOutcome{Status::Created, 2}));

  // A failure half-way (a duplicate id) leaves nothing of the insert behind.
  EXPECT_THROW(db->insert_artifact_at_next_revision(artifact("r1", "report"), bytes("x"), {}, 2),
               NotebookDbError);
  // The duplicate id belongs to r1 itself, so its references must still be the old ones, without a
  // revision 3.
  EXPECT_EQ(ref_values("r1"), (std::vector<std::string>{"label=v1", "revision=1"}));
}

TEST_F(ArtifactsTest, SecondConnectionExpectingTheSameRevisionGetsAConflict) {
  // A separate connection to the same file, so the two writers meet at the lock of the database
  // and not at the lock inside one handle.
  NotebookDb other = NotebookDb::open(path, env);
  std::mutex m;
  std::condition_variable cv;
  bool inserted = false;
  std::optional<RevisionInsertOutcome> second;
  std::thread rival;

  // The outer write keeps its transaction open until the lambda returns, which lets the rival run
  // into it.
  db->write([&](NotebookDb& scope) {
    EXPECT_EQ(
        scope.insert_artifact_at_next_revision(artifact("a", "report"), bytes("a"), {}, 0).status,
        RevisionInsertOutcome::Status::Created);
    // The rival starts while this transaction holds the write lock: it must wait for it and
    // then see revision 1, not read 0 beside it.
    rival = std::thread([&] {
      {
        std::lock_guard lock(m);
        // Signals that the thread has started and is about to insert; it does not prove that the
        // insert is already waiting.
        inserted = true;
      }
      cv.notify_one();
      second = other.insert_artifact_at_next_revision(artifact("b", "report"), bytes("b"), {}, 0);
    });
    std::unique_lock lock(m);
    // The predicate covers a notification sent before this wait begins, which would otherwise be
    // missed.
    cv.wait(lock, [&] { return inserted; });
    lock.unlock();
    // Gives the rival time to reach the lock while it is held. Should it be slower than that, it
    // runs after the commit and still gets the conflict, so timing cannot make the test fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  // Must precede the read of second, which the rival thread writes without a lock.
  rival.join();
  EXPECT_EQ(second, (RevisionInsertOutcome{RevisionInsertOutcome::Status::Conflict, 1}));
  EXPECT_EQ(all_ids(), std::vector<std::string>{"a"});
}

TEST_F(ArtifactsTest, ReferenceOperationsKeepInsertionOrder) {
  db->insert_artifact(artifact("a"));
  db->append_artifact_ref("a", "tag", "one", "string");
  db->append_artifact_ref("a", "size", "2", "int");
  db->append_artifact_ref("a", "tag", "two", "string");
  const auto refs = db->select_artifact_refs("a");
  ASSERT_EQ(refs.size(), 3u);
  // Ids grow with insertion, also across different keys.
  EXPECT_LT(refs[0].id, refs[1].id);
  // The id is assigned by the database, so it is taken from the row itself and the comparison
  // covers the other fields.
  EXPECT_EQ(refs[1], (ArtifactRefRow{refs[1].id, "a", "size", "2", "int"}));

  const std::vector<std::string> values{"three", "four"};
  // Replacing removes both old tag values and appends the new ones, so size, which stood between
  // them, now comes first.
  db->replace_artifact_refs("a", "tag", values, "string");
  EXPECT_EQ(ref_values("a"), (std::vector<std::string>{"size=2", "tag=three", "tag=four"}));
  // An empty list removes the key altogether and leaves the other keys alone.
  db->replace_artifact_refs("a", "tag", {}, "string");
  EXPECT_EQ(ref_values("a"), std::vector<std::string>{"size=2"});

  const std::vector<NewArtifactRef> all{{"x", "1", "int"}, {"y", "2"}};
  // Discards the references under every key, not just under those in the new list, so size
  // disappears here.
  db->rewrite_artifact_refs("a", all);
  EXPECT_EQ(ref_values("a"), (std::vector<std::string>{"x=1", "y=2"}));
  // The second new reference named no type, so this is the default.
  EXPECT_EQ(db->select_artifact_refs("a")[1].ref_type, "string");
  // No artifact with this id exists, so references can be filed without one. It is inserted last
  // but sorts first by artifact id.
  db->append_artifact_ref("0-first", "k", "v", "string");
  const auto every = db->select_all_artifact_refs();
  ASSERT_EQ(every.size(), 3u);
  EXPECT_EQ(every[0].artifact_id, "0-first");  // by artifact, then insertion order
  EXPECT_EQ(every[2].ref_key, "y");
  db->delete_artifact_refs("a");
  EXPECT_TRUE(db->select_artifact_refs("a").empty());
}

// m2 has no references, n1 has another type and o1 lies in another notebook, so exactly two
// entries are due.
TEST_F(ArtifactsTest, FirstReferenceValuesOfOneNotebookAndType) {
  db->insert_artifact(artifact("m1", "message"));
  db->insert_artifact(artifact("m2", "message"));
  db->insert_artifact(artifact("n1", "note"));
  db->insert_artifact(
      artifact("o1", "message", "2026-01-01T00:00:00.000Z", std::nullopt, "derived", "nb2"));
  db->append_artifact_ref("m1", "other", "x", "string");
  db->append_artifact_ref("m1", "turn", "first", "string");
  db->append_artifact_ref("m1", "turn", "second", "string");
  db->append_artifact_ref("n1", "turn", "note's", "string");
  db->append_artifact_ref("o1", "turn", "other notebook's", "string");
  std::vector<std::optional<std::string>> values =
      db->select_first_ref_values("nb1", "message", "turn");
  // The order of the result is not part of this check; nullopt sorts before a value.
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<std::optional<std::string>>{std::nullopt, "first"}));
  // No matching artifact gives an empty list, which differs from a matching artifact without the
  // reference.
  EXPECT_TRUE(db->select_first_ref_values("nb1", "missing", "turn").empty());

  // All references and contents of the notebook's artifacts of the type, as each one's reads
  // give them.
  db->insert_artifact_content("m2", bytes("two"));
  db->insert_artifact_content("n1", bytes("note"));
  db->insert_artifact_content("o1", bytes("other"));
  std::vector<std::string> refs;
  for (const ArtifactRefRow& ref : db->select_refs_of_artifacts("nb1", "message"))
    refs.push_back(ref.artifact_id + ":" + ref.ref_key + "=" + ref.ref_value);
  // m2 adds nothing here, unlike in the first-value query, where it took an entry of its own.
  EXPECT_EQ(refs, (std::vector<std::string>{"m1:other=x", "m1:turn=first", "m1:turn=second"}));
  const auto contents = db->read_contents_of_artifacts("nb1", "message");
  // m1 has no content and is left out instead of appearing with an empty one.
  ASSERT_EQ(contents.size(), 1u);
  EXPECT_EQ(contents[0].first, "m2");
  EXPECT_EQ(std::string(contents[0].second.begin(), contents[0].second.end()), "two");
}

TEST_F(ArtifactsTest, ContentIsOneBlobPerArtifact) {
  // There is no artifact row with this id; content is accepted without one, as references are.
  db->insert_artifact_content("a", bytes(""));
  EXPECT_EQ(db->read_artifact_content("a"), std::vector<uint8_t>{});
  // Empty content must be stored as a blob of length zero. A NULL would blur the difference
  // between empty and absent.
  EXPECT_EQ(scalar("SELECT typeof(content) = 'blob' FROM artifact_store"), 1);
  EXPECT_THROW(db->insert_artifact_content("a", bytes("again")), NotebookDbError);

  // Returns the number of contents changed. Updating does not insert, so the missing id below
  // gives 0 and still has no content afterwards.
  EXPECT_EQ(db->update_artifact_content("a", bytes("new")), 1);
  EXPECT_EQ(db->artifact_content_size("a"), 3u);
  EXPECT_EQ(db->artifact_content_size("missing"), std::nullopt);
  EXPECT_EQ(db->read_artifact_content("a"), std::vector<uint8_t>({'n', 'e', 'w'}));
  EXPECT_EQ(db->update_artifact_content("missing", bytes("x")), 0);
  EXPECT_EQ(db->read_artifact_content("missing"), std::nullopt);
  db->delete_artifact_content("a");
  EXPECT_EQ(db->read_artifact_content("a"), std::nullopt);
}

TEST_F(ArtifactsTest, ContentReadsBackWholeAcrossPagesAndOnlyAsABlob) {
  // Larger than a page and than the cache of one statement: it lies on a chain of pages.
  std::vector<uint8_t> large(3 * 1024 * 1024 + 7);
  // The first term repeats every 256 bytes, so alone it would make all blocks of 4096 bytes alike.
  // The second adds one per block: byte 0 is 0 and byte 4096 is 1, so neighbouring blocks read in
  // the wrong order are noticed.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i * 31 + i / 4096);
  db->insert_artifact_content("large", large);
  EXPECT_EQ(db->read_artifact_content("large"), large);

  // Content another writer stored as text is refused as a blob column refuses it.
  raw().execute("INSERT INTO artifact_store (artifact_id, content) VALUES ('text', 'abc')");
  try {
    db->read_artifact_content("text");
    ADD_FAILURE() << "text content was read";
  } catch (const NotebookDbError& e) {
    EXPECT_NE(std::string(e.what()).find("invalid column type Text at index 0, name content"),
              std::string::npos)
        << e.what();
  }
}

// The batch covers the three shapes of content: some bytes, present but empty, and absent.
TEST_F(ArtifactsTest, NewArtifactsAreWrittenWholeInOneTransaction) {
  const std::vector<NewArtifactRef> refs{{"name", "a.csv"}, {"rows", "2", "int"}};
  const std::vector<NewArtifact> batch{
      {artifact("up"), bytes("file"), refs},
      {artifact("up:sheet", "sheet", "2026-01-01T00:00:00.000Z", "up"), bytes(""), {}},
      {artifact("bare"), std::nullopt, {}},
  };
  const uint64_t commits = db->commit_count();
  EXPECT_EQ(db->insert_new_artifacts(batch, ExistingArtifact::Fail), 3u);
  // Three artifacts with their contents and references raise the counter by one, which shows that
  // they share a single commit.
  EXPECT_EQ(db->commit_count(), commits + 1);
  EXPECT_EQ(stored("up"), "1 row, 1 content, 2 refs");
  EXPECT_EQ(ref_values("up"), (std::vector<std::string>{"name=a.csv", "rows=2"}));
  EXPECT_EQ(db->select_artifact_refs("up")[1].ref_type, "int");
  EXPECT_EQ(stored("up:sheet"), "1 row, 1 content, 0 refs");  // empty content is content
  EXPECT_EQ(stored("bare"), "1 row, 0 content, 0 refs");      // no content: no row
}

// A failure at any step of any artifact of the batch leaves the file as it was, and the same
// batch can then be written again with the same ids.
TEST_F(ArtifactsTest, AFailureAtAnyStepWritesNothingAndTheRetrySucceeds) {
  struct Case {
    const char* name;
    const char* table;  // where the injected failure strikes
    const char* when;   // on which of its rows
  };
  // The cases strike in the three tables written, and for the rows both at the start and after two
  // artifacts have already gone in.
  const Case cases[] = {
      {"the first row", "artifacts", "NEW.id = 'a'"},
      {"a later row", "artifacts", "NEW.id = 'c'"},
      {"a content", "artifact_store", "NEW.artifact_id = 'b'"},
      {"the last reference", "artifact_refs", "NEW.ref_key = 'last'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The handle is released before its file is deleted, and each case starts from a new file, so
    // no trigger or row carries over.
    db.reset();
    std::filesystem::remove(path);
    open();
    // The trigger raises the error before the chosen row is inserted, so the write fails at
    // precisely that step while earlier ones have succeeded.
    raw().execute_batch(std::string("CREATE TRIGGER fault BEFORE INSERT ON ") + c.table + " WHEN " +
                        c.when + " BEGIN SELECT RAISE(ABORT, 'injected fault'); END;");
    const std::vector<NewArtifactRef> refs{{"first", "1"}, {"last", "2"}};
    const std::vector<NewArtifact> batch{
        {artifact("a"), bytes("A"), refs},
        {artifact("b"), bytes("B"), refs},
        {artifact("c"), bytes("C"), refs},
    };
    // Keep tolerates ids that exist, but it must not swallow an unrelated error as if it were one
    // of those.
    for (ExistingArtifact existing : {ExistingArtifact::Fail, ExistingArtifact::Keep}) {
      const uint64_t commits = db->commit_count();
      try {
        db->insert_new_artifacts(batch, existing);
        ADD_FAILURE() << "the injected fault did not fail the write";
      } catch (const NotebookDbError& e) {
        EXPECT_EQ(std::string(e.what()), "storage error: injected fault");
      }
      // The failed batch must not have committed a part of itself along the way.
      EXPECT_EQ(db->commit_count(), commits);
      for (const char* table : {"artifacts", "artifact_store", "artifact_refs"}) {
        // Counts whole tables, so a leftover under an unexpected id would show too.
        EXPECT_EQ(scalar(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
      }
    }
    raw().execute_batch("DROP TRIGGER fault;");
    // Uses the same handle that just failed twice, so it also shows that no transaction was left
    // open.
    EXPECT_EQ(db->insert_new_artifacts(batch, ExistingArtifact::Fail), 3u);
    for (const char* id : {"a", "b", "c"}) EXPECT_EQ(stored(id), "1 row, 1 content, 2 refs");
  }
}

TEST_F(ArtifactsTest, AnIdThatExistsFailsTheWholeWriteOrIsKept) {
  db->insert_new_artifact({artifact("old"), bytes("old"), {}}, ExistingArtifact::Fail);
  const std::vector<NewArtifactRef> refs{{"k", "new"}};
  // The new artifact stands before the existing one, so in Fail mode it has already been written
  // when the collision occurs and has to be rolled back.
  const std::vector<NewArtifact> batch{
      {artifact("new"), bytes("new"), refs},
      {artifact("old"), bytes("replacement"), refs},
  };
  try {
    db->insert_new_artifacts(batch, ExistingArtifact::Fail);
    ADD_FAILURE() << "an existing id was written over";
  } catch (const NotebookDbError& e) {
    // The message names artifacts.id, so the collision is caught at the row and not later at its
    // content.
    EXPECT_EQ(std::string(e.what()), "storage error: UNIQUE constraint failed: artifacts.id");
  }
  EXPECT_EQ(all_ids(), std::vector<std::string>{"old"});

  // Counts what was written: new is, old is passed over.
  EXPECT_EQ(db->insert_new_artifacts(batch, ExistingArtifact::Keep), 1u);
  EXPECT_EQ(all_ids(), (std::vector<std::string>{"old", "new"}));
  EXPECT_EQ(db->read_artifact_content("old"), std::vector<uint8_t>({'o', 'l', 'd'}));
  // A kept artifact receives none of the references from the batch, just as its content stays.
  EXPECT_TRUE(db->select_artifact_refs("old").empty());
  // The form for a single artifact reports the same outcome as a bool, false when the stored one
  // was kept.
  EXPECT_FALSE(db->insert_new_artifact(batch[1], ExistingArtifact::Keep));
}

// Update: a stored row stays as it is, its content is replaced (or added when it has none) and
// its refs are replaced when the new artifact has any; a new id is written whole. All in one
// commit; streamed content is refused before anything is written.
TEST_F(ArtifactsTest, AnIdThatExistsIsUpdatedInPlace) {
  const std::vector<NewArtifactRef> old_refs{{"k", "old"}};
  db->insert_new_artifact(
      {artifact("with", "note", "2026-01-01T00:00:00.000Z"), bytes("old"), old_refs},
      ExistingArtifact::Fail);
  db->insert_new_artifact({artifact("bare", "note", "2026-01-01T00:00:00.000Z"), std::nullopt, {}},
                          ExistingArtifact::Fail);
  const std::vector<NewArtifactRef> refs{{"k", "new"}};
  // Types and dates differ from the stored ones, so an update that overwrote the row would be seen
  // below. The first entry has no references and the second has some, which covers both rules for
  // them.
  const std::vector<NewArtifact> batch{
      {artifact("with", "other", "2027-01-01T00:00:00.000Z"), bytes("replacement"), {}},
      {artifact("bare", "other", "2027-01-01T00:00:00.000Z"), bytes("added"), refs},
      {artifact("fresh"), bytes("fresh"), refs},
  };
  const uint64_t commits = db->commit_count();
  // Unlike Keep, Update counts artifacts that existed, hence 3 and not 1.
  EXPECT_EQ(db->insert_new_artifacts(batch, ExistingArtifact::Update), 3u);
  EXPECT_EQ(db->commit_count(), commits + 1);
  EXPECT_EQ(db->select_artifact("with")->artifact_type, "note");
  EXPECT_EQ(db->select_artifact("bare")->created_at, "2026-01-01T00:00:00.000Z");
  // value() throws when there is no content, so a missing blob ends the test instead of passing as
  // empty text.
  auto text_of = [&](const char* id) {
    const std::vector<uint8_t> content = db->read_artifact_content(id).value();
    return std::string(content.begin(), content.end());
  };
  EXPECT_EQ(text_of("with"), "replacement");
  EXPECT_EQ(text_of("bare"), "added");
  // The new artifact came with an empty list, which means leave alone here and not remove.
  EXPECT_EQ(ref_values("with"), std::vector<std::string>{"k=old"});
  EXPECT_EQ(ref_values("bare"), std::vector<std::string>{"k=new"});
  EXPECT_EQ(stored("fresh"), "1 row, 1 content, 1 refs");

  // Must outlive the call below, since the artifact holds a pointer to it.
  const StreamedContent streamed{.size = 1, .write = [](const auto& sink) { sink(bytes("x")); }};
  NewArtifact piecewise{artifact("piecewise"), std::nullopt, {}};
  piecewise.streamed = &streamed;
  // The refusal is an std::invalid_argument and not a NotebookDbError: it concerns the arguments
  // and not the storage.
  EXPECT_THROW(db->insert_new_artifact(piecewise, ExistingArtifact::Update), std::invalid_argument);
  EXPECT_FALSE(db->select_artifact("piecewise"));
}

// References filed under an id before its artifact exists: replaced by the new artifact's own
// references when it has some, left as they are when it has none.
TEST_F(ArtifactsTest, ReferencesFiledBeforeTheArtifactAreReplacedOnlyByReferences) {
  // Both ids start with the same stale reference, so the two inserts below differ only in whether
  // they bring references.
  db->append_artifact_ref("with", "stale", "x", "string");
  db->append_artifact_ref("without", "stale", "x", "string");
  const std::vector<NewArtifactRef> refs{{"k", "v"}};
  db->insert_new_artifact({artifact("with"), bytes(""), refs}, ExistingArtifact::Fail);
  db->insert_new_artifact({artifact("without"), bytes(""), {}}, ExistingArtifact::Fail);
  EXPECT_EQ(ref_values("with"), std::vector<std::string>{"k=v"});
  EXPECT_EQ(ref_values("without"), std::vector<std::string>{"stale=x"});
}

TEST_F(ArtifactsTest, AWriteScopeHoldsItsOperationsAndRefusesTheHandleItself) {
  // The exception leaves the lambda after a successful inner insert, so that insert is undone by
  // the outer scope and not by a failure of its own.
  EXPECT_THROW(db->write([&](NotebookDb& scope) {
    EXPECT_EQ(
        scope.insert_new_artifacts(std::vector<NewArtifact>{{artifact("inner"), bytes("x"), {}}},
                                   ExistingArtifact::Fail),
        1u);
    // Inside the scope the uncommitted row is already visible.
    EXPECT_TRUE(scope.select_artifact("inner"));
    throw std::runtime_error("abandon");
  }),
               std::runtime_error);
  EXPECT_FALSE(db->select_artifact("inner"));  // the inner write was part of the outer one

  // The handle's own lock is held by the scope: calling the handle instead of the scope is an
  // error, never a wait on itself.
  EXPECT_THROW(db->write([&](NotebookDb&) { db->select_artifact("x"); }), std::logic_error);
  // The handle is usable afterwards, from this thread and from another.
  db->write([&](NotebookDb& scope) { scope.insert_artifact(artifact("after")); });
  // A lock still held after the exceptions would stop this thread, which does not own it. The join
  // keeps the captured db in use no longer than the test.
  std::thread([&] { EXPECT_TRUE(db->select_artifact("after")); }).join();
}

// The stored type follows the value and not the spelling: 3.0 is whole and therefore int, although
// its text keeps the fraction, and 1e3 becomes 1000.0. The largest unsigned 64-bit integer keeps
// all its digits, which a detour through double would lose. Objects are stored compactly with
// sorted keys, and null gives no reference.
TEST(JsonToRefValue, MapsEachKindOfValue) {
  const std::pair<std::string, std::optional<RefValue>> cases[] = {
      {"null", std::nullopt},
      {"true", RefValue{"1", "bool"}},
      {"false", RefValue{"0", "bool"}},
      {"2", RefValue{"2", "int"}},
      {"-7", RefValue{"-7", "int"}},
      {"18446744073709551615", RefValue{"18446744073709551615", "int"}},
      {"2.5", RefValue{"2.5", "float"}},
      {"1.50", RefValue{"1.5", "float"}},
      {"3.0", RefValue{"3.0", "int"}},
      {"1e3", RefValue{"1000.0", "int"}},
      {"1e400", RefValue{"1e400", "float"}},  // beyond the double range: kept as written
      {R"("text")", RefValue{"text", "string"}},
      {R"({"b":[1, 2],"a":1})", RefValue{R"({"a":1,"b":[1,2]})", "json"}},
  };
  for (const auto& [text, expected] : cases) {
    // The JSON text is printed to identify the case that failed.
    EXPECT_EQ(json_to_ref_value(json::parse(text)), expected) << text;
  }
}

}  // namespace
}  // namespace norva::notebook_file
