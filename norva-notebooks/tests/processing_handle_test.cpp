/*
 * Exercises the storage functions that work on a ProcessingHandle, which pairs a notebook id with
 * its open database. Each test gets a database at a temporary path, stages files or stores rows
 * through the handle, runs one function and reads rows, contents and references back. Artifacts
 * made from a file are found by id, the file's id plus a suffix such as `:optimized` or
 * `:profile`, so the ids spelled out here are part of what is checked. Where a call must write
 * nothing, the tests compare the database's commit count before and after it.
 */
#include "norva-notebooks/src/processing/processing_handle.hpp"

#include <gtest/gtest.h>

#include "norva-notebooks/src/processing/sheet_artifacts.hpp"
#include "norva-notebooks/src/processing/staged_segments.hpp"
#include "norva-processing/src/error.hpp"
#include "norva-processing/tests/workbook_fixture.hpp"

namespace norva::notebooks {
namespace {

using namespace std::chrono_literals;
using Refs = std::vector<std::pair<std::string, std::string>>;

// The handle sits in an optional because it can only be built once SetUp has chosen the path, and
// because TearDown has to destroy it before the fixture itself goes away.
class ProcessingHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = processing::testing::temp_path("handle.norvanb");
    handle_.emplace(
        ProcessingHandle{"nb-1", notebook_file::NotebookDb::open(path_, platform::default_env())});
  }
  void TearDown() override {
    // The handle is destroyed before the file is removed, since some platforms refuse to delete a
    // file that is still open.
    handle_.reset();
    std::filesystem::remove(path_);
  }
  notebook_file::NotebookDb& db() { return handle_->notebook; }
  // Stores an uploaded file with content and no references. The creation time is the plain marker
  // "t0", so it does not depend on the clock.
  void stage(const std::string& id, std::string_view content) {
    notebook_file::ArtifactRow row{.id = id,
                                   .notebook_id = "nb-1",
                                   .provenance = "source",
                                   .artifact_type = "uploaded-file",
                                   .mime_type = "application/pdf",
                                   .created_at = "t0"};
    store_new_artifact(*handle_, row, processing::testing::bytes_of(content), {});
  }
  std::string content_of(std::string_view id) {
    auto bytes = db().read_artifact_content(id);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
  }
  // Keeps the order in which the database returns the references, so comparing with a Refs list
  // checks order and number as well as values.
  Refs refs_of(std::string_view id) {
    Refs out;
    for (const auto& r : db().select_artifact_refs(id)) out.emplace_back(r.ref_key, r.ref_value);
    return out;
  }

  // A clock set by hand makes creation times predictable: 1,700,000,000.123 seconds after the
  // epoch is 2023-11-14T22:13:20.123Z, the time expected on derived rows below.
  platform::ManualEnv env_{std::chrono::system_clock::time_point{} + 1'700'000'000'123ms};
  std::filesystem::path path_;
  std::optional<ProcessingHandle> handle_;
};

TEST_F(ProcessingHandleTest, ContentPrefersTheOptimisedPdfOnlyWhenItHasContent) {
  stage("f1", "original");
  EXPECT_EQ(load_preferring_optimized(*handle_, "f1"), processing::testing::bytes_of("original"));
  // With no content in the row, the staged file's own bytes are used.
  db().insert_artifact({.id = "f1:optimized",
                        .notebook_id = "nb-1",
                        .provenance = "derived",
                        .artifact_type = "optimized-pdf",
                        .mime_type = "application/pdf",
                        .created_at = "t1"});
  // The row for the optimised PDF now exists but holds no bytes, so the choice must rest on
  // content and not on the row being there.
  EXPECT_EQ(load_preferring_optimized(*handle_, "f1"), processing::testing::bytes_of("original"));
  db().insert_artifact_content("f1:optimized", processing::testing::bytes_of("smaller"));
  EXPECT_EQ(load_preferring_optimized(*handle_, "f1"), processing::testing::bytes_of("smaller"));
  // A file with neither version gives no value, which differs from an empty byte list.
  EXPECT_EQ(load_preferring_optimized(*handle_, "missing"), std::nullopt);
}

TEST_F(ProcessingHandleTest, DerivedArtifactsAreWrittenOnceWithTheirRowsAndReferences) {
  stage("f1", "%PDF");
  write_optimized_pdf_artifact(*handle_, "f1", "application/pdf",
                               processing::testing::bytes_of("opt"), -12, env_);
  const StagedFileIdentity staged{"f1", "Statement.pdf", "application/pdf"};
  write_data_input_artifact(*handle_, staged, processing::testing::bytes_of("input"), env_);
  // The first call already made `f1:data-input`. This one must neither fail nor replace it, so the
  // checks below expect a single row that still holds "input".
  write_data_input_artifact(*handle_, staged, processing::testing::bytes_of("second"),
                            env_);  // kept as it is

  const auto optimized = db().select_artifact("f1:optimized");
  ASSERT_TRUE(optimized);
  // Comparing the whole row also covers the fields not named here, which must have their default
  // values. The source file appears twice, as the parent and in the JSON list of inputs.
  EXPECT_EQ(*optimized, (notebook_file::ArtifactRow{.id = "f1:optimized",
                                                    .notebook_id = "nb-1",
                                                    .provenance = "derived",
                                                    .artifact_type = "optimized-pdf",
                                                    .mime_type = "application/pdf",
                                                    .parent_id = "f1",
                                                    .inputs = "[\"f1\"]",
                                                    .created_at = "2023-11-14T22:13:20.123Z"}));
  // The number is stored as text with its sign, so -12 comes back as "-12".
  EXPECT_EQ(refs_of("f1:optimized"), (Refs{{"optimization_reduction_pct", "-12"}}));
  EXPECT_EQ(db().query_artifacts({.artifact_type = "data-input"}).size(), 1u);
  // Unlike the optimised PDF, which is "derived", the data input is recorded as "source".
  EXPECT_EQ(db().select_artifact("f1:data-input")->provenance, "source");
  EXPECT_EQ(content_of("f1:data-input"), "input");
  EXPECT_EQ(refs_of("f1:data-input"), (Refs{{"name", "Statement.pdf"}}));
}

TEST_F(ProcessingHandleTest, StatusKeepsOneErrorValueAndIgnoresUnknownFiles) {
  stage("f1", "x");
  set_processing_status(*handle_, "f1", "error", "OCR failed");
  set_processing_status(*handle_, "f1", "ready", std::nullopt);
  // Setting a status without an error leaves the error reference in place with an empty value. Two
  // calls still give one entry for each key, so the old "OCR failed" is replaced and not added to.
  EXPECT_EQ(refs_of("f1"), (Refs{{"processing_status", "ready"}, {"processing_error", ""}}));

  // An unknown file must cause no commit at all, not merely leave no row behind.
  const uint64_t commits = db().commit_count();
  set_processing_status(*handle_, "nobody", "ready", std::nullopt);
  EXPECT_EQ(db().commit_count(), commits);
  EXPECT_FALSE(db().select_artifact("nobody"));
}

TEST_F(ProcessingHandleTest, FileProfilesAreWrittenWithoutZeroCountsAndReadBack) {
  processing::PageProfile page;
  page.content_type = "text";
  page.text = "Hi";
  page.char_count = 2;
  // A count set to zero is left out of the JSON, so no `wordCount` appears below, while the
  // paragraph count of 1 does. The page index is written even as 0.
  page.word_count = 0;
  page.paragraph_count = 1;
  processing::FileProfile profile;
  profile.producer = "Writer";
  profile.dominant_content_type = "text";
  profile.page_profiles = {page};
  const std::string text = processing::serialize_file_profile(profile);
  EXPECT_EQ(text,
            "{\"producer\":\"Writer\",\"creator\":null,\"createdDate\":null,\"isEncrypted\":false,"
            "\"hasForms\":false,"
            "\"dominantContentType\":\"text\",\"pageProfiles\":[{\"pageIndex\":0,\"contentType\":"
            "\"text\",\"text\":\"Hi\","
            "\"charCount\":2,\"paragraphCount\":1,\"hasImages\":false,\"signatureRegions\":[]}]}");

  stage("f1", "x");
  // A file without a profile gives no value. A profile that exists but cannot be parsed throws
  // instead, as the end of this test shows.
  EXPECT_EQ(read_file_profile(*handle_, "f1"), std::nullopt);
  store_new_artifact(*handle_,
                     derived_artifact_row(*handle_, "f1:profile", "f1", "derived", "file-profile",
                                          "application/json", env_),
                     processing::testing::bytes_of(text), {});
  const std::optional<processing::FileProfile> read = read_file_profile(*handle_, "f1");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->producer, "Writer");
  ASSERT_EQ(read->page_profiles.size(), 1u);
  EXPECT_EQ(read->page_profiles[0].paragraph_count, 1u);

  // No file `f2` is staged: the profile row alone is enough to reach the parser.
  store_new_artifact(*handle_,
                     derived_artifact_row(*handle_, "f2:profile", "f2", "derived", "file-profile",
                                          "application/json", env_),
                     processing::testing::bytes_of("{not json"), {});
  // A plain try block is used because the kind and the text of the error are both checked. FAIL
  // covers the case where nothing is thrown.
  try {
    read_file_profile(*handle_, "f2");
    FAIL() << "a profile that does not read";
  } catch (const processing::ProcessingStoreError& error) {
    EXPECT_EQ(error.kind(), processing::ProcessingStoreErrorKind::Json);
    EXPECT_TRUE(std::string_view(error.what()).starts_with("processing JSON error: "))
        << error.what();
  }
}

TEST_F(ProcessingHandleTest, ConfirmingSegmentsRewritesOnlyUnconfirmedOnes) {
  // Only `s2` is stored as confirmed; `s1` relies on the field's default, which is unconfirmed.
  store_staged_segments(
      *handle_,
      {{.id = "s1", .file_id = "f1", .file_name = "a", .start_page = 0, .end_page = 0},
       {.id = "s2",
        .file_id = "f1",
        .file_name = "b",
        .start_page = 1,
        .end_page = 1,
        .confirmed = true}},
      env_);
  confirm_all_segments(*handle_);
  EXPECT_NE(content_of("s1").find("\"confirmed\":true"), std::string::npos);
  EXPECT_NE(content_of("s2").find("\"confirmed\":true"), std::string::npos);

  const uint64_t commits = db().commit_count();
  confirm_all_segments(*handle_);  // all confirmed: nothing written
  EXPECT_EQ(db().commit_count(), commits);

  // Content that does not parse stops the whole call with an error; the segment is not passed
  // over.
  db().update_artifact_content("s2", processing::testing::bytes_of("[broken"));
  EXPECT_THROW(confirm_all_segments(*handle_), processing::ProcessingStoreError);
}

TEST_F(ProcessingHandleTest, ClearingSegmentOutputsDeletesSplitArtifactsWithTheirChildren) {
  // With no artifacts in the notebook this must simply return.
  clear_segment_outputs(*handle_);  // nothing to clear
  stage("f1", "x");
  auto add = [&](const std::string& id, const std::string& parent, std::string_view type) {
    store_new_artifact(
        *handle_, derived_artifact_row(*handle_, id, parent, "derived", type, "text/plain", env_),
        {}, {});
  };
  // `d1:pdf` has `f1` as its parent, not `d1`, so deleting `d1` with its children would not reach
  // it. The page and the text below do hang from `d1`.
  add("d1:pdf", "f1", "staged-pdf");
  add("d1", "f1", "ocr-document");
  add("d1:page-1", "d1", "document-page");
  add("d1:ocr-text", "d1", "ocr-text");
  clear_segment_outputs(*handle_);
  for (const char* gone : {"d1:pdf", "d1", "d1:page-1", "d1:ocr-text"})
    EXPECT_FALSE(db().select_artifact(gone)) << gone;
  // The uploaded file is the parent of deleted rows and must itself survive.
  EXPECT_TRUE(db().select_artifact("f1"));
}

TEST_F(ProcessingHandleTest, ExplodingStoresManifestAndSheetsAndKeepsAFirstExplosion) {
  processing::SheetTable loans;
  loans.name = "Loans";
  loans.header = {"id", "amount"};
  loans.text = "id,amount\n1,250";
  loans.rows = 2;
  loans.cols = 2;
  processing::SheetTable big;
  big.name = "Big";
  big.index = 1;
  big.skipped = "sheet spans more cells than this reader will hold";
  const std::vector<processing::SheetTable> sheets = {loans, big};
  explode_workbook(*handle_, "f1", sheets, env_);
  // A skipped sheet stays in the manifest with zero rows and columns, an empty header and its
  // reason. For a sheet that was read, the `skipped` key is absent.
  EXPECT_EQ(content_of("f1:xlsx-manifest"),
            "{\"sheets\":[{\"index\":0,\"name\":\"Loans\",\"rows\":2,\"cols\":2,\"header\":[\"id\","
            "\"amount\"]},"
            "{\"index\":1,\"name\":\"Big\",\"rows\":0,\"cols\":0,\"header\":[],"
            "\"skipped\":\"sheet spans more cells than this reader will hold\"}]}");
  EXPECT_EQ(db().select_artifact("f1:xlsx-manifest")->mime_type, "application/json");
  EXPECT_TRUE(refs_of("f1:xlsx-manifest").empty());
  // The sheet's id ends in its index, 0 for the first sheet, and not in its name.
  const auto sheet = db().select_artifact("f1:xlsx-sheet:0");
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->artifact_type, "xlsx-sheet");
  EXPECT_EQ(sheet->mime_type, "text/csv");
  EXPECT_EQ(sheet->inputs, "[\"f1\"]");
  EXPECT_EQ(content_of("f1:xlsx-sheet:0"), "id,amount\n1,250");
  EXPECT_EQ(refs_of("f1:xlsx-sheet:0"),
            (Refs{{"name", "Loans"}, {"sheetIndex", "0"}, {"rows", "2"}, {"cols", "2"}}));

  // The second call brings different text and one sheet fewer. The old text and the row for sheet
  // 1 must both remain, which shows that an existing explosion is left alone. Sheet 1 has a row
  // even though its content was skipped.
  loans.text = "changed";
  const std::vector<processing::SheetTable> again = {loans};
  explode_workbook(*handle_, "f1", again, env_);
  EXPECT_EQ(content_of("f1:xlsx-sheet:0"), "id,amount\n1,250");
  EXPECT_TRUE(db().select_artifact("f1:xlsx-sheet:1"));
}

}  // namespace
}  // namespace norva::notebooks
