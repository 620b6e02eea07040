// The whole-file preparation of a notebook's staged uploads (processing.detectSegments): the
// segment each kind of upload gets, the uploads that get none, the statuses around the pass, and
// a second pass that keeps what the first stored.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "norva-notebooks/src/processing/document_methods.hpp"
#include "norva-notebooks/src/processing/staged_segments.hpp"
#include "norva-processing/src/error.hpp"
#include "norva-processing/tests/workbook_fixture.hpp"

namespace norva::notebooks {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Runs the whole-file preparation on a real notebook file and compares its answer as plain text
// lines. SetUp opens the notebook with a meta row in status "staging", stage() adds uploads, and
// prepare() runs the pass and turns each segment into one line. The tests then read back the
// status and the stored segments: a completed pass ends in "analyzed", one that fails midway stays
// in "analyzing", and one without uploads leaves "staging".
class SegmentPreparation : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = processing::testing::temp_path("prepare.norvanb");
    handle_.emplace(
        ProcessingHandle{"nb-1", notebook_file::NotebookDb::open(path_, platform::default_env())});
    // status() dereferences the selected meta row without a check, so this row must exist before a
    // test calls it.
    handle_->notebook.insert_notebook_meta({.notebook_id = "nb-1",
                                            .name = "Loan",
                                            .status = "staging",
                                            .created_at = "t0",
                                            .updated_at = "t0"});
  }
  void TearDown() override {
    // Closes the database before its file is removed.
    handle_.reset();
    std::filesystem::remove(path_);
  }
  // An upload; `content` false stores none.
  void stage(std::string id, std::string name, std::string mime, std::optional<std::string> pages,
             bool content = true) {
    notebook_file::ArtifactRow row;
    row.id = std::move(id);
    row.notebook_id = "nb-1";
    row.provenance = "source";
    row.artifact_type = "uploaded-file";
    row.mime_type = std::move(mime);
    // The zero-padded counter gives t01, t02 and so on, so text order equals staging order up to
    // t99.
    row.created_at = fmt::format("t{:02}", ++staged_);
    std::vector<notebook_file::NewArtifactRef> refs = {{"name", std::move(name), "string"}};
    // Without a page count the ref is left out altogether, which is a different case from a stored
    // "0".
    if (pages) refs.push_back({"pageCount", *pages, "int"});
    if (content) {
      // The same four bytes serve for every kind of upload, so differing results come from the
      // name, the MIME type, the page count and whether content exists.
      store_new_artifact(*handle_, row, std::vector<uint8_t>{'%', 'P', 'D', 'F'}, refs);
    } else {
      handle_->notebook.insert_new_artifact({.row = row, .content = std::nullopt, .refs = refs},
                                            notebook_file::ExistingArtifact::Fail);
    }
  }
  // "{file} {name}: {first}-{last} {kind} {confirmed}" per segment, "{file} {name}: none" for a
  // file without.
  Strings prepare() {
    Strings out;
    for (const processing::FileSegments& file : prepare_whole_document_segments(*handle_, env_)) {
      // A file without segments still gets a line, so the comparison also notices files that were
      // skipped.
      if (file.segments.empty())
        out.push_back(fmt::format("{} {}: none", file.file_id, file.file_name));
      for (const processing::StagedSegment& s : file.segments) {
        // Pages are zero-based and the end is inclusive: 12 pages give 0-11.
        out.push_back(fmt::format("{} {}: {}-{} {} {}", file.file_id, file.file_name, s.start_page,
                                  s.end_page, s.document_type.value_or("-"), s.confirmed));
      }
    }
    return out;
  }
  std::string status() { return handle_->notebook.select_notebook_meta()->status; }

  platform::ManualEnv env_{std::chrono::system_clock::time_point{} + 1'700'000'000'123ms};
  std::filesystem::path path_;
  std::optional<ProcessingHandle> handle_;
  int staged_ = 0;
};

TEST_F(SegmentPreparation, EachUploadGetsItsWholeFileSegmentOrNone) {
  // Only this PDF has more than one page, and only its segment is unconfirmed.
  stage("a", "loan.pdf", "application/pdf", "12");
  stage("b", "license.png", "image/png", std::nullopt);
  stage("c", "rates.csv", "text/csv", std::nullopt);
  // Structured data is recognised by extension in any case, here despite a generic MIME type; the
  // next upload has no extension and is recognised by its MIME type.
  stage("d", "data.JSON", "application/octet-stream", std::nullopt);
  stage("e", "feed", "application/xml", std::nullopt);
  // An unknown page count and a count of 0 both give the single page 0-0, and neither needs stored
  // content.
  stage("f", "unknown.pdf", "application/pdf", std::nullopt, false);
  stage("g", "empty.pdf", "application/pdf", "0", false);
  stage("h", "one.pdf", "application/pdf", "1");
  // Unlike a PDF, an image of several pages is confirmed at once.
  stage("i", "scan.tiff", "image/tiff", "3");
  // Only the last extension counts, so this is not a CSV file and does get a segment.
  stage("j", "notes.csv.txt", "text/plain", std::nullopt);
  const Strings first = prepare();
  EXPECT_EQ(first, (Strings{
                       "a loan.pdf: 0-11 document false",
                       "b license.png: 0-0 image true",
                       "c rates.csv: none",
                       "d data.JSON: none",
                       "e feed: none",
                       "f unknown.pdf: 0-0 document true",
                       "g empty.pdf: 0-0 document true",
                       "h one.pdf: 0-0 document true",
                       "i scan.tiff: 0-2 image true",
                       "j notes.csv.txt: 0-0 image true",
                   }));
  EXPECT_EQ(status(), "analyzed");

  // A second pass answers the stored segments and stores nothing.
  const size_t stored = list_staged_segments(*handle_).size();
  // Equal ids show that the stored segments were kept, not replaced by new ones with the same
  // text.
  std::vector<std::string> ids;
  for (const processing::StagedSegment& s : list_staged_segments(*handle_)) ids.push_back(s.id);
  EXPECT_EQ(prepare(), first);
  std::vector<std::string> again;
  for (const processing::StagedSegment& s : list_staged_segments(*handle_)) again.push_back(s.id);
  // Ten uploads less the three structured data files c, d and e.
  EXPECT_EQ(stored, 7u);
  EXPECT_EQ(again, ids);
}

TEST_F(SegmentPreparation, FailuresEndThePassAndKeepWhatWasStored) {
  // No uploads: refused, the status untouched.
  EXPECT_THROW(
      {
        try {
          // The inner try checks the message and rethrows, so that EXPECT_THROW still sees the
          // exception; a pass that throws nothing fails there.
          prepare();
        } catch (const processing::ProcessingError& e) {
          EXPECT_STREQ(e.what(), "No files staged for analysis");
          throw;
        }
      },
      processing::ProcessingError);
  EXPECT_EQ(status(), "staging");

  // A multi-page PDF without content: refused after the files before it were prepared.
  stage("a", "license.png", "image/png", std::nullopt);
  stage("b", "loan.pdf", "application/pdf", "4", false);
  try {
    prepare();
    ADD_FAILURE() << "no error";
  } catch (const processing::ProcessingError& e) {
    EXPECT_STREQ(e.what(), "file content not found for staged file \"b\"");
  }
  EXPECT_EQ(status(), "analyzing");
  ASSERT_EQ(list_staged_segments(*handle_).size(), 1u);
  // The ASSERT above guards this index. The segment of "a" outlives the failure on "b".
  EXPECT_EQ(list_staged_segments(*handle_)[0].file_id, "a");
}

}  // namespace
}  // namespace norva::notebooks
