// The notebook's metadata row, counters and statistics.
#include <gtest/gtest.h>

#include "norva-json/src/record.hpp"
#include "norva-notebook-file/tests/fixture.hpp"

namespace norva::notebook_file {
namespace {

using testing::NotebookTest;

// Checks the notebook's metadata row and the figures computed from its artifacts, runs and model
// calls. Tests write through db and, where they need exact stored text or model-call rows, through
// a raw connection; they then compare what db reads back. The statistics tests also pin the JSON
// text and compare the one-statement listing read with the separate reads. Lifetime counters need
// a metadata row first, made by add_meta() or insert_notebook_meta().
class MetaTest : public NotebookTest {
 protected:
  MetaTest() { open(); }

  // Adds one model-call row directly in SQL. A run_id of nullopt leaves the call outside any run,
  // and source is stored as given, the empty string included, so tests can check how the
  // statistics group it.
  void call(const std::string& id, std::optional<std::string> run_id, const std::string& source,
            TokenTotals tokens, int64_t images = 0) {
    sqlite::Connection c = raw();
    c.execute(
        "INSERT INTO workflow_run_step_llm_calls (id, workflow_run_id, notebook_id, source, "
        "provider, model, call_kind, input_tokens, output_tokens, cache_read_tokens, "
        "cache_write_tokens, images, started_at, created_at) VALUES (?1, ?2, 'nb1', ?3, 'p', 'm', "
        "'k', ?4, ?5, ?6, ?7, ?8, 't', 't')",
        id, run_id, source, tokens.input_tokens, tokens.output_tokens, tokens.cache_read_tokens,
        tokens.cache_write_tokens, images);
  }
};

// The second insert replaces name, status, the three counts and updated_at, but created_at stays
// at 2026-01-01. Metadata and lifetime tokens are set between the inserts, so a plain replacement
// of the row would lose them and fail the comparison.
TEST_F(MetaTest, UpsertKeepsCreationTimeMetadataAndCounters) {
  EXPECT_EQ(db->select_notebook_meta(), std::nullopt);
  // With no row to rename, the update reports false instead of creating one.
  EXPECT_FALSE(db->update_notebook_meta_name("x", "t"));
  db->insert_notebook_meta(
      {"nb1", "First", "staging", 1, 2, 3, "2026-01-01T00:00:00.000Z", "2026-01-01T00:00:00.000Z"});
  db->update_notebook_meta_metadata({{"norva.product.id", "p1"}}, "2026-01-02T00:00:00.000Z");
  db->add_notebook_lifetime_tokens({1, 2, 3, 4});
  db->insert_notebook_meta({"nb1", "Second", "analyzed", 5, 6, 7, "2026-02-01T00:00:00.000Z",
                            "2026-02-01T00:00:00.000Z"});

  EXPECT_EQ(scalar("SELECT COUNT(*) FROM notebook_meta"), 1);
  EXPECT_EQ(db->select_notebook_meta(), (NotebookMetaRow{"nb1",
                                                         "Second",
                                                         "analyzed",
                                                         5,
                                                         6,
                                                         7,
                                                         "2026-01-01T00:00:00.000Z",
                                                         "2026-02-01T00:00:00.000Z",
                                                         {{"norva.product.id", "p1"}},
                                                         {1, 2, 3, 4}}));

  EXPECT_TRUE(db->update_notebook_meta_name("Renamed", "2026-03-01T00:00:00.000Z"));
  // No page count is passed, so the 7 from the second insert has to stay; the next status update
  // passes 9 and overwrites it.
  db->update_notebook_meta_status("processing", std::nullopt, "2026-03-02T00:00:00.000Z");
  EXPECT_EQ(db->select_notebook_meta()->processed_pages, 7);
  db->update_notebook_meta_status("completed", 9, "2026-03-03T00:00:00.000Z");
  const auto meta = *db->select_notebook_meta();
  EXPECT_EQ(meta.name, "Renamed");
  EXPECT_EQ(meta.status, "completed");
  EXPECT_EQ(meta.processed_pages, 9);
  EXPECT_EQ(meta.updated_at, "2026-03-03T00:00:00.000Z");
}

// Stored text counts only if the whole of it is a JSON object whose values are all strings. One
// number among the values, as in n:2, empties the map and does not merely drop that key.
TEST_F(MetaTest, MetadataReadsAsAnEmptyMapUnlessAnObjectOfTexts) {
  add_meta();
  const std::pair<std::string, NotebookMetadata> cases[] = {
      {R"({"b":"2","a":"1"})", {{"a", "1"}, {"b", "2"}}},
      {"{}", {}},
      {"[1,2]", {}},
      {R"({"a":"1","n":2})", {}},
      {"not json", {}},
      {R"({"a":"1"} trailing)", {}},
      {"\"\xff\"", {}},
  };
  for (const auto& [stored, expected] : cases) {
    // Goes around db, whose update takes a map and so could not be handed such text.
    raw().execute("UPDATE notebook_meta SET metadata = ?1", stored);
    EXPECT_EQ(db->select_notebook_meta_metadata(), expected) << stored;
    EXPECT_EQ(db->select_notebook_meta()->metadata, expected) << stored;
  }
  // The next write replaces the bad text; keys come out in byte order.
  EXPECT_EQ(db->update_notebook_meta_metadata({{"b", "2"}, {"B", "3"}, {"a", "\"q\""}}, "t"), 1);
  // B is byte 0x42 and a is 0x61, so the upper-case key comes first; the quotes inside the value
  // are escaped.
  EXPECT_EQ(texts("SELECT metadata FROM notebook_meta"),
            std::vector<std::string>{R"({"B":"3","a":"\"q\"","b":"2"})"});
}

TEST_F(MetaTest, LifetimeCountersNeedAMetaRow) {
  // These fives are dropped, not kept for later: once the row exists the first total is 1 + 10 =
  // 11, with no 5 in it.
  EXPECT_FALSE(db->add_notebook_lifetime_tokens({5, 5, 5, 5}));  // not an error
  EXPECT_EQ(db->select_notebook_lifetime_tokens(), std::nullopt);
  add_meta();
  EXPECT_TRUE(db->add_notebook_lifetime_tokens({1, 2, 3, 4}));
  db->add_notebook_lifetime_tokens({10, 20, 30, 40});
  EXPECT_EQ(db->select_notebook_lifetime_tokens(), (TokenTotals{11, 22, 33, 44}));
}

// Files are counted by artifact type and pages by their pageCount refs: u1 gives 3, u2 gives 4 and
// u3 nothing, so three files hold 7 pages.
TEST_F(MetaTest, UploadedFilesAndStagedPdfsAreCounted) {
  EXPECT_EQ(db->count_uploaded_files(), (UploadedFileCounts{0, 0}));
  for (const char* id : {"u1", "u2", "u3"}) db->insert_artifact(artifact(id, "uploaded-file"));
  db->append_artifact_ref("u1", "pageCount", "3", "int");
  db->append_artifact_ref("u2", "pageCount", "4", "int");
  db->append_artifact_ref("u3", "pageCount", "x", "string");  // not a number: 0
  db->insert_artifact(artifact("p1", "staged-pdf"));
  db->append_artifact_ref("p1", "pageCount", "100", "int");  // another type: not counted
  EXPECT_EQ(db->count_uploaded_files(), (UploadedFileCounts{3, 7}));
  EXPECT_EQ(db->count_staged_pdfs(), 1);
}

TEST_F(MetaTest, StatisticsGroupDerivedArtifactsRunsAndUsage) {
  db->insert_artifact(artifact("s1", "summary", "2026-01-01T00:00:00.000Z"));
  db->insert_artifact(artifact("s2", "summary", "2026-01-03T00:00:00.000Z"));
  // The expected label comes from s2, the newest derived summary, and is the first of its two; Old
  // on s1 is appended last and must not win.
  db->append_artifact_ref("s2", "label", "Summary", "string");
  db->append_artifact_ref("s2", "label", "Later label", "string");
  db->append_artifact_ref("s1", "label", "Old", "string");
  // Newest of all summaries but of provenance source, so it may change neither the count of 2 nor
  // the latest date 2026-01-03.
  db->insert_artifact(
      artifact("src", "summary", "2026-01-09T00:00:00.000Z", std::nullopt, "source"));
  db->insert_artifact(artifact("c1", "chart", "2026-01-02T00:00:00.000Z"));

  db->insert_workflow_run({"r1", "nb1", "wf", "2026-01-02T00:00:00.000Z", std::nullopt});
  // Moves r1 past r2, which was created later: last_run_at is expected from this update time, not
  // from a creation time.
  db->update_workflow_run("r1", {}, "2026-01-05T00:00:00.000Z");
  db->insert_workflow_run({"r2", "nb1", "wf", "2026-01-04T00:00:00.000Z", std::nullopt});
  db->add_workflow_run_tokens("r2", {100, 10, 1, 0}, "2026-01-04T00:00:00.000Z");

  call("c-a", "r1", "workflow", {5, 5, 0, 0}, 1);
  call("c-b", std::nullopt, "chat/carry-note", {7, 0, 0, 0});
  // An empty source is counted under unknown: with the next call that group has 2 calls, 1 + 2 = 3
  // input tokens and 2 images.
  call("c-c", std::nullopt, "", {1, 0, 0, 0}, 2);
  call("c-d", std::nullopt, "unknown", {2, 0, 0, 0});

  const NotebookStats stats = db->notebook_stats();
  EXPECT_EQ(stats.artifact_groups,
            (std::vector<ArtifactGroupStats>{
                {"chart", "text/plain", 1, "2026-01-02T00:00:00.000Z", std::nullopt},
                {"summary", "text/plain", 2, "2026-01-03T00:00:00.000Z", "Summary"}}));
  EXPECT_EQ(stats.runs, 2);
  EXPECT_EQ(stats.last_run_at, "2026-01-05T00:00:00.000Z");
  // The totals list calls, input, output, cache reads, cache writes and images, in that order.
  EXPECT_EQ(stats.usage.by_source,
            (std::map<std::string, UsageTotals>{{"chat/carry-note", {1, 7, 0, 0, 0, 0}},
                                                {"unknown", {2, 3, 0, 0, 0, 2}},
                                                {"workflow", {1, 5, 5, 0, 0, 1}}}));
  // r2 has no model-call row: its totals are the unattributed usage.
  EXPECT_EQ(stats.usage.unattributed_runs, 1);
  EXPECT_EQ(stats.usage.unattributed, (UsageTotals{1, 100, 10, 1, 0, 0}));
  EXPECT_EQ(db->workflow_run_usage_totals(), (UnattributedUsage{1, {1, 100, 10, 1, 0, 0}}));

  EXPECT_EQ(
      json::to_json(stats),
      R"({"artifactGroups":[{"type":"chart","mimeType":"text/plain","count":1,"latestAt":"2026-01-02T00:00:00.000Z","latestLabel":null},)"
      R"({"type":"summary","mimeType":"text/plain","count":2,"latestAt":"2026-01-03T00:00:00.000Z","latestLabel":"Summary"}],)"
      R"("runs":2,"lastRunAt":"2026-01-05T00:00:00.000Z","usage":{"bySource":{)"
      R"("chat/carry-note":{"calls":1,"inputTokens":7,"outputTokens":0,"cacheReadTokens":0,"cacheWriteTokens":0,"images":0},)"
      R"("unknown":{"calls":2,"inputTokens":3,"outputTokens":0,"cacheReadTokens":0,"cacheWriteTokens":0,"images":2},)"
      R"("workflow":{"calls":1,"inputTokens":5,"outputTokens":5,"cacheReadTokens":0,"cacheWriteTokens":0,"images":1}},)"
      R"("unattributed":{"calls":1,"inputTokens":100,"outputTokens":10,"cacheReadTokens":1,"cacheWriteTokens":0,"images":0},"unattributedRuns":1}})");
  // Parsing back must restore the missing label as nullopt and lose no field that equality looks
  // at.
  EXPECT_EQ(json::parse_text<NotebookStats>(json::to_json(stats)), stats);
}

// The listing's one statement reads what the separate reads give, for an empty notebook and for
// one with counted files, groups, runs and usage; nothing without meta row.
TEST_F(MetaTest, TheListingReadIsWhatTheSeparateReadsGive) {
  // Dereferences the metadata row unchecked, so it may be called only once that row exists. The
  // values stand in the member order of NotebookListingRead.
  const auto separately = [&] {
    NotebookListingRead read{*db->select_notebook_meta(), db->count_uploaded_files(),
                             db->has_active_workflow_run(), db->count_staged_pdfs(),
                             db->notebook_stats()};
    return read;
  };
  EXPECT_EQ(db->read_listing_summary(), std::nullopt);
  // An artifact alone does not make a listing; the metadata row does.
  db->insert_artifact(artifact("s0", "summary"));
  EXPECT_EQ(db->read_listing_summary(), std::nullopt);

  db->insert_notebook_meta({"nb1", "Loan file", "ready", 1, 2, 3, "2026-01-01T00:00:00.000Z",
                            "2026-01-02T00:00:00.000Z"});
  db->update_notebook_meta_metadata({{"norva.product.id", "p-1"}}, "2026-01-02T00:00:00.000Z");
  db->add_notebook_lifetime_tokens({1, 2, 3, 4});
  EXPECT_EQ(db->read_listing_summary(), separately());

  for (const char* id : {"u1", "u2"}) db->insert_artifact(artifact(id, "uploaded-file"));
  db->append_artifact_ref("u1", "pageCount", "3", "int");
  db->append_artifact_ref("u2", "pageCount", "x", "string");
  db->insert_artifact(artifact("p1", "staged-pdf"));
  db->insert_artifact(artifact("s1", "summary", "2026-01-03T00:00:00.000Z"));
  db->append_artifact_ref("s1", "label", "Summary", "string");
  // Same type as c2 but another MIME type, which puts the two charts in separate groups.
  ArtifactRow png = artifact("c1", "chart", "2026-01-02T00:00:00.000Z");
  png.mime_type = "image/png";
  db->insert_artifact(png);
  db->insert_artifact(artifact("c2", "chart", "2026-01-04T00:00:00.000Z"));
  db->insert_workflow_run({"r1", "nb1", "wf", "2026-01-02T00:00:00.000Z", std::nullopt});
  db->update_workflow_run("r1", {}, "2026-01-05T00:00:00.000Z");
  // r2 gets tokens but no model call, while r1 has one, so the comparison covers unattributed
  // usage as well.
  db->insert_workflow_run({"r2", "nb1", "wf", "2026-01-04T00:00:00.000Z", std::nullopt});
  db->add_workflow_run_tokens("r2", {100, 10, 1, 0}, "2026-01-04T00:00:00.000Z");
  call("c-a", "r1", "workflow", {5, 5, 0, 0}, 1);
  call("c-b", std::nullopt, "", {1, 0, 0, 0}, 2);
  call("c-c", std::nullopt, "unknown", {2, 0, 0, 0});
  call("c-d", std::nullopt, "chat", {7, 0, 0, 0});

  const std::optional<NotebookListingRead> read = db->read_listing_summary();
  EXPECT_EQ(read, separately());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->uploaded, (UploadedFileCounts{2, 3}));
  EXPECT_EQ(read->staged_pdfs, 1);
  // chart twice (two MIME types), staged-pdf, summary, uploaded-file
  EXPECT_EQ(read->stats.artifact_groups.size(), 5u);
}

// Neither a metadata row nor an artifact, run or call exists, yet the statistics are a value with
// zeros and an empty last run, and not an error.
TEST_F(MetaTest, EmptyNotebookStatisticsHaveNoLastRun) {
  const NotebookStats stats = db->notebook_stats();
  EXPECT_EQ(stats, NotebookStats{});
  EXPECT_EQ(
      json::to_json(stats),
      R"({"artifactGroups":[],"runs":0,"lastRunAt":null,"usage":{"bySource":{},)"
      R"("unattributed":{"calls":0,"inputTokens":0,"outputTokens":0,"cacheReadTokens":0,"cacheWriteTokens":0,"images":0},"unattributedRuns":0}})");
}

}  // namespace
}  // namespace norva::notebook_file
