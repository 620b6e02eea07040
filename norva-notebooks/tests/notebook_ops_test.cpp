// The per-notebook operations (metadata, status, chat scope, snapshot, export, model usage,
// SQL) on real notebooks of a kit; the clock is a ManualEnv where the stamps matter.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "norva-json/src/record.hpp"
#include "norva-notebooks/src/artifacts/facade.hpp"
#include "norva-notebooks/src/notebook_ops.hpp"
#include "norva-notebooks/tests/kit_fixture.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"

namespace norva::notebooks {
namespace {

using namespace std::chrono_literals;
using testing::KitTest;
using testing::sdk_text;

// 2026-03-01T12:00:00.000Z plus `offset`.
std::chrono::system_clock::time_point noon(std::chrono::milliseconds offset = {}) {
  using namespace std::chrono;
  // sys_days counts in UTC, so the result does not depend on the machine's time zone; noon(1500ms)
  // is 12:00:01.500Z.
  return sys_days{year{2026} / March / 1} + 12h + offset;
}

// The tests act through handles and mostly check by opening the notebook anew, so they see what
// was stored in the file and not what an operation still holds in memory.
class NotebookOpsTest : public KitTest {
 protected:
  // Stands at noon until a test moves it, which lets stamps be compared as exact texts.
  platform::ManualEnv env{noon()};

  // The row is dereferenced unchecked, so the notebook must have one; the notebook that the
  // fixture creates does.
  notebook_file::NotebookMetaRow meta() { return *open().select_notebook_meta(); }

  // Stores the row, its content and its references in one call. A test that needs a row without
  // content uses insert_artifact instead.
  void store(const notebook_file::ArtifactRow& row, std::string_view content,
             std::vector<notebook_file::NewArtifactRef> refs = {}) {
    notebook_file::NotebookDb db = open();
    store_new_artifact(db, row, {reinterpret_cast<const uint8_t*>(content.data()), content.size()},
                       refs);
  }
};

TEST_F(NotebookOpsTest, TheScopeKeyIsRefusedBeforeTheNotebookIsLookedUp) {
  // Binding a handle does not fail for an unknown id. Looking the notebook up would, with another
  // text, so getting the refusal shows that the key is checked first.
  const NotebookHandle missing = bind_notebook_handle(*kit, "no-such-notebook");
  const std::string refused = "norva.chat.notebookScope is set with chat.setNotebookScope";
  EXPECT_EQ(sdk_text([&] {
              set_notebook_metadata(missing, kNotebookScopeKey, "x", platform::default_env());
            }),
            refused);
  EXPECT_EQ(sdk_text([&] {
              remove_notebook_metadata(missing, kNotebookScopeKey, platform::default_env());
            }),
            refused);
  // An acceptable entry stands before the refused key. That "a" is absent afterwards shows the
  // batch is refused as a whole and not written up to the bad entry.
  EXPECT_EQ(sdk_text([&] {
              set_notebook_metadata_entries(notebook(),
                                            {{"a", "1"}, {"norva.chat.notebookScope", "x"}},
                                            platform::default_env());
            }),
            refused);
  EXPECT_FALSE(notebook_metadata(notebook()).contains("a"));
  // Keys that only look like it pass.
  set_notebook_metadata(notebook(), "norva.chat.notebookscope", "1", platform::default_env());
  // The comparison is exact: neither another letter case nor another name under the same prefix is
  // refused.
  set_notebook_metadata(notebook(), "norva.chat.other", "2", platform::default_env());
  EXPECT_EQ(notebook_metadata(notebook()).size(), 2u);
}

TEST_F(NotebookOpsTest, MetadataWritesStampTheRowAndARemovalOfNothingWritesNothing) {
  set_notebook_metadata(notebook(), "b", "2", env);
  set_notebook_metadata(notebook(), "a", "1", env);
  EXPECT_EQ(open().select_notebook_meta_metadata(),
            (notebook_file::NotebookMetadata{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(meta().updated_at, "2026-03-01T12:00:00.000Z");

  // The clock moves on before the removal, so that an unwanted write would show as a later stamp.
  env.advance(5s);
  EXPECT_FALSE(remove_notebook_metadata(notebook(), "missing", env));
  EXPECT_EQ(meta().updated_at, "2026-03-01T12:00:00.000Z");
  EXPECT_TRUE(remove_notebook_metadata(notebook(), "a", env));
  EXPECT_EQ(meta().updated_at, "2026-03-01T12:00:05.000Z");

  env.advance(5s);
  // Unlike a removal that finds nothing, an empty batch counts as a write and moves the stamp to
  // 12:00:10. The entry b survives, so a batch is merged into the metadata and does not replace
  // it.
  set_notebook_metadata_entries(notebook(), {}, env);
  EXPECT_EQ(meta().updated_at, "2026-03-01T12:00:10.000Z");
  EXPECT_EQ(notebook_metadata(notebook()), (std::map<std::string, std::string>{{"b", "2"}}));
}

TEST_F(NotebookOpsTest, StatusAndMetaRowWrites) {
  // The second update gives no page count, so the 7 of the first stays. It does give a time, which
  // is stored in place of the clock's.
  update_notebook_status(notebook(), {sdk::PackageStatus::Processing, 7, std::nullopt}, env);
  update_notebook_status(
      notebook(), {sdk::PackageStatus::Completed, std::nullopt, "2030-01-01T00:00:00.000Z"}, env);
  EXPECT_EQ(meta().status, "completed");
  EXPECT_EQ(meta().processed_pages, 7);
  EXPECT_EQ(meta().updated_at, "2030-01-01T00:00:00.000Z");

  // Read before the save, so that the 1999 time passed below can be told apart from the creation
  // time that is kept.
  const std::string created = meta().created_at;
  save_notebook_meta(
      notebook(),
      {"Renamed", sdk::PackageStatus::Error, -3, 4, 5, "1999-01-01T00:00:00.000Z", std::nullopt},
      env);
  const notebook_file::NotebookMetaRow row = meta();
  EXPECT_EQ(row.name, "Renamed");
  EXPECT_EQ(row.status, "error");
  // The count is stored as given, even below zero.
  EXPECT_EQ(row.file_count, -3);
  EXPECT_EQ(row.created_at, created);  // an existing row keeps its first creation time
  // No time was passed, so the clock's is stored although the row already held one in 2030; the
  // stamp can move backwards.
  EXPECT_EQ(row.updated_at, "2026-03-01T12:00:00.000Z");

  // The name is stored untrimmed, with its leading and trailing blanks.
  rename_notebook(notebook(), "  Spaced  ", env);
  EXPECT_EQ(meta().name, "  Spaced  ");
}

TEST_F(NotebookOpsTest, RenamingAFileWithoutMetaRowFailsAndWritesNothing) {
  // A file without meta row cannot be found by id; it is reached through the builder runs
  // folder under its file name.
  const std::filesystem::path dir = kit->builder_runs_dir();
  std::filesystem::create_directories(dir);
  // Opening the path creates the notebook file without a meta row, and the block closes it again
  // before the handle is used.
  const std::filesystem::path file = dir / "run-1.norvanb";
  { notebook_file::NotebookDb::open(file, platform::default_env()); }
  // The reference is the file name without its extension, since the file has no meta row that
  // could give it an id.
  const NotebookHandle run = bind_notebook_handle(*kit, "run-1");
  EXPECT_EQ(sdk_text([&] { rename_notebook(run, "New", platform::default_env()); }),
            "no notebook matched \"run-1\"");
  // Opening the file again shows that the failed rename did not add the missing row.
  EXPECT_EQ(notebook_file::NotebookDb::open(file, platform::default_env()).select_notebook_meta(),
            std::nullopt);
}

TEST_F(NotebookOpsTest, TheChatScopeKeepsIdsAsGivenAndAnAbsentListRemovesIt) {
  notebook_file::NotebookDb db = open();
  // operator[] gives an empty text for an absent key, so this lambda cannot tell absent from
  // empty; the removal is checked with contains instead.
  const auto scope = [&] {
    return db.select_notebook_meta_metadata()[std::string(kNotebookScopeKey)];
  };
  set_notebook_scope(db, std::vector<std::string>{"b", "a", "b"}, env);
  EXPECT_EQ(scope(), R"({"notebookIds":["b","a","b"]})");
  // An empty list is a scope of its own and is stored as such. Only an absent list removes the
  // key.
  set_notebook_scope(db, std::vector<std::string>{}, env);
  EXPECT_EQ(scope(), R"({"notebookIds":[]})");

  set_notebook_scope(db, std::nullopt, env);
  EXPECT_FALSE(db.select_notebook_meta_metadata().contains(std::string(kNotebookScopeKey)));
  EXPECT_EQ(db.select_notebook_meta()->updated_at, "2026-03-01T12:00:00.000Z");
  env.advance(1s);
  // Nothing is left to remove, so the stamp stays at 12:00:00 although the clock now reads
  // 12:00:01.
  set_notebook_scope(db, std::nullopt, env);
  EXPECT_EQ(db.select_notebook_meta()->updated_at, "2026-03-01T12:00:00.000Z");
}

TEST(UsageSourceOfLane, FollowsTheFirstMatchingRule) {
  // An absent lane gives "unknown", and a lane that no rule matches is its own source, as
  // "memory/consolidate" shows. Several lanes may share a source: both the ocr path and
  // "intake/markdown-ocr" lead to "markdown-ocr".
  const std::pair<std::optional<std::string_view>, std::string_view> cases[] = {
      {std::nullopt, "unknown"},
      {"notebooks/ocr/page-3", "markdown-ocr"},
      {"intake/markdown-ocr", "markdown-ocr"},
      {"notebooks/detect-segments", "segment-detect"},
      {"notebooks/segment/file-1/chunk-2", "segment-detect"},
      {"notebooks/classify-image", "classify-image"},
      {"notebooks/scan-folders", "scan-folders"},
      {"notebooks/chat/turn", "chat"},
      {"memory/consolidate", "memory/consolidate"},
  };
  for (const auto& [lane, source] : cases) EXPECT_EQ(usage_source_of_lane(lane), source);
}

TEST_F(NotebookOpsTest, ProcessingUsageIsRecordedAndSummedBySourceAndModel) {
  // Recording takes the current time as the call's end and counts the latency back from it:
  // 12:00:01.500 less 1500 ms gives a start of 12:00:00.000.
  env.set_now(noon(1500ms));
  const ProcessingUsageContext context{notebook(), "complete"};
  // One call stands for 10 input, 20 output, 1 cache read and 2 cache write tokens, with 3 images
  // and 1500 ms. The totals below are multiples of these.
  CompletedProcessingCall call{"m1", "notebooks/ocr", std::nullopt, {10, 20, 1, 2}, 3,
                               1500, "anthropic"};
  record_processing_usage(context, call, env);
  call.provider = "xai";
  call.error = "overloaded";
  record_processing_usage(context, call, env);
  // Without a lane the call is filed under "unknown", which gives the second group of the totals.
  call.lane = std::nullopt;
  record_processing_usage(context, call, env);
  // A notebook that does not exist: logged, not thrown.
  record_processing_usage({bind_notebook_handle(*kit, "gone"), "complete"}, call, env);

  const auto rows = open().select_llm_calls_of_notebook(notebook_id);
  // The call for the notebook that does not exist left no row here.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].started_at, "2026-03-01T12:00:00.000Z");
  EXPECT_EQ(rows[0].completed_at, "2026-03-01T12:00:01.500Z");
  EXPECT_EQ(rows[0].source, "markdown-ocr");
  EXPECT_EQ(rows[0].workflow_run_id, std::nullopt);
  // Three recorded calls make 3 × 10 = 30 input and 3 × 20 = 60 output tokens; the two with an
  // error count as well.
  EXPECT_EQ(meta().lifetime, (notebook_file::TokenTotals{30, 60, 3, 6}));

  // One row without latency counts as a call but adds no time.
  notebook_file::WorkflowRunStepLlmCall no_latency = rows[0];
  // The copy needs an id of its own beside the row it was taken from.
  no_latency.id = "x";
  no_latency.latency_ms = std::nullopt;
  open().insert_llm_call(no_latency);

  const std::vector<SourceUsage> totals = notebook_usage_totals(notebook());
  ASSERT_EQ(totals.size(), 2u);
  // Two recorded calls and the inserted row make 3 calls, 30 input tokens and 9 images, while the
  // time stays at 2 × 1500 = 3000 ms. The calls name different providers but share source and
  // model, so they form one group.
  EXPECT_EQ(
      json::to_json(totals[0]),
      R"({"source":"markdown-ocr","model":"m1","calls":3,"errors":1,"inputTokens":30,)"
      R"("outputTokens":60,"cacheReadTokens":3,"cacheWriteTokens":6,"images":9,"totalLatencyMs":3000})");
  EXPECT_EQ(totals[1].source, "unknown");
}

TEST_F(NotebookOpsTest, SnapshotOfAReferenceThatNoFolderHolds) {
  // A reference that cannot be resolved does not make the snapshot throw. Each section reports the
  // failure under its own name, and the meta row is left out.
  const NotebookDbOverview overview = snapshot_notebook(bind_notebook_handle(*kit, "nowhere"), env);
  EXPECT_EQ(overview.meta, std::nullopt);
  const std::string missing = "notebook lifecycle error: notebook \"nowhere\" not found";
  EXPECT_EQ(overview.errors, (std::map<std::string, std::string>{{"documents", missing},
                                                                 {"segments", missing},
                                                                 {"stagedFiles", missing},
                                                                 {"tables", missing},
                                                                 {"workflowArtifacts", missing},
                                                                 {"workflowRuns", missing}}));
  // The list of views does not depend on the notebook being found.
  EXPECT_EQ(overview.views.size(), 11u);
}

TEST_F(NotebookOpsTest, SnapshotSectionsFailOnTheirOwn) {
  // The parent becomes the segment's file id: s1 has none and shows an empty fileId, while s2
  // shows "file-1".
  auto segment = [&](std::string id, std::optional<std::string> parent) {
    return notebook_file::ArtifactRow{
        id,           notebook_id,       "derived", "staged-segment",          "application/json",
        std::nullopt, std::move(parent), "[]",      "2026-01-01T00:00:00.000Z"};
  };
  store(segment("s1", std::nullopt), R"({"startPage":2,"endPage":3,"documentType":"w2"})");
  {
    // A segment without content.
    notebook_file::NotebookDb db = open();
    db.insert_artifact(segment("s2", "file-1"));
    db.append_artifact_ref("s2", "name", "pay.pdf", "string");
    // A second value under the same reference name. The segment takes the first, "pay.pdf", as its
    // file name, while the artifact listing keeps both in the order they were added.
    db.append_artifact_ref("s2", "name", "later", "string");
  }
  NotebookDbOverview overview = snapshot_notebook(notebook(), env);
  EXPECT_TRUE(overview.errors.empty()) << overview.errors.begin()->second;
  ASSERT_EQ(overview.segments.size(), 2u);
  EXPECT_EQ(json::to_json(overview.segments[0]),
            R"({"id":"s1","fileId":"","fileName":"","startPage":2,"endPage":3,"documentType":"w2",)"
            R"("additionalTypes":[],"keywords":[],"parties":[],"confirmed":false})");
  EXPECT_EQ(overview.segments[1].file_id, "file-1");
  EXPECT_EQ(overview.segments[1].file_name, "pay.pdf");
  ASSERT_EQ(overview.workflow_artifacts.size(), 2u);
  EXPECT_EQ(overview.workflow_artifacts[1].refs,
            (std::map<std::string, std::vector<std::string>>{{"name", {"pay.pdf", "later"}}}));
  ASSERT_TRUE(overview.meta);

  // One unreadable content fails the whole segments section, so s1 and s2 disappear from it too.
  // The artifact listing does not need the content to be JSON and shows all three.
  store(segment("s3", std::nullopt), "not json");
  overview = snapshot_notebook(notebook(), env);
  EXPECT_TRUE(overview.segments.empty());
  EXPECT_EQ(overview.errors.size(), 1u);
  EXPECT_TRUE(
      overview.errors["segments"].starts_with("processing store error: processing JSON error: "))
      << overview.errors["segments"];
  EXPECT_EQ(overview.workflow_artifacts.size(), 3u);
  EXPECT_FALSE(overview.tables.empty());
}

TEST_F(NotebookOpsTest, SnapshotListsStagedFilesFromTheirReferences) {
  auto upload = [&](std::string id) {
    return notebook_file::ArtifactRow{
        id,           notebook_id,  "source", "uploaded-file",           "application/pdf",
        std::nullopt, std::nullopt, "[]",     "2026-01-01T00:00:00.000Z"};
  };
  // References are texts, and each field reads its own: "+12" gives 12, which also takes
  // precedence over the content's 5 bytes; "x" gives no page count; an unknown status becomes
  // pending; and -5 is accepted as a percentage but not as a size.
  store(upload("f1"), "12345",
        {{"name", "a.pdf"},
         {"size_bytes", "+12"},
         {"pageCount", "x"},
         {"processing_status", "weird"},
         {"optimization_reduction_pct", "-5"},
         {"original_size_bytes", "-5"}});
  store(upload("f2"), "1234",
        {{"hash", "h"},
         {"pageCount", "+3"},
         {"processing_status", "ready"},
         {"processing_error", "e"}});
  // The profile is an artifact of its own that names f2 in its id and as its parent. Its
  // references fill the content type and producer of f2, while f1 has no profile and shows null
  // for both.
  store({"f2:profile", notebook_id, "derived", "file-profile", "application/json", std::nullopt,
         "f2", "[]", "2026-01-01T00:00:00.000Z"},
        "", {{"dominant_content_type", "scanned"}, {"pdf_producer", "Scanner"}});
  const NotebookDbOverview overview = snapshot_notebook(notebook(), env);
  // Three artifacts are stored but two files are listed, because a profile is not a staged file.
  ASSERT_EQ(overview.staged_files.size(), 2u);
  EXPECT_EQ(
      json::to_json(overview.staged_files[0]),
      fmt::format(
          R"({{"id":"f1","notebookId":"{}","fileName":"a.pdf","mimeType":"application/pdf",)"
          R"("sizeBytes":12,"pageCount":null,"addedAt":"2026-01-01T00:00:00.000Z","contentHash":"",)"
          R"("processingStatus":"pending","processingError":"","dominantContentType":null,)"
          R"("pdfProducer":null,"originalSizeBytes":null,"optimizationReductionPct":-5}})",
          notebook_id));
  const StagedFile& second = overview.staged_files[1];
  EXPECT_EQ(second.size_bytes, 4u);  // the content's length without "size_bytes"
  EXPECT_EQ(second.page_count, 3u);
  EXPECT_EQ(second.processing_status, sdk::ProcessingStatus::Ready);
  EXPECT_EQ(second.processing_error, "e");
  EXPECT_EQ(second.dominant_content_type, "scanned");
  EXPECT_EQ(second.pdf_producer, "Scanner");
}

TEST_F(NotebookOpsTest, ExportWritesACopyWithTheIndexProductId) {
  const std::string with_product = NotebooksService(*kit).create("Product", "p-1").id;
  // The product id only in the index: the copy gets it.
  {
    notebook_file::NotebookDb db = resolve_notebook_ref(*kit, with_product);
    // The empty map replaces the file's whole metadata, so the p-1 found in the copy can only have
    // come from the index.
    db.update_notebook_meta_metadata({}, "t");
  }
  const std::filesystem::path target = dir.path() / "copy.norvanb";
  export_notebook(bind_notebook_handle(*kit, with_product), target);
  EXPECT_EQ(notebook_file::NotebookDb::open(target, platform::default_env())
                .select_notebook_meta_metadata(),
            (notebook_file::NotebookMetadata{{"norva.product.id", "p-1"}}));

  // A copy that carries its own product id keeps it; an empty target file is accepted.
  {
    notebook_file::NotebookDb db = resolve_notebook_ref(*kit, with_product);
    // The index still says p-1 for this notebook, so finding "own" in the copy shows that the
    // file's value takes precedence.
    db.update_notebook_meta_metadata({{"norva.product.id", "own"}}, "t");
  }
  const std::filesystem::path empty = dir.path() / "empty.norvanb";
  // Opening and closing the stream leaves a file of zero length: the target exists but holds no
  // data.
  std::ofstream(empty).close();
  export_notebook(bind_notebook_handle(*kit, with_product), empty);
  EXPECT_EQ(notebook_file::NotebookDb::open(empty, platform::default_env())
                .select_notebook_meta_metadata(),
            (notebook_file::NotebookMetadata{{"norva.product.id", "own"}}));

  // A target that holds data is refused and left as it was.
  const std::filesystem::path taken = dir.path() / "taken.txt";
  std::ofstream(taken) << "keep me";
  EXPECT_TRUE(sdk_text([&] {
                export_notebook(notebook(), taken);
              }).starts_with("notebook lifecycle error: notebook store error: storage error: "));
  // Reading the text back shows that the refusal came before anything in the target was
  // overwritten.
  std::ifstream in(taken);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");

  // An empty path would make SQLite write a temporary database and report success.
  EXPECT_EQ(
      sdk_text([&] { export_notebook(notebook(), ""); }),
      "notebook lifecycle error: notebook lifecycle I/O error: export destination path is empty: "
      "Invalid argument");

  // Only the notebooks folder is searched.
  const NotebookSummary chat =
      create_notebook_file(kit->chats_dir(), "Chat", platform::default_env());
  // The id belongs to a real notebook, but one in the chats folder, so the export reports it as
  // not found.
  EXPECT_EQ(
      sdk_text([&] { export_notebook(bind_notebook_handle(*kit, chat.id), dir.path() / "c"); }),
      fmt::format("notebook lifecycle error: notebook \"{}\" not found", chat.id));
  // The failed lookup must not leave an empty target behind.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "c"));
}

TEST_F(NotebookOpsTest, ViewQueriesRunOnTheReadOnlyRunner) {
  // The result carries column names and rows apart, so a value is found by its position in the
  // row.
  const SqlQueryResult names = query_notebook_view(notebook(), "meta", "SELECT name FROM meta", {});
  EXPECT_EQ(names.columns, std::vector<std::string>{"name"});
  ASSERT_EQ(names.rows.size(), 1u);
  EXPECT_EQ(json::to_json(names), R"({"columns":["name"],"rows":[["Loan file"]]})");
  EXPECT_EQ(json::to_json(
                query_notebook_view(notebook(), "runs", "SELECT ?1 + 1 AS n", {json::Value(1.5)})),
            R"({"columns":["n"],"rows":[[2.5]]})");
  // View names are matched with their letter case: "Meta" is refused although "meta" works, and
  // even though this statement reads no view.
  EXPECT_EQ(sdk_text([&] { query_notebook_view(notebook(), "Meta", "SELECT 1", {}); }),
            "notebook store error: raw query error: unknown view: Meta");
  // The statement has a parameter but no value is given. SQLite would read an unbound parameter as
  // NULL; here the query fails instead.
  EXPECT_TRUE(sdk_text([&] {
                raw_notebook_query(notebook(), "SELECT ?1", {});
              }).starts_with("notebook store error: storage error: "));
  EXPECT_TRUE(sdk_text([&] {
                raw_notebook_query(notebook(), "DELETE FROM notebook_meta", {});
              }).starts_with("notebook store error: storage error: "));
  // The name can still be read, so the refused DELETE left the row in place.
  EXPECT_EQ(meta().name, "Loan file");
}

}  // namespace
}  // namespace norva::notebooks
