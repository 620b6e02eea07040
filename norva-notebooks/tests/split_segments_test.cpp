// The split of staged files into documents on a real notebook file, with real PDF page counts
// and splits.
#include "norva-notebooks/src/processing/split_segments.hpp"
#include "norva-json/src/record.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "norva-notebooks/src/processing/pending_files.hpp"
#include "norva-notebooks/src/processing/staged_segments.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-processing/src/error.hpp"
#include "norva-processing/src/quarn_jobs.hpp"
#include "norva-processing/tests/pdf_objects.hpp"
#include "norva-processing/tests/workbook_fixture.hpp"

namespace norva::notebooks {
namespace {

// A PDF of `pages` blank pages.
std::vector<uint8_t> blank_pdf_of(uint32_t pages) {
  // Object numbers are positions counted from 1: the catalog is 1, the page tree 2, and the first
  // page 3. The page tree starts empty because its list of kids is known only after the loop.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (uint32_t i = 0; i < pages; ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    // After the push, size() is the new page's own object number, so two pages give "3 0 R 4 0 R
    // ".
    kids += fmt::format("{} 0 R ", objects.size());
  }
  objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages);
  return test_pdfs::write_pdf_objects(objects);
}

using Refs = std::vector<std::pair<std::string, std::string>>;

// Each test stores uploads with stage() and their page ranges with segment(), calls
// split_and_store_segments, and reads the stored documents back through the other helpers. Checks
// therefore cover the notebook's contents as well as the returned plan. No notebook meta row is
// inserted; the split runs without one.
class SplitSegments : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = processing::testing::temp_path("split.norvanb");
    handle_.emplace(
        ProcessingHandle{"nb-1", notebook_file::NotebookDb::open(path_, platform::default_env())});
  }
  void TearDown() override {
    // Closes the database before its file is removed.
    handle_.reset();
    std::filesystem::remove(path_);
  }
  void stage(const std::string& id, const std::string& name, const std::string& mime,
             const std::vector<uint8_t>& content, std::optional<uint32_t> pages = std::nullopt) {
    // The counter is not padded, so the text order of created_at matches staging order only up to
    // t9.
    notebook_file::ArtifactRow row{.id = id,
                                   .notebook_id = "nb-1",
                                   .provenance = "source",
                                   .artifact_type = "uploaded-file",
                                   .mime_type = mime,
                                   .created_at = fmt::format("t{}", ++staged_)};
    std::vector<notebook_file::NewArtifactRef> refs = {{"name", name, "string"}};
    // Left out unless a test passes a count. The valid PDFs here are staged without one, so their
    // page counts do not come from this ref.
    if (pages) refs.push_back({"pageCount", std::to_string(*pages), "int"});
    store_new_artifact(*handle_, row, content, refs);
  }
  void segment(const std::string& file, const std::string& name, uint32_t start, uint32_t end,
               std::optional<std::string> type = std::nullopt,
               std::optional<std::string> description = std::nullopt) {
    // The id is built from the file and its start page, so two segments of one file need different
    // start pages. Both page numbers are zero-based and the end is inclusive.
    store_staged_segments(*handle_,
                          {StagedSegment{.id = fmt::format("{}:s{}", file, start),
                                         .file_id = file,
                                         .file_name = name,
                                         .start_page = start,
                                         .end_page = end,
                                         .document_type = std::move(type),
                                         .description = std::move(description),
                                         .keywords = {"k1"}}},
                          platform::default_env());
  }
  std::vector<notebook_file::ArtifactRow> of_type(std::string type) {
    return handle_->notebook.query_artifacts({.artifact_type = std::move(type)});
  }
  // Missing content reads as an empty vector, so a comparison with expected bytes fails instead of
  // throwing.
  std::vector<uint8_t> content(std::string_view id) {
    return handle_->notebook.read_artifact_content(id).value_or(std::vector<uint8_t>{});
  }
  Refs refs_of(std::string_view id) {
    Refs out;
    for (const auto& r : handle_->notebook.select_artifact_refs(id))
      out.emplace_back(r.ref_key, r.ref_value);
    return out;
  }
  // Counts the pages in the stored bytes, independently of the page count the plan reports.
  uint32_t pages_of(std::string_view id) {
    return processing::run_page_count(content(id), {.env = platform::default_env()});
  }

  std::filesystem::path path_;
  std::optional<ProcessingHandle> handle_;
  int staged_ = 0;
};

// 18 MiB is 18 * 1,048,576 = 18,874,368 bytes. That size already needs markdown; one byte less
// does not.
TEST(DocumentPlan, NeedsMarkdownFrom18MiB) {
  EXPECT_FALSE(needs_markdown(18'874'367));
  EXPECT_TRUE(needs_markdown(18'874'368));
  EXPECT_EQ(json::to_json(DocumentPlanEntry{"d", "s", "a.pdf", 3, 10, "mixed", false}),
            R"({"documentId":"d","segmentId":"s","fileName":"a.pdf","pageCount":3,)"
            R"("pdfSizeBytes":10,"contentProfile":"mixed","needsMarkdown":false})");
}

TEST(DocumentPlan, PageRangeTextJoinsTextsAndSupplements) {
  auto page = [](uint32_t index, std::string text, std::optional<std::string> supplement) {
    processing::PageProfile p;
    p.page_index = index;
    p.text = std::move(text);
    p.ocr_supplement = std::move(supplement);
    return p;
  };
  // Pages 0 and 4 lie just outside the requested range 1 to 3, so their text would show up if a
  // bound were off by one.
  const std::vector<processing::PageProfile> pages = {
      page(0, "before", std::nullopt), page(1, " one ", " extra "), page(2, "  ", "abc"),
      page(3, "\n", std::nullopt), page(4, "after", std::nullopt)};
  // Page 1 has text and a supplement, so a heading with the one-based page number 2 separates
  // them. Page 2 has blank text and gives its supplement alone, without a heading. Page 3 is blank
  // and adds nothing. Blank lines join the parts, and spaces around kept text stay.
  EXPECT_EQ(page_range_text(pages, 1, 3),
            " one \n\n--- OCR supplement (page 2) ---\n extra \n\nabc");
  // A range with nothing but blank text gives no value rather than an empty string.
  EXPECT_EQ(page_range_text(pages, 3, 3), std::nullopt);
}

TEST_F(SplitSegments, CutsEachSegmentNamesItAndClampsToThePages) {
  stage("f1", "loan.pdf", "application/pdf", blank_pdf_of(10));
  // With neither type nor description, the name shows the range counted from one: 0-2 becomes
  // "Pages 1-3".
  segment("f1", "loan.pdf", 0, 2);
  segment("f1", "loan.pdf", 3, 7, "paystub");
  // The file's last page is 9, so 8-12 is cut to 8-9, which is two pages. The description takes
  // precedence over the type in the name.
  segment("f1", "loan.pdf", 8, 12, "w2", "Form W-2 2024");
  // Starts beyond the last page, so no document comes from it.
  segment("f1", "loan.pdf", 11, 12, "extra");
  stage("f2", "whole.pdf", "application/pdf", blank_pdf_of(4));
  // Covers all four pages, so the document keeps the plain file name although a type is given.
  segment("f2", "whole.pdf", 0, 3, "statement");
  stage("f3", "scan.png", "image/png", processing::testing::bytes_of("\x89PNG not decoded"));
  segment("f3", "scan.png", 0, 0, "image");
  stage("f4", "rates.JSON", "application/octet-stream", processing::testing::bytes_of("{}"));
  // Although it has a segment, a structured data file gets no plan entry; its bytes are stored
  // under the suffix ":data-input".
  segment("f4", "rates.JSON", 0, 0, "ignored");
  // Has no segment, and so yields no document.
  stage("f5", "none.pdf", "application/pdf", blank_pdf_of(2));

  const std::vector<DocumentPlanEntry> plan =
      split_and_store_segments(*handle_, platform::default_env());
  // Three documents from f1 and one each from f2 and f3. The loop below indexes the plan, so a
  // wrong size must stop the test here.
  ASSERT_EQ(plan.size(), 5u);
  struct Expected {
    std::string segment, name;
    uint32_t pages;
  };
  const std::vector<Expected> expected = {
      {"f1:s0", "loan.pdf \u2014 Pages 1-3", 3},
      {"f1:s3", "loan.pdf \u2014 paystub", 5},
      {"f1:s8", "loan.pdf \u2014 Form W-2 2024", 2},
      {"f2:s0", "whole.pdf", 4},
      {"f3:s0", "scan.png", 1},
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(plan[i].segment_id, expected[i].segment);
    EXPECT_EQ(plan[i].file_name, expected[i].name);
    EXPECT_EQ(plan[i].page_count, expected[i].pages);
    EXPECT_EQ(plan[i].content_profile, "mixed");
    // 36 characters is the length of a UUID in text form.
    EXPECT_EQ(plan[i].document_id.size(), 36u);
    const std::string id = plan[i].document_id + ":pdf";
    EXPECT_EQ(plan[i].pdf_size_bytes, content(id).size());
    // The first four documents are PDFs; the fifth is an image, whose bytes have no PDF pages to
    // count.
    if (i < 4) {
      EXPECT_EQ(pages_of(id), expected[i].pages);
    }
  }
  // The stored range is the clamped one and stays zero-based, so endPage is 9, not the requested
  // 12. The type is kept as a ref even though the name uses the description.
  EXPECT_EQ(refs_of(plan[2].document_id + ":pdf"), (Refs{{"name", "loan.pdf \u2014 Form W-2 2024"},
                                                         {"document_id", plan[2].document_id},
                                                         {"pageCount", "2"},
                                                         {"startPage", "8"},
                                                         {"endPage", "9"},
                                                         {"documentType", "w2"},
                                                         {"keywords", "k1"}}));
  // A segment covering the whole file, and any image, keep the stored bytes.
  EXPECT_EQ(content(plan[3].document_id + ":pdf"), blank_pdf_of(4));
  EXPECT_EQ(content(plan[4].document_id + ":pdf"),
            processing::testing::bytes_of("\x89PNG not decoded"));
  const auto png = handle_->notebook.select_artifact(plan[4].document_id + ":pdf");
  ASSERT_TRUE(png);
  // Images share the artifact type of the PDFs; only the MIME type tells them apart.
  EXPECT_EQ(png->artifact_type, "staged-pdf");
  EXPECT_EQ(png->mime_type, "image/png");
  EXPECT_EQ(png->parent_id, "f3");
  // Structured data is not split.
  EXPECT_EQ(content("f4:data-input"), processing::testing::bytes_of("{}"));
  EXPECT_EQ(of_type("staged-pdf").size(), 5u);
}

TEST_F(SplitSegments, StoresThePagesTextBesideTheDocument) {
  stage("f1", "loan.pdf", "application/pdf", blank_pdf_of(3));
  segment("f1", "loan.pdf", 0, 0);
  segment("f1", "loan.pdf", 1, 2);
  processing::FileProfile profile;
  for (uint32_t i = 0; i < 3; ++i) {
    processing::PageProfile page;
    page.page_index = i;
    page.content_type = "text";
    // The first page holds only whitespace, so the document made from it gets no text artifact.
    // The others read "page 2" and "page 3", one more than their index.
    page.text = i == 0 ? " \n" : fmt::format("page {}", i + 1);
    profile.page_profiles.push_back(page);
  }
  // The split takes the page texts from this stored profile, so it has to be stored first.
  store_file_profile(*handle_, "f1", profile, platform::default_env());
  const std::vector<DocumentPlanEntry> plan =
      split_and_store_segments(*handle_, platform::default_env());
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_FALSE(handle_->notebook.select_artifact(plan[0].document_id + ":ocr-text"));
  const auto text = handle_->notebook.select_artifact(plan[1].document_id + ":ocr-text");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->artifact_type, "ocr-text");
  EXPECT_EQ(text->mime_type, "text/plain");
  EXPECT_EQ(content(text->id), processing::testing::bytes_of("page 2\n\npage 3"));
}

TEST_F(SplitSegments, EveryRunReplacesTheDocumentsAndAFailureKeepsTheEarlierOnes) {
  stage("f1", "a.pdf", "application/pdf", blank_pdf_of(2));
  segment("f1", "a.pdf", 0, 1);
  const std::vector<DocumentPlanEntry> first =
      split_and_store_segments(*handle_, platform::default_env());
  const std::vector<DocumentPlanEntry> second =
      split_and_store_segments(*handle_, platform::default_env());
  ASSERT_EQ(second.size(), 1u);
  // Document ids are new on every run, so an id from an earlier plan no longer names a stored
  // document.
  EXPECT_NE(second[0].document_id, first[0].document_id);
  ASSERT_EQ(of_type("staged-pdf").size(), 1u);
  EXPECT_EQ(of_type("staged-pdf")[0].id, second[0].document_id + ":pdf");

  // A PDF whose pages cannot be cut: the run fails and the stored documents stay as they were.
  stage("f2", "broken.pdf", "application/pdf", processing::testing::bytes_of("%PDF-1.4 broken"), 3);
  // Neither segment covers all three stated pages, so the file has to be cut. A single segment
  // over the whole file would keep the stored bytes without cutting.
  segment("f2", "broken.pdf", 0, 0);
  segment("f2", "broken.pdf", 1, 2);
  EXPECT_THROW(split_and_store_segments(*handle_, platform::default_env()),
               processing::ProcessingError);
  // f1 can still be split, yet its document is the one from the second run: a failure in one file
  // replaces nothing for the others.
  ASSERT_EQ(of_type("staged-pdf").size(), 1u);
  EXPECT_EQ(of_type("staged-pdf")[0].id, second[0].document_id + ":pdf");
}

TEST_F(SplitSegments, NeedsMarkdownFollowsTheStoredSize) {
  // The bytes are no real JPEG, but images are stored unchanged, so the document's size is exactly
  // the staged size and can sit right on the limit.
  stage("big", "big.jpg", "image/jpeg", std::vector<uint8_t>(18'874'368, 'x'));
  segment("big", "big.jpg", 0, 0);
  stage("small", "small.jpg", "image/jpeg", std::vector<uint8_t>(18'874'367, 'x'));
  segment("small", "small.jpg", 0, 0);
  const std::vector<DocumentPlanEntry> plan =
      split_and_store_segments(*handle_, platform::default_env());
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_TRUE(plan[0].needs_markdown);
  EXPECT_EQ(plan[0].pdf_size_bytes, 18'874'368u);
  EXPECT_FALSE(plan[1].needs_markdown);
}

}  // namespace
}  // namespace norva::notebooks
