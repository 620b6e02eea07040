/*
 * Checks how staged segments are stored as artifacts of a notebook and how a later classification
 * is merged into one. The tests call the functions on a ProcessingHandle over a temporary notebook
 * file, with no kit in between, and read rows, content and references back through the same
 * handle. Segments are stored first, because an update works on the JSON already there. A clock
 * set to a fixed instant makes the written times exact.
 */
#include "norva-notebooks/src/processing/staged_segments.hpp"

#include <gtest/gtest.h>

#include "norva-processing/src/error.hpp"
#include "norva-processing/tests/workbook_fixture.hpp"

namespace norva::notebooks {
namespace {

using namespace std::chrono_literals;

class StagedSegments : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = processing::testing::temp_path("notebook.norvanb");
    // The handle owns the open notebook and sits in an optional, so that TearDown can close it at
    // a chosen moment.
    handle_.emplace(ProcessingHandle{"nb-1", notebook_file::NotebookDb::open(path_)});
    handle_->notebook.insert_notebook_meta(
        {.notebook_id = "nb-1", .name = "Loan", .created_at = "t0", .updated_at = "t0"});
  }
  void TearDown() override {
    // The notebook is closed before its file is removed; some platforms refuse to delete a file
    // that is still open.
    handle_.reset();
    std::filesystem::remove(path_);
  }
  std::string content_of(std::string_view id) {
    auto bytes = handle_->notebook.read_artifact_content(id);
    // The marker tells an artifact without content from one whose content is empty.
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
  }
  std::vector<std::pair<std::string, std::string>> refs_of(std::string_view id) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : handle_->notebook.select_artifact_refs(id))
      out.emplace_back(r.ref_key, r.ref_value);
    return out;
  }

  // 1,700,000,000,123 ms after the epoch is 2023-11-14T22:13:20.123Z, the text expected in
  // created_at and updated_at.
  platform::ManualEnv env_{std::chrono::system_clock::time_point{} + 1'700'000'000'123ms};
  std::filesystem::path path_;
  std::optional<ProcessingHandle> handle_;
};

TEST_F(StagedSegments, StoresEachSegmentOnceWithItsContentAndReferences) {
  StagedSegment typed{.id = "f1:seg-1",
                      .file_id = "f1",
                      .file_name = "Pay stub",
                      .start_page = 0,
                      .end_page = 1,
                      .printed_title = "Earnings Statement",
                      .document_type = "paystub",
                      .additional_types = {"income"},
                      .keywords = {"ACME"},
                      .parties = {"J. Smith"}};
  // Pages count from 0, so start_page 2 is the "Page 3" of the name. Start and end are both
  // included, hence equal for a single page.
  StagedSegment untyped{
      .id = "f1:seg-2", .file_id = "f1", .file_name = "Page 3", .start_page = 2, .end_page = 2};
  store_staged_segments(*handle_, {typed, untyped}, env_);
  store_staged_segments(*handle_, {typed, untyped}, env_);  // already stored: nothing written

  auto rows = handle_->notebook.query_artifacts({.artifact_type = "staged-segment"});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].notebook_id, "nb-1");
  EXPECT_EQ(rows[0].provenance, "derived");
  EXPECT_EQ(rows[0].mime_type, "application/json");
  EXPECT_EQ(rows[0].parent_id, "f1");
  EXPECT_EQ(rows[0].inputs, "[\"f1\"]");
  EXPECT_EQ(rows[0].created_at, "2023-11-14T22:13:20.123Z");
  // Empty lists are written as [], while texts that are not set, such as the description here, are
  // left out altogether.
  EXPECT_EQ(content_of("f1:seg-1"),
            "{\"startPage\":0,\"endPage\":1,\"printedTitle\":\"Earnings "
            "Statement\",\"documentType\":\"paystub\","
            "\"additionalTypes\":[\"income\"],\"keywords\":[\"ACME\"],\"parties\":[\"J. "
            "Smith\"],\"confirmed\":false}");
  EXPECT_EQ(refs_of("f1:seg-1"), (std::vector<std::pair<std::string, std::string>>{
                                     {"name", "Pay stub"}, {"documentType", "paystub"}}));
  EXPECT_EQ(content_of("f1:seg-2"),
            "{\"startPage\":2,\"endPage\":2,\"additionalTypes\":[],\"keywords\":[],\"parties\":[],"
            "\"confirmed\":false}");
  // Without a document type there is no documentType reference, not one with an empty value.
  EXPECT_EQ(refs_of("f1:seg-2"),
            (std::vector<std::pair<std::string, std::string>>{{"name", "Page 3"}}));
}

TEST_F(StagedSegments, UpdatesAClassificationKeepingWhatItDoesNotReplace) {
  StagedSegment s{.id = "f1:seg-1",
                  .file_id = "f1",
                  .file_name = "Scan",
                  .start_page = 0,
                  .end_page = 0,
                  .printed_title = "Old title",
                  .keywords = {"old"},
                  .content_profile = "scanned",
                  .confirmed = true};
  store_staged_segments(*handle_, {s}, env_);
  // Shows the merge field by field. An empty document type is written as given, a blank title
  // keeps "Old title", and the description is stored without its outer spaces. Parties are
  // replaced, while keywords, profile and the confirmed flag, which the update does not give,
  // stay.
  update_staged_segment(*handle_, "f1:seg-1",
                        {.document_type = "",
                         .printed_title = "   ",
                         .description = "  W-2 form ",
                         .category = "Income",
                         .parties = {"Employer"}});
  EXPECT_EQ(content_of("f1:seg-1"),
            "{\"startPage\":0,\"endPage\":0,\"printedTitle\":\"Old "
            "title\",\"documentType\":\"\",\"additionalTypes\":[],"
            "\"description\":\"W-2 "
            "form\",\"keywords\":[\"old\"],\"category\":\"Income\",\"parties\":[\"Employer\"],"
            "\"contentProfile\":\"scanned\",\"confirmed\":true}");

  update_staged_segment(*handle_, "no-such-segment", {.document_type = "x"});  // nothing to change
  EXPECT_EQ(content_of("no-such-segment"), "<none>");

  // An update has to parse the stored JSON first, so content with a repeated field must end in a
  // Json error and not in a silent choice between the two values.
  handle_->notebook.update_artifact_content(
      "f1:seg-1", processing::testing::bytes_of("{\"startPage\":0,\"startPage\":1}"));
  try {
    update_staged_segment(*handle_, "f1:seg-1", {.document_type = "x"});
    FAIL();
  } catch (const processing::ProcessingStoreError& e) {
    EXPECT_EQ(e.kind(), processing::ProcessingStoreErrorKind::Json);
    // Only the start is compared, so the test does not depend on what follows the field's name in
    // the message.
    EXPECT_TRUE(std::string_view(e.what()).starts_with(
        "processing JSON error: duplicate field `startPage`"))
        << e.what();
  }
}

TEST_F(StagedSegments, SetsTheNotebookStatus) {
  set_notebook_status(*handle_, "analyzing", std::nullopt, env_);
  auto meta = handle_->notebook.select_notebook_meta();
  EXPECT_EQ(meta->status, "analyzing");
  EXPECT_EQ(meta->updated_at, "2023-11-14T22:13:20.123Z");
  // The first call passes no page count; this one gives 7, which must reach processed_pages.
  set_notebook_status(*handle_, "analyzed", 7, env_);
  EXPECT_EQ(handle_->notebook.select_notebook_meta()->processed_pages, 7);
}

}  // namespace
}  // namespace norva::notebooks
