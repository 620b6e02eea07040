// The artifacts facade and the documents on a real notebook of a kit.
#include <gtest/gtest.h>

#include "norva-dispatch/src/router.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-notebooks/src/artifacts/documents.hpp"
#include "norva-notebooks/src/artifacts/facade.hpp"
#include "norva-notebooks/src/artifacts/family.hpp"
#include "norva-notebooks/tests/kit_fixture.hpp"
#include "norva-processing/tests/workbook_fixture.hpp"

namespace norva::notebooks {
namespace {

using notebook_file::ArtifactRow;
using testing::KitTest;
using testing::sdk_text;

// The span points into the caller's text without copying it, so the text must outlive the call
// that receives it. The string literals used below do.
std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Fills the row positionally, so the order must follow the fields of ArtifactRow. Every row starts
// as a "derived" PDF with "[]" as inputs, whatever bytes a test stores beside it, and a test
// overwrites single fields when it needs others.
ArtifactRow row(const std::string& id, const std::string& notebook_id, std::string type = "note",
                std::optional<std::string> parent = std::nullopt,
                std::string created_at = "2026-01-01T00:00:00.000Z") {
  return ArtifactRow{
      id,           notebook_id,       "derived", std::move(type),      "application/pdf",
      std::nullopt, std::move(parent), "[]",      std::move(created_at)};
}

TEST(ArtifactRecordFromRow, ReadsInputsAndChecksTheProvenance) {
  ArtifactRow r = row("a", "n");
  // A blank inputs column reads as an empty list instead of failing as malformed JSON.
  r.inputs = "  ";
  EXPECT_TRUE(artifact_record_from_row(r).inputs.empty());
  r.inputs = R"(["x","y"])";
  EXPECT_EQ(artifact_record_from_row(r).inputs, (std::vector<std::string>{"x", "y"}));
  // One element that is not a string fails the whole record. The reported column counts from 1:
  // the bracket is column 1, the number column 2.
  r.inputs = "[1]";
  EXPECT_EQ(sdk_text([&] { artifact_record_from_row(r); }),
            "JSON error: invalid type: integer `1`, expected a string at line 1 column 2");
  // The inputs are made valid again so that only the provenance can cause the next error. The rows
  // above passed with "derived".
  r.inputs = "[]";
  r.provenance = "Source";
  EXPECT_EQ(sdk_text([&] { artifact_record_from_row(r); }),
            "contract error types.invalidArtifactProvenance: invalid artifact provenance: Source");
}

TEST(ArtifactContent, IsRefusedAboveWhatAnArtifactHolds) {
  // The limit is inclusive: 1000000000 bytes pass and one more is refused. The check takes a size,
  // so the test allocates no content.
  EXPECT_EQ(artifact_content_refusal("artifacts.save", kMaxArtifactContentBytes), std::nullopt);
  EXPECT_EQ(artifact_content_refusal("artifacts.save", kMaxArtifactContentBytes + 1),
            "artifacts.save: content of 1000000001 bytes is larger than an artifact may hold "
            "(1000000000 bytes)");
}

TEST_F(KitTest, SavingStoresRowContentAndTypedReferencesAndRefusesAKnownId) {
  SaveArtifactInput input;
  input.id = "a1";
  input.provenance = sdk::ArtifactProvenance::Authored;
  input.type = "note";
  input.mime_type = "text/plain";
  input.inputs = {"src"};
  input.content = std::vector<uint8_t>{'h', 'i'};
  // When raw_refs is set as well, it replaces refs: the key "ignored" is absent from the
  // references read back below.
  input.refs = {{"ignored", "x", "string"}};
  // Raw values are stored as text with a type: true becomes "1", 2.5 becomes "2.5" and 3 becomes
  // "3". A null value stores no reference, so "gone" disappears, and the repeated key "n" keeps
  // both its values in order.
  input.raw_refs = std::vector<RawArtifactRef>{{"flag", json::Value(true)},
                                               {"n", json::Value(2.5)},
                                               {"gone", json::Value(nullptr)},
                                               {"n", json::Value(3)}};
  const ArtifactRecord saved = save_notebook_artifact(notebook(), input, platform::default_env());
  EXPECT_EQ(saved.notebook_id, notebook_id);
  EXPECT_EQ(saved.inputs, (std::vector<std::string>{"src"}));
  EXPECT_EQ(get_artifact_text(artifact("a1")), "hi");
  EXPECT_EQ(get_notebook_artifact_refs(artifact("a1")),
            (ArtifactRefMap{{"flag", {"1"}}, {"n", {"2.5", "3"}}}));
  // Index 1 is the 2.5, stored right after "flag".
  EXPECT_EQ(open().select_artifact_refs("a1")[1].ref_type, "float");

  // The input still carries the id "a1", so this save is a second insert of a known id. It must
  // fail as a whole and leave the first content readable.
  input.content = std::vector<uint8_t>{'n', 'e', 'w'};
  EXPECT_TRUE(sdk_text([&] {
                save_notebook_artifact(notebook(), input, platform::default_env());
              }).starts_with("notebook store error: storage error: UNIQUE constraint failed"));
  EXPECT_EQ(get_artifact_text(artifact("a1")), "hi");

  // No content: bytes and text answer none, and replacing stores nothing.
  input.id = "bare";
  input.content.reset();
  save_notebook_artifact(notebook(), input, platform::default_env());
  replace_notebook_artifact_content(artifact("bare"), bytes_of("x"));
  EXPECT_EQ(get_artifact_bytes(artifact("bare")), std::nullopt);

  // Replacing content accepts any bytes. The byte 0xff can't begin a UTF-8 sequence, so the
  // failure appears only when the content is read as text.
  replace_notebook_artifact_content(artifact("a1"), bytes_of("\xff"));
  EXPECT_EQ(sdk_text([&] { get_artifact_text(artifact("a1")); }),
            "UTF-8 error: invalid utf-8 sequence of 1 bytes from index 0");
}

TEST_F(KitTest, QueryingFiltersPagesAndStaysInsideTheNotebook) {
  auto db = open();
  // The creation days run backwards, from January 5 for q0 to January 2 for q3, so that an
  // oldest-first listing differs from the insertion order. Odd indexes get the type "odd": q1 and
  // q3.
  for (int i = 0; i < 4; ++i) {
    db.insert_artifact(row("q" + std::to_string(i), notebook_id, i % 2 ? "odd" : "even",
                           std::nullopt, "2026-01-0" + std::to_string(5 - i) + "T00:00:00.000Z"));
  }
  db.append_artifact_ref("q1", "run_id", "r1", "string");
  const auto ids = [](const std::vector<ArtifactRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.id);
    return out;
  };
  EXPECT_EQ(ids(list_notebook_artifacts(notebook())),
            (std::vector<std::string>{"q3", "q2", "q1", "q0"}));
  EXPECT_EQ(ids(query_notebook_artifacts(notebook(), {.type = "odd"})),
            (std::vector<std::string>{"q3", "q1"}));
  // The run filter matches the "run_id" reference appended to q1 above, not a column of the
  // artifact row.
  EXPECT_EQ(ids(query_notebook_artifacts(notebook(), {.run_id = "r1"})),
            (std::vector<std::string>{"q1"}));
  // The page is an offset and a limit applied to the sorted list: skipping q3 and q2 and taking
  // one leaves q1.
  EXPECT_EQ(ids(query_notebook_artifacts(notebook(), {.page = {2, 1}})),
            (std::vector<std::string>{"q1"}));
  // An offset past the end is an empty answer, not an error.
  EXPECT_TRUE(query_notebook_artifacts(notebook(), {.page = {9, std::nullopt}}).empty());
  // A limit of 0 means no rows, whereas an absent limit means no bound.
  EXPECT_TRUE(query_notebook_artifacts(notebook(), {.page = {0, 0}}).empty());
  // Another notebook's id: nothing, and nothing opened (it need not exist).
  EXPECT_TRUE(
      query_notebook_artifacts(bind_notebook_handle(*kit, "missing"), {.notebook_id = "other"})
          .empty());
}

TEST_F(KitTest, AnArtifactAddressNamesOnlyAnArtifactOfItsNotebook) {
  auto db = open();
  store_new_artifact(db, row("img", notebook_id), bytes_of("png"), {});
  // The scheme matches in any letter case, and one trailing slash after the id is dropped.
  const auto content = resolve_notebook_artifact_url(notebook(), "ARTIFACT://img/");
  ASSERT_TRUE(content);
  EXPECT_EQ(content->mime_type, "application/pdf");
  // A well-formed address of an unknown artifact answers none. Only a malformed address, as in the
  // cases below, is an error.
  EXPECT_EQ(resolve_notebook_artifact_url(notebook(), "artifact://nothing"), std::nullopt);
  // An id with path parts is refused even when its last part, such as "img", names a stored
  // artifact.
  for (const auto& [bad_url, message] : std::vector<std::pair<std::string, std::string>>{
           {"artifact://../img", "artifact:// URL is not a bare artifact id"},
           {"artifact:///etc/passwd", "artifact:// URL is not a bare artifact id"},
           {"file:///etc/passwd", "not an artifact:// URL"},
           {"artifact://", "artifact:// URL has no artifact id"}}) {
    const std::string& url = bad_url;  // a structured binding cannot be captured by clang 14
    EXPECT_EQ(sdk_text([&] { resolve_notebook_artifact_url(notebook(), url); }),
              "notebook store error: invalid artifact URL: " + message);
  }
}

TEST_F(KitTest, StoringANewArtifactTwiceKeepsTheFirst) {
  auto db = open();
  store_new_artifact(db, row("s", notebook_id), bytes_of("first"),
                     std::vector<notebook_file::NewArtifactRef>{{"k", "v", "string"}});
  // Unlike save_notebook_artifact, storing a known id again raises no error. It changes neither
  // the bytes nor the references, although this call passes other bytes and no references.
  store_new_artifact(db, row("s", notebook_id), bytes_of("second"), {});
  EXPECT_EQ(db.read_artifact_content("s"), (std::vector<uint8_t>{'f', 'i', 'r', 's', 't'}));
  EXPECT_EQ(group_artifact_refs(db, "s"), (ArtifactRefMap{{"k", {"v"}}}));
}

TEST_F(KitTest, DocumentsAreBuiltFromTheirStagedPdfTextAndPages) {
  auto db = open();
  // A document is put together from several artifacts that share its id: "d1:pdf" is the staged
  // PDF, "d1" the text and "d1:p1" a page. The staged PDF's parent, "file-1", becomes the
  // document's file id.
  store_new_artifact(db,
                     row("d1:pdf", notebook_id, "staged-pdf", "file-1", "2026-01-03T00:00:00.000Z"),
                     bytes_of("%PDF-1"),
                     std::vector<notebook_file::NewArtifactRef>{{"name", "Paystub.pdf", "string"},
                                                                {"pageCount", "+12", "int"},
                                                                {"startPage", "-1", "int"},
                                                                {"endPage", "4294967296", "int"},
                                                                {"keywords", "pay", "string"},
                                                                {"keywords", "stub", "string"}});
  store_new_artifact(
      db, row("d1", notebook_id, "document", std::nullopt, "2026-01-04T00:00:00.000Z"),
      bytes_of("text"), std::vector<notebook_file::NewArtifactRef>{{"model", "ocr-x", "string"}});
  // The page is tied to the document by its parent "d1", and it counts as processed although its
  // content is empty.
  store_new_artifact(db, row("d1:p1", notebook_id, "document-page", "d1"), bytes_of(""), {});
  // This document has a staged PDF but no text artifact, no parent and no references, so its
  // listing shows the fallback values.
  store_new_artifact(
      db, row("d2:pdf", notebook_id, "staged-pdf", std::nullopt, "2026-01-02T00:00:00.000Z"), {},
      {});

  const std::vector<NotebookDocument> listed = list_notebook_documents(notebook(), {});
  ASSERT_EQ(listed.size(), 2u);
  // d2 takes its time from the PDF, January 2, and so comes before d1.
  EXPECT_EQ(listed[0].id, "d2");  // by processedAt
  EXPECT_EQ(listed[0].model, "quarn-text");
  EXPECT_EQ(listed[0].pages_processed, std::nullopt);
  EXPECT_EQ(listed[0].content_profile, "mixed");
  const NotebookDocument& d1 = listed[1];
  EXPECT_EQ(d1.file_id, "file-1");
  EXPECT_EQ(d1.file_name, "Paystub.pdf");
  // Numbers are parsed from the reference text: "+12" gives 12. The bounds "-1" and "4294967296",
  // which is one more than 32 unsigned bits hold, are read as absent and do not fail the document.
  EXPECT_EQ(d1.page_count, 12u);
  EXPECT_EQ(d1.start_page, std::nullopt);
  EXPECT_EQ(d1.end_page, std::nullopt);
  EXPECT_EQ(d1.keywords, (std::vector<std::string>{"pay", "stub"}));
  EXPECT_EQ(d1.model, "ocr-x");
  EXPECT_EQ(d1.pages_processed, 1u);
  // The sizes are byte counts of the stored contents: "text" has 4 bytes and "%PDF-1" has 6.
  EXPECT_EQ(d1.doc_size_bytes, 4u);
  EXPECT_EQ(d1.pdf_size_bytes, 6u);
  // Once a text artifact exists, its creation time counts, not the PDF's January 3.
  EXPECT_EQ(d1.processed_at, "2026-01-04T00:00:00.000Z");

  EXPECT_EQ(list_notebook_documents(notebook(), {.file_ids = {"file-1"}}).size(), 1u);
  // d2 counts as ready although it has no text yet.
  EXPECT_EQ(list_notebook_documents(notebook(), {.status = sdk::ProcessingStatus::Ready}).size(),
            2u);
  EXPECT_TRUE(
      list_notebook_documents(notebook(), {.status = sdk::ProcessingStatus::Pending}).empty());
  EXPECT_EQ(list_notebook_documents(notebook(), {.ids = {"d1"}, .page = {0, 5}}).size(), 1u);
  EXPECT_EQ(get_document(db, "d9"), std::nullopt);

  // The byte 0xc3 opens a two-byte sequence that never ends. It stands after the four bytes of
  // "bad ", hence index 4. One unreadable text fails the whole listing.
  db.update_artifact_content("d1", bytes_of("bad \xc3"));
  EXPECT_EQ(sdk_text([&] { list_notebook_documents(notebook(), {}); }),
            "UTF-8 error: incomplete utf-8 byte sequence from index 4");
}

TEST_F(KitTest, AWorkbookArtifactIsPreviewedOnTheBlockingPool) {
  using processing::testing::make_xlsx;
  using processing::testing::sheet_xml;
  // The runtime must be attached before the first routed call, since the preview runs on its
  // blocking pool, and it is detached after the last one.
  const auto runtime = dispatch::attach_runtime();
  // The first row supplies the column names and the second the data. The numeric cell 36 comes
  // back as the text "36".
  const std::vector<uint8_t> workbook = make_xlsx(
      {{"Rates", sheet_xml(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>Term</t></is></c></row>)"
                           R"(<row r="2"><c r="A2"><v>36</v></c></row>)")}});
  auto db = open();
  // Both rows claim the type "application/pdf", so the bytes alone decide whether a file is
  // previewed as a workbook.
  store_new_artifact(db, row("book", notebook_id), workbook, {});
  store_new_artifact(db, row("text", notebook_id), bytes_of("plain"), {});
  const dispatch::FamilyTable* const families[] = {&kArtifactsFamily};
  // Returns the reply's JSON on success and the rejection message on failure, so one string
  // comparison covers both outcomes.
  const auto call = [&](const std::string& id) {
    const std::string params =
        R"({"notebookId":")" + notebook_id + R"(","artifactId":")" + id + R"("})";
    dispatch::FacadeReply reply =
        dispatch::route_json(families, *kit, "artifacts.xlsxSheets", params);
    return reply.ok() ? reply.json() : reply.error().rejection_message();
  };
  EXPECT_EQ(call("book"),
            R"([{"name":"Rates","columns":["Term"],"rows":[["36"]],"truncated":false}])");
  EXPECT_EQ(call("text"), "the file is not an .xlsx workbook");
  // An unknown artifact is a successful null reply, unlike a stored file that is not a workbook.
  EXPECT_EQ(call("missing"), "null");
  dispatch::detach_runtime();
}

}  // namespace
}  // namespace norva::notebooks
