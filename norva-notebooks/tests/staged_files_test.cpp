// Staged files, their explosion into sheet artifacts and the staging of picked files, on a real
// notebook of a kit.
#include <gtest/gtest.h>

#include "norva-crypto/src/hash.hpp"
#include "norva-notebooks/src/artifacts/facade.hpp"
#include "norva-notebooks/src/staged/staged_files.hpp"
#include "norva-notebooks/src/staged/staging.hpp"
#include "norva-notebooks/tests/kit_fixture.hpp"
#include "norva-processing/tests/workbook_fixture.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::notebooks {
namespace {

using processing::testing::make_xlsx;
using processing::testing::sheet_xml;
using processing::testing::SheetSpec;
using testing::KitTest;
using Refs = std::vector<std::pair<std::string, std::string>>;

// Copies the characters alone, with no terminating zero, so a stored size equals the length of the
// literal: "%PDF-1.7" gives 8 bytes.
std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

constexpr std::string_view kXlsx =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// The counts and texts expected further down follow from these cells. Loans has 2 rows of 2
// columns and Notes a single cell, so an explosion adds three artifacts: a manifest and two
// sheets.
std::vector<uint8_t> two_sheet_workbook() {
  return make_xlsx(
      {{"Loans",
        sheet_xml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>id</t></is></c>"
                  "<c r=\"B1\" t=\"inlineStr\"><is><t>amount</t></is></c></row>"
                  "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"B2\"><v>250.5</v></c></row>")},
       {"Notes",
        sheet_xml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>ok</t></is></c></row>")}});
}

// Fixture whose helpers read the notebook back after a call under test. refs_of and ids_under each
// take a NotebookDb from open() and let it go on return, so a test holds none between two calls.
class StagedFilesTest : public KitTest {
 protected:
  // Keeps the order in which the references are selected, and the tests compare whole lists, so a
  // reference that is added, missing or moved fails them.
  Refs refs_of(const std::string& id) {
    notebook_file::NotebookDb db = open();
    Refs out;
    for (const auto& r : db.select_artifact_refs(id)) out.emplace_back(r.ref_key, r.ref_value);
    return out;
  }
  // Finds artifacts by their parent_id. An empty result means that nothing names this parent,
  // which the tests use to show that sheets are gone or were not made.
  std::vector<std::string> ids_under(const std::string& parent) {
    notebook_file::NotebookDb db = open();
    std::vector<std::string> out;
    for (const auto& row : db.query_artifacts({.parent_id = parent})) out.push_back(row.id);
    return out;
  }
  // A missing file is recorded as a failure, and a default StagedFile is then returned, so the
  // test goes on and reports its other checks instead of ending on an empty optional.
  StagedFile get(const std::string& id) {
    std::optional<StagedFile> file = get_staged_file(artifact(id));
    EXPECT_TRUE(file) << id;
    return file.value_or(StagedFile{});
  }
  // The text of what `body` throws, a store error as the stagedFiles family gives it.
  std::string sdk_text(const std::function<void()>& body) {
    try {
      body();
    } catch (const std::exception& error) {
      // The exception has to be translated inside the handler, because std::current_exception() is
      // null once the handler is left. When no translation comes back, the text of the exception
      // itself is used.
      if (auto kit_error = translate_staged_errors(std::current_exception())) {
        return kit_error->what();
      }
      return error.what();
    }
    // A body that does not throw yields this text, so a comparison with an expected error fails
    // and shows why.
    return "no error";
  }
};

// Follows one file through creation, a failed status and two replacements, then tries an id that
// does not exist. Each step changes what the one before left, so the order of the calls matters.
TEST_F(StagedFilesTest, CreatingStoresTheFileWithItsFactsAndReplacingResetsThem) {
  const std::string id =
      create_staged_file(notebook(), "Stub.pdf", "application/pdf", bytes("%PDF-1.7"), std::nullopt,
                         platform::default_env());
  EXPECT_EQ(id.size(), 36u);
  const StagedFile file = get(id);
  EXPECT_EQ(file.notebook_id, notebook_id);
  EXPECT_EQ(file.file_name, "Stub.pdf");
  EXPECT_EQ(file.mime_type, "application/pdf");
  EXPECT_EQ(file.size_bytes, 8u);
  EXPECT_EQ(file.page_count, std::nullopt);
  EXPECT_EQ(file.content_hash, crypto::sha256_hex(std::string_view("%PDF-1.7")));
  EXPECT_EQ(file.processing_status, sdk::ProcessingStatus::Pending);
  EXPECT_EQ(file.processing_error, "");
  EXPECT_EQ(file.added_at.size(), 24u);
  // Only three references are written for a file without a page count. There is none for the
  // status, so the Pending read above comes from its absence.
  EXPECT_EQ(refs_of(id),
            (Refs{{"name", "Stub.pdf"}, {"hash", file.content_hash}, {"size_bytes", "8"}}));
  {
    // The braces end this handle before the test writes to the notebook again.
    notebook_file::NotebookDb db = open();
    const auto row = db.select_artifact(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->provenance, "source");
    EXPECT_EQ(row->artifact_type, "uploaded-file");
    EXPECT_EQ(row->inputs, "[]");
    EXPECT_EQ(row->parent_id, std::nullopt);
  }

  // Same name and content: a second file with its own id.
  EXPECT_NE(create_staged_file(notebook(), "Stub.pdf", "application/pdf", bytes("%PDF-1.7"),
                               std::nullopt, platform::default_env()),
            id);

  // Sets an error first, so that the return to Pending and to an empty error text after the
  // replacement is a visible change.
  update_staged_file_status(artifact(id), sdk::ProcessingStatus::Error, "bad scan");
  EXPECT_EQ(get(id).processing_error, "bad scan");
  // The new text has 15 bytes, 8 for "%PDF-2.0" and 7 for " longer". Size, hash and page count
  // must all follow the new content.
  replace_staged_file_content(artifact(id), bytes("%PDF-2.0 longer"), 3);
  const StagedFile replaced = get(id);
  EXPECT_EQ(replaced.page_count, 3u);
  EXPECT_EQ(replaced.size_bytes, 15u);
  EXPECT_EQ(replaced.content_hash, crypto::sha256_hex(std::string_view("%PDF-2.0 longer")));
  EXPECT_EQ(replaced.processing_status, sdk::ProcessingStatus::Pending);
  EXPECT_EQ(replaced.processing_error, "");
  // Passing no page count clears the 3 stored before; it does not mean "keep".
  replace_staged_file_content(artifact(id), bytes("x"), std::nullopt);
  EXPECT_EQ(get(id).page_count, std::nullopt);

  // An unknown id is an error when content is replaced, while the status update below passes over
  // it silently.
  EXPECT_EQ(
      sdk_text([&] { replace_staged_file_content(artifact("nope"), bytes("x"), std::nullopt); }),
      "processing store error: staged file nope not found");
  update_staged_file_status(artifact("nope"), sdk::ProcessingStatus::Ready,
                            std::nullopt);  // writes nothing
  // The two are the first file and its twin of the same name and content; the calls on "nope"
  // added none.
  EXPECT_EQ(list_notebook_staged_files(notebook()).size(), 2u);
}

// Reference values are free text, so a reader can meet anything there. The content has 6 bytes,
// which tells a size taken from the content from the 42 of the first case.
TEST_F(StagedFilesTest, ListingReadsReferencesLeniently) {
  const std::string id = create_staged_file(notebook(), "a.pdf", "application/pdf", bytes("123456"),
                                            std::nullopt, platform::default_env());
  struct Case {
    const char* key;
    const char* value;
    std::function<void(const StagedFile&)> check;
  };
  // The cases share one file and run in order, each setting one reference. "4x2" must not be read
  // as 4, and 4294967296 is 2^32, one more than 32 unsigned bits hold. An unusable value falls
  // back to the content's length, to Pending or to no page count, and does not throw.
  const std::vector<Case> cases = {
      {"size_bytes", "+42", [](const StagedFile& f) { EXPECT_EQ(f.size_bytes, 42u); }},
      {"size_bytes", "4x2",
       [](const StagedFile& f) { EXPECT_EQ(f.size_bytes, 6u); }},  // the content's length
      {"processing_status", "done",
       [](const StagedFile& f) { EXPECT_EQ(f.processing_status, sdk::ProcessingStatus::Pending); }},
      {"processing_status", "ready",
       [](const StagedFile& f) { EXPECT_EQ(f.processing_status, sdk::ProcessingStatus::Ready); }},
      {"pageCount", "-1", [](const StagedFile& f) { EXPECT_EQ(f.page_count, std::nullopt); }},
      {"pageCount", "4294967296",
       [](const StagedFile& f) { EXPECT_EQ(f.page_count, std::nullopt); }},
      {"optimization_reduction_pct", "-12",
       [](const StagedFile& f) { EXPECT_EQ(f.optimization_reduction_pct, -12); }},
      {"optimization_reduction_pct", "+7",
       [](const StagedFile& f) { EXPECT_EQ(f.optimization_reduction_pct, 7); }},
      {"original_size_bytes", "900",
       [](const StagedFile& f) { EXPECT_EQ(f.original_size_bytes, 900u); }},
  };
  for (const Case& c : cases) {
    // Writes the reference directly, not through the staged file calls, which is how a text such
    // as "done" can get into the status.
    set_notebook_artifact_ref_values(artifact(id), {c.key, {c.value}, "string"});
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    c.check(get(id));
  }
  // No "processing_error" reference: the empty text, not null. The profile gives two facts.
  EXPECT_EQ(get(id).processing_error, "");
  // The profile is a separate artifact under the file, with an id made from the file's. Its
  // references must show up as fields of the file, although the file has no such references
  // itself.
  const std::string profile_id = id + ":profile";
  save_notebook_artifact(notebook(),
                         {.id = profile_id,
                          .provenance = sdk::ArtifactProvenance::Derived,
                          .type = "file-profile",
                          .mime_type = "application/json",
                          .parent_id = id,
                          .refs = {{"dominant_content_type", "scanned", "string"},
                                   {"pdf_producer", "Scanner 9", "string"}}},
                         platform::default_env());
  EXPECT_EQ(get(id).dominant_content_type, "scanned");
  EXPECT_EQ(get(id).pdf_producer, "Scanner 9");
}

TEST_F(StagedFilesTest, AWorkbookIsExplodedAtUploadAndItsSheetsGoWithItsContent) {
  // Named .XLSX with a generic MIME type: still a workbook.
  const std::string id =
      create_staged_file(notebook(), "Report.XLSX", "application/octet-stream",
                         two_sheet_workbook(), std::nullopt, platform::default_env());
  // The children's ids are built from the file's id, with sheets counted from 0 in workbook order.
  EXPECT_EQ(ids_under(id), (std::vector<std::string>{id + ":xlsx-manifest", id + ":xlsx-sheet:0",
                                                     id + ":xlsx-sheet:1"}));
  EXPECT_EQ(refs_of(id + ":xlsx-sheet:0"),
            (Refs{{"name", "Loans"}, {"sheetIndex", "0"}, {"rows", "2"}, {"cols", "2"}}));
  // A sheet is stored as comma-separated lines, with no line break after the last one.
  EXPECT_EQ(get_artifact_text(artifact(id + ":xlsx-sheet:0")), "id,amount\n1,250.5");

  // New content that is text: the sheets go and none come back; the status is pending again.
  update_staged_file_status(artifact(id), sdk::ProcessingStatus::Ready, std::nullopt);
  // Sheets belong to the content they were read from, so a replacement has to remove the old ones
  // even when the new bytes yield none.
  replace_staged_file_content(artifact(id), bytes("plain text"), std::nullopt);
  EXPECT_TRUE(ids_under(id).empty());
  EXPECT_EQ(get(id).processing_status, sdk::ProcessingStatus::Pending);
  // A workbook again: exploded again.
  replace_staged_file_content(artifact(id), two_sheet_workbook(), std::nullopt);
  EXPECT_EQ(ids_under(id).size(), 3u);

  // Deleting the file takes its manifest and sheets along; otherwise they would stay behind under
  // a parent that no longer exists.
  delete_staged_file(artifact(id));
  EXPECT_TRUE(ids_under(id).empty());
  EXPECT_EQ(get_staged_file(artifact(id)), std::nullopt);
  delete_staged_file(artifact(id));  // already gone: still a success
}

// An upload and its explosion are one write: a failure while storing its last sheet leaves
// neither the file nor its manifest nor its first sheet, and the same upload then succeeds.
TEST_F(StagedFilesTest, AnUploadIsStoredWithAllItsSheetsOrNotAtAll) {
  const std::string path = open().path().string();
  const auto count = [&] { return open().query_artifacts({}).size(); };
  // The trigger is part of the database file's schema, so it also fires for the kit's own
  // connection. The file's id is made during the call and cannot be known here, hence the LIKE
  // pattern on the end of the id. Index 1 is the second of two sheets, so the fault hits a late
  // insert.
  sqlite::Connection::open(path).execute_batch(
      "CREATE TRIGGER fault BEFORE INSERT ON artifacts WHEN NEW.id LIKE '%:xlsx-sheet:1' BEGIN "
      "SELECT RAISE(ABORT, 'injected fault'); END;");
  EXPECT_EQ(sdk_text([&] {
              create_staged_file(notebook(), "Report.xlsx", std::string(kXlsx),
                                 two_sheet_workbook(), std::nullopt, platform::default_env());
            }),
            "processing store error: storage error: injected fault");
  EXPECT_EQ(count(), 0u);
  EXPECT_TRUE(list_notebook_staged_files(notebook()).empty());

  sqlite::Connection::open(path).execute_batch("DROP TRIGGER fault;");
  const std::string id =
      create_staged_file(notebook(), "Report.xlsx", std::string(kXlsx), two_sheet_workbook(),
                         std::nullopt, platform::default_env());
  EXPECT_EQ(ids_under(id), (std::vector<std::string>{id + ":xlsx-manifest", id + ":xlsx-sheet:0",
                                                     id + ":xlsx-sheet:1"}));
  // Four artifacts: the file, its manifest and two sheets. A leftover of the failed attempt would
  // raise the count.
  EXPECT_EQ(count(), 4u);
}

// A large upload is hashed while it is written: its facts are a small one's, a failure while
// its references are written leaves nothing of it, and an id already stored keeps what it holds.
TEST_F(StagedFilesTest, ALargeUploadIsStoredWithItsHashOrNotAtAll) {
  std::vector<uint8_t> content(2 * 1024 * 1024 + 3);
  // i * 13 alone repeats every 256 bytes in the low byte. The i / 997 term shifts that pattern
  // along the content, so a block written twice or in the wrong place would show in the bytes and
  // the hash.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 13 + i / 997);
  const std::string path = open().path().string();
  // Counts the content rows directly, since content left without an artifact would not appear in
  // query_artifacts.
  const auto stored_contents = [&] {
    return sqlite::Connection::open(path).query_row(
        "SELECT COUNT(*) FROM artifact_store",
        [](const sqlite::Statement& s) { return s.int64(0); });
  };
  // The fault comes with the size_bytes reference, so the artifact and its content must both be
  // undone, not only the references.
  sqlite::Connection::open(path).execute_batch(
      "CREATE TRIGGER fault BEFORE INSERT ON artifact_refs WHEN NEW.ref_key = 'size_bytes' BEGIN "
      "SELECT RAISE(ABORT, 'injected fault'); END;");
  EXPECT_EQ(sdk_text([&] {
              create_staged_file(notebook(), "Scan.pdf", "application/pdf", content, 7,
                                 platform::default_env());
            }),
            "processing store error: storage error: injected fault");
  EXPECT_TRUE(open().query_artifacts({}).empty());
  EXPECT_EQ(stored_contents(), 0);
  sqlite::Connection::open(path).execute_batch("DROP TRIGGER fault;");

  platform::ManualEnv env;
  const std::string id =
      create_staged_file(notebook(), "Scan.pdf", "application/pdf", content, 7, env);
  EXPECT_EQ(refs_of(id), (Refs{{"name", "Scan.pdf"},
                               {"hash", crypto::sha256_hex(content)},
                               {"size_bytes", std::to_string(content.size())},
                               {"pageCount", "7"}}));
  EXPECT_EQ(get_artifact_bytes(artifact(id)), content);

  // The same id once more (an env of the same seed): the stored file stays as it was.
  platform::ManualEnv same_seed;
  // The reversed bytes have the same length but differ, so a size check alone could not tell
  // whether the stored content was overwritten.
  const std::vector<uint8_t> other(content.rbegin(), content.rend());
  // The call returns the existing id and does not fail. The name, the four references, with the
  // page count among them, and the bytes all stay those of the first upload.
  EXPECT_EQ(create_staged_file(notebook(), "Other.pdf", "application/pdf", other, std::nullopt,
                               same_seed),
            id);
  EXPECT_EQ(refs_of(id).front(), (std::pair<std::string, std::string>{"name", "Scan.pdf"}));
  EXPECT_EQ(refs_of(id).size(), 4u);
  EXPECT_EQ(get_artifact_bytes(artifact(id)), content);
  EXPECT_EQ(stored_contents(), 1);
}

TEST_F(StagedFilesTest, DelimitedTextIsOneSheetAndAnUnreadableWorkbookIsStagedWithoutSheets) {
  // The MIME type is plain text and the separator a semicolon, yet the file is read as a table of
  // two columns. The final line break adds no third row.
  const std::string csv =
      create_staged_file(notebook(), "rates.csv", "text/plain", bytes("term;rate\n36;5.9\n"),
                         std::nullopt, platform::default_env());
  EXPECT_EQ(ids_under(csv),
            (std::vector<std::string>{csv + ":xlsx-manifest", csv + ":xlsx-sheet:0"}));
  EXPECT_EQ(refs_of(csv + ":xlsx-sheet:0"),
            (Refs{{"name", "Sheet1"}, {"sheetIndex", "0"}, {"rows", "2"}, {"cols", "2"}}));
  // The header in the manifest is the sheet's first row, which is still counted in rows.
  EXPECT_EQ(get_artifact_text(artifact(csv + ":xlsx-manifest")),
            "{\"sheets\":[{\"index\":0,\"name\":\"Sheet1\",\"rows\":2,\"cols\":2,\"header\":["
            "\"term\",\"rate\"]}]}");

  // Bytes that are no workbook do not make the upload fail: the file is kept and simply has no
  // children.
  const std::string broken =
      create_staged_file(notebook(), "old.xlsx", std::string(kXlsx), bytes("not a zip"),
                         std::nullopt, platform::default_env());
  EXPECT_TRUE(ids_under(broken).empty());
  EXPECT_TRUE(get_staged_file(artifact(broken)));
}

TEST_F(StagedFilesTest, StagingDedupesByNameAndHashAndRequeuesFailedFiles) {
  const StagingItem item{"paystub.pdf", "application/pdf", bytes("%PDF stub"), 2};
  const StagingOutcome first = stage_files(notebook(), item);
  EXPECT_FALSE(first.already_staged);
  EXPECT_EQ(first.size_bytes, 9u);
  EXPECT_EQ(first.page_count, 2u);

  // Puts the file into a failed state, so that staging the same item again has something to
  // requeue.
  update_staged_file_status(artifact(first.file_id), sdk::ProcessingStatus::Error, "timeout");
  const StagingOutcome again = stage_files(notebook(), item);
  EXPECT_TRUE(again.already_staged);
  EXPECT_EQ(again.file_id, first.file_id);
  EXPECT_EQ(get(first.file_id).processing_status, sdk::ProcessingStatus::Pending);
  EXPECT_EQ(get(first.file_id).processing_error, "");

  // The name is the same but the hash is not, so this is a new file next to the first and not a
  // replacement of it.
  const StagingOutcome changed =
      stage_files(notebook(), {"paystub.pdf", "application/pdf", bytes("%PDF other"), {}});
  EXPECT_FALSE(changed.already_staged);
  EXPECT_NE(changed.file_id, first.file_id);
  EXPECT_EQ(list_notebook_staged_files(notebook()).size(), 2u);

  // The error names the listing of files, which shows that the existing files are looked up before
  // the item is stored.
  EXPECT_EQ(sdk_text([&] { stage_files(bind_notebook_handle(*kit, "missing"), item); }),
            "staged file list failed: notebook lifecycle error: notebook \"missing\" not found");
}

TEST_F(StagedFilesTest, StagingRefusesWorkbooksTheReaderCannotReadWhole) {
  std::vector<SheetSpec> sheets;
  // Counts 0 to 64, which makes 65 sheets, one above the 64 that pass below.
  for (int i = 0; i < 65; ++i) sheets.push_back({fmt::format("S{}", i), sheet_xml("")});
  EXPECT_EQ(
      sdk_text([&] {
        stage_files(notebook(), {"Book.xlsx", "application/octet-stream", make_xlsx(sheets), {}});
      }),
      "Book.xlsx cannot be read as a whole (workbook has more sheets than this reader will hold); "
      "split it "
      "into smaller sheets and upload again");
  sheets.pop_back();  // 64 sheets pass
  EXPECT_FALSE(stage_files(notebook(), {"Book.xlsx", std::string(kXlsx), make_xlsx(sheets), {}})
                   .already_staged);
  // One file only: the refused workbook was not stored, not even without its sheets.
  EXPECT_EQ(list_notebook_staged_files(notebook()).size(), 1u);
  EXPECT_EQ(ids_under(list_notebook_staged_files(notebook())[0].id).size(),
            65u);  // manifest + 64 sheets
}

}  // namespace
}  // namespace norva::notebooks
