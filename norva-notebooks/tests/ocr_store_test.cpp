// The notebook OCR step on a real notebook file, against the fake model provider: what it
// stores for each document and its pages, row by row, and the status row it keeps.
#include "norva-notebooks/src/processing/ocr_store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "norva-notebook-file/src/db.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-processing/tests/ocr_fixture.hpp"
#include "norva-processing/tests/pdf_objects.hpp"
#include "norva-processing/tests/workbook_fixture.hpp"
#include "norva-sqlite/tests/db_file.hpp"

namespace norva::notebooks {
namespace {

using inference::testing::model_text_reply;
using processing::testing::marked;
using processing::testing::one_to;

// The tests share one notebook file in the temp folder, opened as db_, and a fake provider whose
// replies a test sets with answer(). A test stages PDFs through document(), runs process_notebook
// or store_ocr_results on db_, then compares the stored artifacts, their refs and the notebook's
// status row. The callback given to answer() runs while the step is in progress, so it can also
// observe the status between documents.
class OcrStep : public processing::testing::OcrProviderTest {
 protected:
  void SetUp() override {
    OcrProviderTest::SetUp();
    path_ = processing::testing::temp_path("ocr.norvanb");
    db_.emplace(notebook_file::NotebookDb::open(path_, platform::default_env()));
    // The status row starts as "ready" with 0 pages processed. The failure test relies on these
    // values, because they are what a failed run has to restore.
    db_->insert_notebook_meta({"nb-1", "Loans", "ready", 0, 0, 0, "t0", "t0"});
  }
  void TearDown() override {
    // The database is closed before its file is removed; Windows refuses to delete a file that is
    // still open.
    db_.reset();
    std::filesystem::remove(path_);
  }
  // Stages a PDF the way the step looks it up: a document "d1" has its PDF under the artifact id
  // "d1:pdf". The id "d1" itself stays free for the transcription. Without a type the documentType
  // ref is left out altogether, not stored empty.
  void document(const std::string& id, uint32_t pages, std::optional<std::string> type) {
    notebook_file::ArtifactRow row{.id = id + ":pdf",
                                   .notebook_id = "nb-1",
                                   .provenance = "derived",
                                   .artifact_type = "staged-pdf",
                                   .mime_type = "application/pdf",
                                   .created_at = "t0"};
    std::vector<notebook_file::NewArtifactRef> refs = {{"name", id + ".pdf", "string"}};
    if (type) refs.push_back({"documentType", *type, "string"});
    const std::vector<uint8_t> content = test_pdfs::pdf_of_pages(pages);
    // With Fail, staging the same id twice in one test is an error, not a silent replacement.
    db_->insert_new_artifact({row, content, refs}, notebook_file::ExistingArtifact::Fail);
  }
  // Opens a second connection instead of asking db_, so a value is seen only once it is committed
  // to the file. That is what lets a provider callback check the progress another reader would see
  // in the middle of a run. The metadata row must exist, since the result is dereferenced
  // unchecked.
  std::pair<std::string, int64_t> status() {
    const auto meta =
        notebook_file::NotebookDb::open(path_, platform::default_env()).select_notebook_meta();
    return {meta->status, meta->processed_pages};
  }
  // Flattens each ref to "key=value:type", for example "pageIndex=4:int", so one comparison covers
  // keys, values, types and their order.
  std::vector<std::string> refs_of(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& r : db_->select_artifact_refs(id))
      out.push_back(fmt::format("{}={}:{}", r.ref_key, r.ref_value, r.ref_type));
    return out;
  }

  std::filesystem::path path_;
  std::optional<notebook_file::NotebookDb> db_;
};

TEST_F(OcrStep, StoresPagesAndCountsThemInTheStatusRow) {
  document("d1", 3, "Pay stub");
  document("d2", 5, std::nullopt);
  std::vector<std::pair<std::string, int64_t>> seen;
  answer([&](uint32_t pages, size_t) {
    // Sampled at each model request, before its reply is given, so an entry shows the status as
    // left by the documents already finished.
    seen.push_back(status());
    return model_text_reply(marked(one_to(pages)));
  });
  // "missing" has no staged PDF. It is passed over without a request or an error, and d2 after it
  // is still processed.
  process_notebook(*db_, "nb-1", {"d1", "missing", "d2"}, inference_, "claude-haiku-5-5",
                   platform::default_env());
  seen.push_back(status());
  // Two requests and the final reading give three entries. The count is 0 while d1 is read, 3 once
  // its three pages are stored, and 3 + 5 = 8 at the end; the status turns "completed" only then.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int64_t>>{
                      {"processing", 0}, {"processing", 3}, {"completed", 8}}));
  EXPECT_EQ(db_->select_artifact("d1")->artifact_type, "ocr-document");
  EXPECT_EQ(db_->select_artifact("d1")->parent_id, "");
  // The inputs list holds the parent id as its one element, so an empty parent gives a list with
  // one empty string, not an empty list.
  EXPECT_EQ(db_->select_artifact("d1")->inputs, R"([""])");
  // The stored model is "fake-model", not the name passed to process_notebook. The document type
  // is carried over from the staged PDF's refs.
  EXPECT_EQ(refs_of("d1"),
            (std::vector<std::string>{"model=fake-model:string", "documentType=Pay stub:string"}));
  EXPECT_EQ(refs_of("d2"), (std::vector<std::string>{"model=fake-model:string"}));
  // Page ids and pageIndex count from zero: d2 has five pages, so p4 is its last.
  EXPECT_EQ(refs_of("d2:p4"), (std::vector<std::string>{"pageIndex=4:int"}));
  EXPECT_EQ(db_->select_artifact("d2:p4")->parent_id, "d2");
  EXPECT_FALSE(db_->select_artifact("missing"));
  // A page is stored as JSON with a zero-based index, while the text made for the test counts from
  // one: index 0 holds "Page 1 text".
  const auto page = db_->read_artifact_content("d1:p0");
  EXPECT_TRUE(std::string(page->begin(), page->end())
                  .starts_with(R"({"index":0,"markdown":"Page 1 text")"));

  // A second run replaces what the first stored.
  answer([](uint32_t, size_t) { return model_text_reply("again\n---\nand\n---\nagain"); });
  // The reply's two "---" lines split it into three pages, matching the three pages of d1. The
  // count starts over for each run, so it ends at 3 and is not added to the earlier 8.
  process_notebook(*db_, "nb-1", {"d1"}, inference_, "claude-haiku-5-5", platform::default_env());
  EXPECT_EQ(status(), (std::pair<std::string, int64_t>{"completed", 3}));
  const auto markdown = db_->read_artifact_content("d1");
  // The document's own content is the pages joined, each under a marker that counts from one and
  // with "---" between them.
  EXPECT_TRUE(std::string(markdown->begin(), markdown->end())
                  .starts_with("\n<!-- page 1 -->\n\nagain\n\n---\n\n"));
  // A shorter transcription drops the pages it no longer has.
  store_ocr_results(*db_, "nb-1", "d1", "", "d1.pdf", "application/pdf",
                    processing::join_ocr_pages({processing::make_ocr_page(0, "one")}, "m"), {},
                    platform::default_env());
  EXPECT_TRUE(db_->select_artifact("d1:p0"));
  EXPECT_FALSE(db_->select_artifact("d1:p1"));
  // Refs are replaced as a set. This call passes empty metadata, so the "Pay stub" type from the
  // earlier runs is gone and only the model given to join_ocr_pages is left.
  EXPECT_EQ(refs_of("d1"), (std::vector<std::string>{"model=m:string"}));
}

TEST_F(OcrStep, AFailurePutsTheStatusRowBack) {
  document("d1", 2, std::nullopt);
  answer([](uint32_t, size_t) {
    return inference::testing::json_reply(400, R"({"error":{"message":"no"}})");
  });
  try {
    process_notebook(*db_, "nb-1", {"d1"}, inference_, "claude-haiku-5-5", platform::default_env());
    // FAIL() returns from the test, so a run that does not throw never reaches the checks on the
    // restored state.
    FAIL();
  } catch (const processing::MarkdownOcrError& e) {
    // The provider's 400 reply reaches the caller as the step's own error type, with the kind
    // telling an inference failure from other causes.
    EXPECT_EQ(e.kind(), processing::MarkdownOcrErrorKind::Inference);
    EXPECT_TRUE(std::string_view(e.what()).starts_with("markdown OCR inference error: "))
        << e.what();
  }
  // Both fields return to their values from before the run, and the document that failed leaves no
  // artifact behind.
  EXPECT_EQ(status(), (std::pair<std::string, int64_t>{"ready", 0}));
  EXPECT_FALSE(db_->select_artifact("d1"));

  // An empty list still runs the step.
  answer([](uint32_t pages, size_t) { return model_text_reply(marked(one_to(pages))); });
  process_notebook(*db_, "nb-1", {}, inference_, "claude-haiku-5-5", platform::default_env());
  // With no documents the status still moves from the restored "ready" to "completed", with 0
  // pages.
  EXPECT_EQ(status(), (std::pair<std::string, int64_t>{"completed", 0}));
}

// Every row the step writes, as it wrote them when each artifact was built by hand (the rows
// below were read from that code): a first transcription with every kind of document metadata,
// a shorter one of the same document (its row kept, its content and refs replaced, the page it
// no longer has deleted), and one of a document whose PDF artifact is already stored.
TEST_F(OcrStep, StoresEveryRowAsBefore) {
  using namespace std::chrono_literals;
  // A clock that moves only when told to makes the created_at texts exact, so whole rows can be
  // compared.
  platform::ManualEnv env(std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + 9h);
  // Stored before any transcription of d2, with its own time "t0" and only a name ref, so the rows
  // below can show whether the step touches it.
  const notebook_file::ArtifactRow d2_pdf{.id = "d2:pdf",
                                          .notebook_id = "nb-1",
                                          .provenance = "derived",
                                          .artifact_type = "staged-pdf",
                                          .mime_type = "application/pdf",
                                          .created_at = "t0"};
  const std::string pdf = "%PDF";
  const notebook_file::NewArtifactRef name[] = {{"name", "d2.pdf", "string"}};
  db_->insert_new_artifact({d2_pdf, processing::testing::bytes_of(pdf), name},
                           notebook_file::ExistingArtifact::Fail);
  // Every field is filled, and keywords has two values, to show that a list becomes one ref per
  // value under the same key.
  OcrDocumentMetadata metadata{.additional_types = {"W-2"},
                               .keywords = {"income", "2025"},
                               .parties = {"Ann"},
                               .document_type = "Pay stub",
                               .category = "Income",
                               .content_profile = "text"};
  store_ocr_results(
      *db_, "nb-1", "d1", "f1", "d1.pdf", "application/pdf",
      processing::join_ocr_pages(
          {processing::make_ocr_page(0, "one"), processing::make_ocr_page(1, "two")}, "m1"),
      metadata, env);
  // The later calls happen at 09:00:01.500. A row still dated 09:00:00.000 was therefore kept from
  // the first call.
  env.advance(1500ms);
  store_ocr_results(*db_, "nb-1", "d1", "f1", "d1.pdf", "application/pdf",
                    processing::join_ocr_pages({processing::make_ocr_page(0, "uno")}, "m2"), {},
                    env);
  store_ocr_results(*db_, "nb-1", "d2", "", "d2.pdf", "application/pdf",
                    processing::join_ocr_pages({processing::make_ocr_page(0, "page")}, "m3"),
                    metadata, env);
  const std::string file = path_.string();
  // The leading numbers show the history. The first call wrote rows 2 to 5: d1, p0, p1 and the
  // PDF. Row 4 was d1:p1, deleted by the one-page second call, hence the gap. Rows 2 and 3 keep
  // their first time although their content changed.
  EXPECT_EQ(norva::testing::table_rows(file, "artifacts"),
            (std::vector<std::string>{
                "1 | 'd2:pdf' | 'nb-1' | 'derived' | 'staged-pdf' | 'application/pdf' | NULL | "
                "NULL | '[]' | 't0'",
                "2 | 'd1' | 'nb-1' | 'derived' | 'ocr-document' | 'text/markdown' | NULL | 'f1' | "
                "'[\"f1\"]' | '2026-03-01T09:00:00.000Z'",
                "3 | 'd1:p0' | 'nb-1' | 'derived' | 'document-page' | 'application/json' | NULL | "
                "'d1' | '[\"d1\"]' | '2026-03-01T09:00:00.000Z'",
                "5 | 'd1:pdf' | 'nb-1' | 'derived' | 'staged-pdf' | 'application/pdf' | NULL | "
                "'f1' | '[\"f1\"]' | '2026-03-01T09:00:00.000Z'",
                "6 | 'd2' | 'nb-1' | 'derived' | 'ocr-document' | 'text/markdown' | NULL | '' | "
                "'[\"\"]' | '2026-03-01T09:00:01.500Z'",
                "7 | 'd2:p0' | 'nb-1' | 'derived' | 'document-page' | 'application/json' | NULL | "
                "'d2' | '[\"d2\"]' | '2026-03-01T09:00:01.500Z'"}));
  // Refs 2 to 5 were the first call's model, documentType and two page indexes; the second call
  // replaced them with 16 and 17. The refs of d1:pdf (6 to 15) were written once and stay as they
  // were, pageCount 2 included. The PDF of d2 keeps its single name ref, so the metadata of the
  // third call went only to the d2 document.
  EXPECT_EQ(norva::testing::table_rows(file, "artifact_refs"),
            (std::vector<std::string>{"1 | 1 | 'd2:pdf' | 'name' | 'd2.pdf' | 'string'",
                                      "6 | 6 | 'd1:pdf' | 'name' | 'd1.pdf' | 'string'",
                                      "7 | 7 | 'd1:pdf' | 'document_id' | 'd1' | 'string'",
                                      "8 | 8 | 'd1:pdf' | 'pageCount' | '2' | 'int'",
                                      "9 | 9 | 'd1:pdf' | 'documentType' | 'Pay stub' | 'string'",
                                      "10 | 10 | 'd1:pdf' | 'category' | 'Income' | 'string'",
                                      "11 | 11 | 'd1:pdf' | 'contentProfile' | 'text' | 'string'",
                                      "12 | 12 | 'd1:pdf' | 'keywords' | 'income' | 'string'",
                                      "13 | 13 | 'd1:pdf' | 'keywords' | '2025' | 'string'",
                                      "14 | 14 | 'd1:pdf' | 'parties' | 'Ann' | 'string'",
                                      "15 | 15 | 'd1:pdf' | 'additionalTypes' | 'W-2' | 'string'",
                                      "16 | 16 | 'd1' | 'model' | 'm2' | 'string'",
                                      "17 | 17 | 'd1:p0' | 'pageIndex' | '0' | 'int'",
                                      "18 | 18 | 'd2' | 'model' | 'm3' | 'string'",
                                      "19 | 19 | 'd2' | 'documentType' | 'Pay stub' | 'string'",
                                      "20 | 20 | 'd2:p0' | 'pageIndex' | '0' | 'int'"}));
  // Builds the expected bytes with the serializer the production code offers, so this test checks
  // which page is stored where and not the JSON layout.
  auto page_json = [](const char* text) {
    return processing::ocr_page_json(processing::make_ocr_page(0, text));
  };
  using norva::testing::blob_literal;
  // d1 holds only the second text, "uno". The PDF row the step made itself has empty content,
  // while the one stored beforehand keeps its "%PDF" bytes.
  EXPECT_EQ(norva::testing::table_rows(file, "artifact_store"),
            (std::vector<std::string>{"1 | 'd2:pdf' | " + blob_literal("%PDF"),
                                      "2 | 'd1' | " + blob_literal("\n<!-- page 1 -->\n\nuno"),
                                      "3 | 'd1:p0' | " + blob_literal(page_json("uno")),
                                      "5 | 'd1:pdf' | X''",
                                      "6 | 'd2' | " + blob_literal("\n<!-- page 1 -->\n\npage"),
                                      "7 | 'd2:p0' | " + blob_literal(page_json("page"))}));
}

}  // namespace
}  // namespace norva::notebooks
