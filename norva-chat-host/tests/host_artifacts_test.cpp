// The host's artifact operations, notebook SQL, notebook listing and staged files on real
// notebook files in a temporary workspace.
#include <gtest/gtest.h>

#include <barrier>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "norva-chat-host/src/kit_chat_host.hpp"
#include "norva-chat/src/context/chat_context.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebooks/src/document_host.hpp"
#include "norva-notebooks/src/notebook_list_host.hpp"
#include "norva-notebooks/src/processing/processing_handle.hpp"
#include "norva-notebooks/src/staged/staged_files.hpp"
#include "norva-notebooks/tests/kit_fixture.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::chat_host {
namespace {

using chat::ArtifactRefs;
using chat::Bytes;
using chat::HostError;
using chat::HostErrorKind;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The writer appends to `out` as it goes, so the string is complete once value() returns.
std::string compact(const json::Value& value) {
  std::string out;
  json::Writer(out).value(value);
  return out;
}

// "saved {revision}" or "stale {current}".
std::string outcome(const chat::NumberedSave& save) {
  // Turning both alternatives into text lets a test compare a save in one expectation and shows
  // the revision when it fails. A save of revision 5 reads "saved 5".
  if (const auto* saved = std::get_if<chat::NumberedSaved>(&save)) {
    return "saved " + std::to_string(saved->revision);
  }
  return "stale " + std::to_string(std::get<chat::NumberedStale>(save).current);
}

// Binary mode keeps the bytes as they are on disk, which the before-and-after comparison of a
// database file needs. A file that can't be opened gives an empty string.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets up data beside the host: store() writes through the notebook file and raw() through a plain
// SQLite connection, so what the tests expect doesn't rest on the host's own writes.
class HostArtifactsTest : public notebooks::testing::KitTest {
 protected:
  std::shared_ptr<KitChatHost> host(std::shared_ptr<const chat::ConversationScope> scope = {}) {
    return std::make_shared<KitChatHost>(kit, nullptr, std::move(scope));
  }
  // The text of the host error that `call` throws, or "no failure".
  static std::string failure(const std::function<void()>& call) {
    // Only host errors are turned into text; another exception type leaves the helper and fails
    // the test.
    try {
      call();
    } catch (const HostError& e) {
      return e.what();
    }
    return "no failure";
  }
  // Stores an artifact straight into the notebook file.
  void store(const std::string& id, const std::string& type, const std::string& created_at,
             std::optional<std::string> content, const std::vector<std::string>& refs = {}) {
    notebook_file::NotebookDb db = open();
    notebook_file::ArtifactRow row;
    row.id = id;
    row.notebook_id = notebook_id;
    row.provenance = "derived";
    row.artifact_type = type;
    row.mime_type = "text/plain";
    row.created_at = created_at;
    std::vector<notebook_file::NewArtifactRef> stored;
    // `refs` is a flat list of keys and values in turn, so {"loan", "L-1", "turn", "1"} makes two
    // references. The bound i + 1 < size keeps the pair inside the list and passes over a last key
    // without a value.
    for (std::size_t i = 0; i + 1 < refs.size(); i += 2) stored.push_back({refs[i], refs[i + 1]});
    // `body` owns the bytes the span points to, so it must live until the insert is done. The span
    // is set only when content was given: "" stores zero bytes, while nullopt stores no content at
    // all.
    const Bytes body = content ? bytes(*content) : Bytes{};
    std::optional<std::span<const uint8_t>> span;
    if (content) span = body;
    db.insert_new_artifact({row, span, stored}, notebook_file::ExistingArtifact::Fail);
  }
  // A new connection to the same file at each call. It reaches what the host has no operation for,
  // such as triggers and counts over whole tables.
  sqlite::Connection raw() { return sqlite::Connection::open(open().path().string()); }
  // A query without a row gives -1, which no real count can equal, so it can't pass for an empty
  // table.
  int64_t count(const std::string& sql) {
    return raw().query_row(sql, [](const sqlite::Statement& s) { return s.int64(0); }).value_or(-1);
  }
};

// Makes the last part of a create fail and checks that the earlier parts are gone too, for both
// ways of calling it; then checks what a successful create writes.
TEST_F(HostArtifactsTest, ACreatedArtifactIsWrittenWholeOrNotAtAll) {
  auto h = host();
  using Create = std::function<std::string(const ArtifactRefs&)>;
  // Both forms take just the references, so the same checks run over each of them.
  const std::vector<std::pair<std::string, Create>> forms = {
      {"one description",
       [&](const ArtifactRefs& refs) {
         return h->host_create_artifact(notebook_id, {"note", "text/plain", bytes("hi"), refs}, {});
       }},
      {"parts",
       [&](const ArtifactRefs& refs) {
         return h->host_create_artifact_from_parts(notebook_id, "note", "text/plain", bytes("hi"),
                                                   refs, {});
       }},
  };
  // The trigger is part of the database schema, so it outlasts this temporary connection and also
  // fires for the host's own. It lets the artifact and its content through and aborts at the first
  // reference.
  raw().execute_batch(
      "CREATE TRIGGER refuse_refs BEFORE INSERT ON artifact_refs "
      "BEGIN SELECT RAISE(ABORT, 'refs refused'); END;");
  for (const auto& [form, create] : forms) {
    // The trigger's own text must appear in the error, which shows that the create failed at the
    // references and not earlier for some other reason.
    EXPECT_NE(failure([&, &create = create] {
                create({{"name", "Memo"}});
              }).find("refs refused"),
              std::string::npos)
        << form;
    // The artifact row and the stored content live in separate tables, so both are counted: a row
    // left in either would mean a half-written artifact.
    EXPECT_EQ(count("SELECT count(*) FROM artifacts WHERE type = 'note'"), 0) << form;
    EXPECT_EQ(count("SELECT count(*) FROM artifact_store"), 0) << form;
  }
  // Without references nothing is written to them, so the trigger never fires.
  for (const auto& [form, create] : forms) {
    const std::string id = create({});
    // The shape of a random (version 4) UUID: the third group starts with 4 and the fourth with 8,
    // 9, a or b. regex_match covers the whole id, so extra characters would fail as well.
    EXPECT_TRUE(std::regex_match(
        id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    const std::optional<notebook_file::ArtifactRow> row = open().select_artifact(id);
    ASSERT_TRUE(row) << form;
    EXPECT_EQ(row->provenance, "derived");
    EXPECT_EQ(row->notebook_id, notebook_id);
    EXPECT_EQ(row->inputs, "[]");
    EXPECT_EQ(row->schema_id, std::nullopt);
    EXPECT_EQ(row->parent_id, std::nullopt);
    // Times are UTC with exactly three decimals. With this fixed width their order as text is also
    // their order in time.
    EXPECT_TRUE(
        std::regex_match(row->created_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
    EXPECT_EQ(h->host_read_artifact_text(notebook_id, id, {}), "hi");
  }
  // References can be written again only once the trigger is gone.
  raw().execute_batch("DROP TRIGGER refuse_refs;");
  // Two references under the same key are both kept, in the order given, so references are a list
  // and not a map.
  const std::string id = forms[1].second({{"name", "Memo"}, {"name", "Memo 2"}});
  EXPECT_EQ(count("SELECT count(*) FROM artifact_refs WHERE ref_type = 'string' AND artifact_id "
                  "= '" +
                  id + "'"),
            2);
  EXPECT_EQ(h->host_artifact_refs(notebook_id, id, {}),
            (ArtifactRefs{{"name", "Memo"}, {"name", "Memo 2"}}));
}

// Covers the difference between no artifact, an artifact without content, empty content and
// content that isn't text; each gets its own answer.
TEST_F(HostArtifactsTest, ReadsAnswerTheNewestTextAndRefuseBytesThatAreNotText) {
  auto h = host();
  EXPECT_EQ(h->host_latest_artifact_text(notebook_id, "memo", {}), std::nullopt);
  // Equal times: the later stored wins; a later time wins over a later insertion.
  store("m1", "memo", "2025-01-31T09:30:00.125Z", "first");
  store("m2", "memo", "2025-01-31T09:30:00.125Z", "second");
  EXPECT_EQ(h->host_latest_artifact_text(notebook_id, "memo", {}), "second");
  // m3 is one millisecond later than m2 and becomes the newest. m4 is stored after it with an
  // earlier time and must not take its place.
  store("m3", "memo", "2025-01-31T09:30:00.126Z", "third");
  store("m4", "memo", "2025-01-31T09:30:00.001Z", "older");
  EXPECT_EQ(h->host_latest_artifact_text(notebook_id, "memo", {}), "third");
  // m5 is the newest memo but has no content. The answer is then nullopt and doesn't fall back to
  // m3, the newest memo that has text.
  store("m5", "memo", "2025-02-01T00:00:00.000Z", std::nullopt);
  EXPECT_EQ(h->host_latest_artifact_text(notebook_id, "memo", {}), std::nullopt);

  {
    notebook_file::NotebookDb db = open();
    store("bin", "file", "2025-01-31T09:30:00.125Z", std::nullopt);
    const uint8_t not_text[] = {0xFF, 0xFE};
    // The content is attached to a row that already exists, so "bin" has to be stored first. The
    // bytes 0xFF and 0xFE can't occur in UTF-8, which makes this content that can't be read as
    // text.
    db.insert_artifact_content("bin", not_text);
  }
  store("empty", "file", "2025-01-31T09:30:00.125Z", "");
  EXPECT_EQ(failure([&] { h->host_read_artifact_text(notebook_id, "bin", {}); }),
            "this artifact is a file of 2 bytes, not text");
  // Stored content of zero bytes reads as an empty string; nullopt is kept for an unknown id and
  // for an artifact without content.
  EXPECT_EQ(h->host_read_artifact_text(notebook_id, "empty", {}), "");
  EXPECT_EQ(h->host_read_artifact_text(notebook_id, "nothing", {}), std::nullopt);
  EXPECT_EQ(h->host_read_artifact_text(notebook_id, "m5", {}), std::nullopt);

  // The same bytes that the text read refuses come back unchanged here, with the stored MIME type
  // even though it says text/plain.
  const std::optional<chat::ArtifactContent> got = h->host_get_artifact(notebook_id, "bin", {});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->content, (Bytes{0xFF, 0xFE}));
  EXPECT_EQ(got->mime_type, "text/plain");
  EXPECT_EQ(got->note, std::nullopt);
  EXPECT_EQ(h->host_get_artifact(notebook_id, "m5", {}), std::nullopt);
  EXPECT_EQ(h->host_get_artifact(notebook_id, "nothing", {}), std::nullopt);
  // An unknown id gives an empty list of references, not an error.
  EXPECT_EQ(h->host_artifact_refs(notebook_id, "nothing", {}), ArtifactRefs{});
}

TEST_F(HostArtifactsTest, FoundArtifactsAreNamedByTheirNameBeforeTheirLabel) {
  // The label is stored before the name and still loses to it, and of the two names the first one,
  // "N", is taken. Position in the list therefore decides only between references with the same
  // key.
  store("b", "memo", "2025-01-31T09:30:00.200Z", "x",
        {"label", "L", "name", "N", "name", "N2", "display", "card", "run_id", "r1"});
  // Stored second but with the earliest time, so it must come first in the result.
  store("a", "memo", "2025-01-31T09:30:00.100Z", "x", {"label", "L"});
  // Shares its time with b. Both the order of storing and the order of ids put b before c, so the
  // expected order holds by either.
  store("c", "memo", "2025-01-31T09:30:00.200Z", "x");
  const std::vector<chat::ArtifactEntry> found = host()->host_find_artifacts(notebook_id, {});
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].id, "a");
  EXPECT_EQ(found[0].name, "L");
  EXPECT_EQ(found[1].id, "b");
  EXPECT_EQ(found[1].name, "N");
  EXPECT_EQ(found[1].display, "card");
  EXPECT_EQ(found[1].run_id, "r1");
  EXPECT_EQ(found[1].artifact_type, "memo");
  EXPECT_EQ(found[1].created_at, "2025-01-31T09:30:00.200Z");
  EXPECT_EQ(found[2].id, "c");
  // Without a name or a label the name stays empty; the id doesn't stand in for it.
  EXPECT_EQ(found[2].name, std::nullopt);
  EXPECT_EQ(found[2].number, std::nullopt);
}

// A replace swaps the content and the reference list together. The end of the test runs the same
// rule through a chat context, which has to carry its turn along.
TEST_F(HostArtifactsTest, ReplacingContentMakesTheGivenRefsTheWholeList) {
  auto h = host();
  store("q", "quote", "2025-01-31T09:30:00.125Z", "old", {"loan", "L-1", "turn", "1"});
  // Only `loan` is given, so the old `turn` goes away as well: references that aren't passed again
  // are dropped, not merged.
  h->host_replace_artifact_content(notebook_id, "q", bytes("new"), {{"loan", "L-2"}}, {});
  EXPECT_EQ(h->host_read_artifact_text(notebook_id, "q", {}), "new");
  EXPECT_EQ(h->host_artifact_refs(notebook_id, "q", {}), (ArtifactRefs{{"loan", "L-2"}}));

  // Without stored content nothing changes, references included.
  store("bare", "quote", "2025-01-31T09:30:00.125Z", std::nullopt, {"loan", "L-1"});
  // The given references differ from the stored ones, so the check below would show it if they had
  // been written before the refusal.
  EXPECT_EQ(failure([&] {
              h->host_replace_artifact_content(notebook_id, "bare", bytes("x"), {{"a", "b"}}, {});
            }),
            "artifact bare has no stored content to replace");
  EXPECT_EQ(h->host_artifact_refs(notebook_id, "bare", {}), (ArtifactRefs{{"loan", "L-1"}}));
  EXPECT_EQ(h->host_read_artifact_text(notebook_id, "bare", {}), std::nullopt);

  // A chat's next turn moves the artifact's turn forward instead of adding a second one.
  chat::ChatContext context;
  context.notebook_id = notebook_id;
  // The context holds a plain pointer, so `h` has to outlive it.
  context.host = h.get();
  context.turn = 1;
  const std::string id =
      context.upsert_artifact({"quote", "text/plain", bytes("same"), {{"loan", "L-9"}}}, {"loan"});
  // Type and `loan` match the artifact of turn 1, so the second upsert answers the same id. The
  // turn isn't among the given references: the context adds it, and the list ends with turn 2
  // alone.
  context.turn = 2;
  EXPECT_EQ(
      context.upsert_artifact({"quote", "text/plain", bytes("same"), {{"loan", "L-9"}}}, {"loan"}),
      id);
  EXPECT_EQ(h->host_artifact_refs(notebook_id, id, {}),
            (ArtifactRefs{{"loan", "L-9"}, {"turn", "2"}}));
}

// A numbered save names the revision it builds on. It succeeds as the next number when that is the
// current revision, and otherwise answers the current one as stale.
TEST_F(HostArtifactsTest, NumberedSavesCountOnlyCanonicalRevisions) {
  auto h = host();
  // The description brings its own `revision` references, 7 and 8. They must not count: the final
  // check finds them replaced by a single one with the number the save was given.
  const chat::NewArtifact report{"report",
                                 "text/markdown",
                                 bytes("# R"),
                                 {{"revision", "7"}, {"name", "R"}, {"revision", "8"}}};
  // A type without artifacts is at revision 0.
  EXPECT_EQ(
      outcome(h->host_save_numbered_artifact(notebook_id, {"other", "text/plain", {}, {}}, 3, {})),
      "stale 0");
  // Nothing of this type exists, so 0 is the current revision and the first save becomes 1.
  EXPECT_EQ(
      outcome(h->host_save_numbered_artifact(notebook_id, {"fresh", "text/plain", {}, {}}, 0, {})),
      "saved 1");

  // Only "4" is a revision. A leading zero, a sign, a space and a number of 19 digits rule out the
  // others; if one of them counted, the current revision would be 9 or 1000000000000000000 instead
  // of 4.
  const std::vector<std::string> revisions = {"4", "04", "-2", "1000000000000000000", "+9", " 9"};
  for (std::size_t i = 0; i < revisions.size(); ++i) {
    store("r" + std::to_string(i), "report", "2025-01-31T09:30:00.125Z", "x",
          {"revision", revisions[i]});
  }
  // Tries the neighbours of 4 and very large numbers. 999'999'999'999'999'999 is one below the
  // 19-digit entry, and adding one to UINT64_MAX would wrap to 0; both must simply be stale.
  for (const uint64_t stale :
       std::initializer_list<uint64_t>{3, 5, 999'999'999'999'999'999, UINT64_MAX}) {
    EXPECT_EQ(outcome(h->host_save_numbered_artifact(notebook_id, report, stale, {})), "stale 4")
        << stale;
  }
  // 4 is the current revision, so this save becomes 5.
  const chat::NumberedSave saved = h->host_save_numbered_artifact(notebook_id, report, 4, {});
  ASSERT_TRUE(std::holds_alternative<chat::NumberedSaved>(saved));
  const auto& [id, revision] = std::get<chat::NumberedSaved>(saved);
  EXPECT_EQ(revision, 5u);
  EXPECT_EQ(h->host_artifact_refs(notebook_id, id, {}),
            (ArtifactRefs{{"name", "R"}, {"revision", "5"}}));
  // The saved report carries the time of the save, which is later than the fixed times of the
  // stored ones, so it is the latest.
  EXPECT_EQ(h->host_latest_artifact_text(notebook_id, "report", {}), "# R");
}

// Two threads save at the same revision on one host. The check of the current revision and the
// write must act as one step, or both would be told they had saved.
TEST_F(HostArtifactsTest, OfTwoWritersSavingAtTheSameRevisionOneIsStale) {
  auto h = host();
  // Exactly one save succeeds in each round, so the revision stands at r when round r begins and
  // both writers start from the right number.
  for (uint64_t r = 0; r < 5; ++r) {
    // The barrier releases both threads together, which makes it likely that their saves overlap.
    std::barrier start(2);
    // Each thread writes only its own slot and the slots are read after both joins, so they need
    // no lock.
    chat::NumberedSave answers[2];
    auto save = [&](int i) {
      start.arrive_and_wait();
      answers[i] = h->host_save_numbered_artifact(notebook_id,
                                                  {"plan", "text/plain", bytes("p"), {}}, r, {});
    };
    std::thread a(save, 0), b(save, 1);
    a.join();
    b.join();
    // Either thread may win, so the answers are compared without regard to order. In round 0 they
    // are "saved 1" and "stale 1": the loser already sees the winner's revision.
    std::multiset<std::string> got = {outcome(answers[0]), outcome(answers[1])};
    EXPECT_EQ(got, (std::multiset<std::string>{"saved " + std::to_string(r + 1),
                                               "stale " + std::to_string(r + 1)}));
  }
  // Five rounds leave five rows, so the stale saves stored nothing.
  EXPECT_EQ(count("SELECT count(*) FROM artifacts WHERE type = 'plan'"), 5);
}

TEST_F(HostArtifactsTest, NotebookSqlRunsReadOnlyOnTheGuardedRunner) {
  auto h = host();
  store("blob", "bin", "2025-01-31T09:30:00.125Z", std::nullopt);
  // Parameters bind by number and keep their JSON type: 1 stays a number, "a" a string and an
  // empty value becomes null. The column names come from the aliases.
  EXPECT_EQ(compact(h->service<notebooks::NotebookListHost>().host_notebook_sql(
                notebook_id, "SELECT ?1 AS a, ?2 AS b, ?3 AS c",
                {json::Value(1), json::Value("a"), json::Value()}, {})),
            R"({"columns":["a","b","c"],"rows":[[1,"a",null]]})");
  // JSON has no type for bytes, so a blob column is answered as 0x followed by its hexadecimal
  // digits.
  EXPECT_EQ(compact(h->service<notebooks::NotebookListHost>().host_notebook_sql(
                notebook_id, "SELECT x'00ab' AS v, id FROM artifacts WHERE id = ?1",
                {json::Value("blob")}, {})),
            R"({"columns":["v","id"],"rows":[["0x00ab","blob"]]})");

  // Taken before the refused statements, to compare the whole database file afterwards.
  const std::string before = file_bytes(open().path());
  // A write, a second database, an extension, three parameters for two placeholders and an unknown
  // table. Each must end in a host error, whatever its wording.
  const std::vector<std::pair<std::string, std::vector<json::Value>>> refused = {
      {"INSERT INTO artifacts (id, notebook_id, provenance, type, mime_type, inputs, created_at) "
       "VALUES ('x', 'n', 'derived', 't', 'm', '[]', 'now')",
       {}},
      {"ATTACH DATABASE 'other.db' AS other", {}},
      {"SELECT load_extension('x')", {}},
      {"SELECT ?1, ?2", {json::Value(1), json::Value(2), json::Value(3)}},
      {"SELECT * FROM no_such_table", {}},
  };
  for (const auto& [sql, params] : refused) {
    EXPECT_NE(failure([&, &sql = sql, &params = params] {
                h->service<notebooks::NotebookListHost>().host_notebook_sql(notebook_id, sql,
                                                                            params, {});
              }),
              "no failure")
        << sql;
  }
  EXPECT_EQ(file_bytes(open().path()), before);
  // The comparison of bytes covers the main database file only. This count asks SQLite, which
  // would also show a row still held in a write-ahead log.
  EXPECT_EQ(count("SELECT count(*) FROM artifacts WHERE id = 'x'"), 0);
}

// Sets up one plain, one trashed and one feature notebook, then lists them without and with a
// scope.
TEST_F(HostArtifactsTest, TheListingLeavesOutNotebooksOutsideTheScope) {
  notebooks::NotebooksService service(*kit);
  const std::string b = service.create("Second", std::nullopt).id;
  const std::string c = service.create("Third", std::nullopt).id;
  service.trash(b);
  {
    notebook_file::NotebookDb db = notebooks::resolve_notebook_ref(*kit, c);
    // The feature flag comes from this metadata entry of the notebook file. The surrounding block
    // closes the handle before the listing reads the file.
    db.update_notebook_meta_metadata({{"norva.visibility", "feature"}}, "2025-01-31T09:30:00.125Z");
  }
  // Keyed by id, so the expectations don't depend on the order of the listing.
  auto entries = [](const std::vector<notebooks::NotebookListEntry>& list) {
    std::map<std::string, std::pair<bool, bool>> out;  // id -> (trashed, feature)
    for (const auto& e : list) out[e.id] = {e.trashed, e.feature};
    return out;
  };
  const auto all = host()->service<notebooks::NotebookListHost>().host_list_notebooks({});
  // Without a scope the trashed notebook is listed too, with its flag set; the listing marks it
  // and leaves hiding it to the caller.
  EXPECT_EQ(entries(all),
            (std::map<std::string, std::pair<bool, bool>>{
                {notebook_id, {false, false}}, {b, {true, false}}, {c, {false, true}}}));
  for (const auto& e : all) {
    EXPECT_EQ(e.status, "staging");
    EXPECT_FALSE(e.created_at.empty());
  }
  // b is missing from this scope and so from the listing. The id that belongs to no notebook adds
  // no entry and causes no error.
  auto scope = std::make_shared<chat::ConversationScope>(
      chat::ConversationScope{notebook_id, {c, "not-a-notebook"}});
  EXPECT_EQ(entries(host(scope)->service<notebooks::NotebookListHost>().host_list_notebooks({})),
            (std::map<std::string, std::pair<bool, bool>>{{notebook_id, {false, false}},
                                                          {c, {false, true}}}));
}

// Opens its own kit with the notebook index off. The notebook must still be listed, and as not
// trashed.
TEST_F(HostArtifactsTest, WithoutTheNotebookIndexNoNotebookIsTrashed) {
  // A folder apart from the fixture's, so the listing holds just the notebook made here.
  norva::testing::TempDir other;
  sdk::NorvaKitOptions options;
  options.config_dir = (other.path() / "config").string();
  options.notebooks_dir = (other.path() / "notebooks").string();
  options.disable_notebook_index = true;
  options.disable_context_store = options.disable_catalog = options.disable_runtime_state = true;
  auto bare = sdk::open_norva_kit(
      options, {.operator_lines = [](std::string_view) {}, .start_logging = [] {}});
  const std::string id = notebooks::NotebooksService(*bare).create("Loan", std::nullopt).id;
  const auto listed = KitChatHost(bare, nullptr, nullptr)
                          .service<notebooks::NotebookListHost>()
                          .host_list_notebooks({});
  // Stops the test when the count is wrong, as the next lines read the first entry.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, id);
  EXPECT_FALSE(listed[0].trashed);
}

// A staged file with an optimised variant answers the variant's bytes but keeps its own id, name
// and MIME type; one without a variant answers its original bytes.
TEST_F(HostArtifactsTest, StagedFilesAreReadFromTheirOptimisedVariantUnderTheirOwnName) {
  auto h = host();
  // The two texts differ, so the bytes that come back show which of them was read.
  const Bytes original = bytes("%PDF-1.7 original pages");
  const Bytes optimised = bytes("%PDF-1.7 small");
  const std::string pdf = notebooks::create_staged_file(
      notebook(), "Pay stub.pdf", "application/pdf", original, 2, platform::default_env());
  const std::string csv = notebooks::create_staged_file(
      notebook(), "rates.txt", "text/plain", bytes("a,b\n"), {}, platform::default_env());
  {
    // The variant is written through a handle of its own, which the block releases before the host
    // reads.
    notebooks::ProcessingHandle handle{notebook_id, open()};
    notebooks::write_optimized_pdf_artifact(handle, pdf, "application/pdf", optimised, 40,
                                            platform::default_env());
  }
  const auto listed = h->service<notebooks::DocumentHost>().host_list_staged_files(notebook_id, {});
  // Two entries, although the notebook now holds the optimised variant as well: the variant isn't
  // listed as a file.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, pdf);
  EXPECT_EQ(listed[0].file_name, "Pay stub.pdf");
  EXPECT_EQ(listed[1].mime_type, "text/plain");

  const std::optional<notebooks::StagedFileData> data =
      h->service<notebooks::DocumentHost>().host_read_staged_file(notebook_id, pdf, {});
  ASSERT_TRUE(data);
  EXPECT_EQ(data->file_name, "Pay stub.pdf");
  EXPECT_EQ(data->mime_type, "application/pdf");
  // The Base64 form of "%PDF-1.7 small". Those 14 bytes become 20 characters, while the size
  // checked next counts the 14 bytes.
  EXPECT_EQ(data->data, "JVBERi0xLjcgc21hbGw=");
  EXPECT_EQ(data->size, optimised.size());
  EXPECT_EQ(h->service<notebooks::DocumentHost>().host_read_staged_file_bytes(notebook_id, pdf, {}),
            optimised);
  // This file has no optimised variant, so its original bytes are answered.
  EXPECT_EQ(h->service<notebooks::DocumentHost>().host_read_staged_file_bytes(notebook_id, csv, {}),
            bytes("a,b\n"));
  // The optimised variant itself, and unknown ids, are no staged files of the notebook.
  for (const std::string& id : {pdf + ":optimized", std::string("nothing")}) {
    EXPECT_EQ(h->service<notebooks::DocumentHost>().host_read_staged_file(notebook_id, id, {}),
              std::nullopt)
        << id;
    EXPECT_EQ(
        h->service<notebooks::DocumentHost>().host_read_staged_file_bytes(notebook_id, id, {}),
        std::nullopt)
        << id;
  }
}

// The notebook exists, so each refusal below comes from the scope and not from a failed lookup.
TEST_F(HostArtifactsTest, TheScopeIsCheckedBeforeTheNotebookIsLookedUp) {
  auto scoped = host(std::make_shared<chat::ConversationScope>(chat::ConversationScope{"A", {}}));
  // Each operation is called through the ChatHost interface, several of them with empty arguments.
  // The scope must refuse before those arguments matter.
  const std::vector<std::pair<std::string, std::function<void(chat::ChatHost&, std::string)>>>
      operations = {
          {"create", [](chat::ChatHost& h, auto nb) { h.host_create_artifact(nb, {}, {}); }},
          {"numbered",
           [](chat::ChatHost& h, auto nb) { h.host_save_numbered_artifact(nb, {}, 0, {}); }},
          {"latest",
           [](chat::ChatHost& h, auto nb) { h.host_latest_artifact_text(nb, "memo", {}); }},
          {"refs", [](chat::ChatHost& h, auto nb) { h.host_artifact_refs(nb, "a", {}); }},
          {"staged",
           [](chat::ChatHost& h, auto nb) {
             h.service<notebooks::DocumentHost>().host_list_staged_files(nb, {});
           }},
          {"staged read",
           [](chat::ChatHost& h, auto nb) {
             h.service<notebooks::DocumentHost>().host_read_staged_file(nb, "f", {});
           }},
          {"auto process",
           [](chat::ChatHost& h, auto nb) {
             h.service<notebooks::DocumentHost>().host_auto_process(nb, json::Value(), {});
           }},
      };
  for (const auto& [name, call] : operations) {
    try {
      call(*scoped, notebook_id);
      // Reached only when the call returns. ADD_FAILURE doesn't leave the test, so the remaining
      // operations are still tried.
      ADD_FAILURE() << name;
    } catch (const HostError& e) {
      // The kind sets a refusal by scope apart from other host errors; the text names the notebook
      // that was asked for.
      EXPECT_EQ(e.kind(), HostErrorKind::OutOfScope) << name;
      EXPECT_EQ(std::string(e.what()),
                "Notebook \"" + notebook_id + "\" is not available in this conversation.");
    }
  }
  // Unscoped, an unknown notebook fails with the resolution's text.
  EXPECT_EQ(failure([&] { host()->host_find_artifacts("missing", {}); }),
            "notebook lifecycle error: notebook \"missing\" not found");
  EXPECT_EQ(failure([&] {
              host()->service<notebooks::DocumentHost>().host_auto_process("missing", json::Value(),
                                                                           {});
            }),
            "notebook lifecycle error: notebook \"missing\" not found");
  // None of the refused calls left an artifact in the fixture's notebook.
  EXPECT_EQ(count("SELECT count(*) FROM artifacts"), 0);
}

}  // namespace
}  // namespace norva::chat_host
