// The steps over staged PDFs on a real notebook file with the real PDFium: preparing pending
// files, rendering and reading page images.
#include "norva-notebooks/src/processing/page_image_render.hpp"
#include "norva-notebooks/src/processing/pending_files.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "norva-notebooks/src/processing/page_images.hpp"
#include "norva-processing/src/quarn_jobs.hpp"
#include "norva-processing/tests/pdf_objects.hpp"
#include "norva-processing/tests/workbook_fixture.hpp"
#include "norva-sqlite/tests/db_file.hpp"

namespace norva::notebooks {
namespace {

// A PDF of `pages` pages of 612 x 792 pt, each drawing one rectangle; the pages in `huge` are
// 5000 pt square, too large to render at 150 dpi, so the renderer skips them.
std::vector<uint8_t> pdf_of(uint32_t pages, const std::vector<uint32_t>& huge = {}) {
  // An object's number is its place in this list plus one: the catalog is object 1 and the page
  // tree object 2. The tree's text stays empty until all pages are known, but its place must be
  // taken now so that later numbers are right.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (uint32_t i = 0; i < pages; ++i) {
    // The rectangle's left edge moves with the index, so neighbouring pages differ in content. It
    // stays within the 612 pt width, reaching at most 319 + 100.
    const std::string content = fmt::format("0 0 1 rg {} 100 200 150 re f", 20 + i % 300);
    // The length counts one byte more than the drawing text, for the line break before
    // "endstream".
    objects.push_back(
        fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size() + 1, content));
    const bool big = std::find(huge.begin(), huge.end(), i) != huge.end();
    // The size of the list is read before the page is added, so it is the number of the content
    // stream just pushed. For the first page the content is object 3 and the page object 4, and
    // the tree's list gets "4 0 R".
    objects.push_back(
        fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {}] /Contents {} 0 R >>",
                    big ? "5000 5000" : "612 792", objects.size()));
    kids += fmt::format("{} 0 R ", objects.size());
  }
  objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages);
  return test_pdfs::write_pdf_objects(objects);
}

// Each test gets a fresh notebook file, an open handle on it and a context that points at the real
// PDFium. Files are put in with stage(), the steps run through render() or
// prepare_pending_files_for_processing, and the results are read back from the same notebook.
class PdfStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = processing::testing::temp_path("pages.norvanb");
    handle_.emplace(open());
  }
  void TearDown() override {
    handle_.reset();
    std::filesystem::remove(path_);
  }
  // Every call makes a connection of its own to the same file, which lets the two-thread test give
  // each render a separate handle.
  ProcessingHandle open() {
    return {"nb-1", notebook_file::NotebookDb::open(path_, platform::default_env())};
  }
  // The artifact id is the file id itself, and the name ref is always "<id>.pdf", even for a file
  // staged under another type. That name is what the log messages show.
  void stage(const std::string& id, const std::vector<uint8_t>& content,
             std::string mime = "application/pdf") {
    notebook_file::ArtifactRow row{.id = id,
                                   .notebook_id = "nb-1",
                                   .provenance = "source",
                                   .artifact_type = "uploaded-file",
                                   .mime_type = std::move(mime),
                                   .created_at = "t0"};
    const notebook_file::NewArtifactRef refs[] = {{"name", id + ".pdf", "string"}};
    store_new_artifact(*handle_, row, content, refs);
  }
  size_t stored_images(const std::string& file) {
    notebook_file::ArtifactFilter filter;
    filter.artifact_type = "page-image";
    filter.parent_id = file;
    return handle_->notebook.query_artifacts(filter).size();
  }
  // Without ids every staged PDF is considered; with ids only those named.
  PageImageRenderStats render(ProcessingHandle& handle,
                              std::optional<std::vector<std::string>> ids = std::nullopt) {
    return render_page_images(handle, ids, processing::page_render_options(), ctx_);
  }

  // Has to be declared before ctx_, which is initialised with its address; members are built in
  // this order and destroyed in reverse.
  platform::MapEnvironment vars_{{"NORVA_PDFIUM_LIB_PATH", NORVA_PDFIUM_TEST_LIB}};
  quarn::Context ctx_{&vars_, platform::default_env(), "/nonexistent"};
  std::filesystem::path path_;
  std::optional<ProcessingHandle> handle_;
};

TEST_F(PdfStepsTest, RendersInBatchesOnceThenReuses) {
  stage("f1", pdf_of(70));
  stage("img", processing::testing::bytes_of("\x89PNG"), "image/png");
  stage("bad", processing::testing::bytes_of("%PDF-1.4 not a pdf at all"));

  // Staging has committed too, so only the difference from here on belongs to the render.
  const uint64_t commits = handle_->notebook.commit_count();
  ::testing::internal::CaptureStderr();
  PageImageRenderStats first = render(*handle_);
  std::string err = ::testing::internal::GetCapturedStderr();
  // Only f1 counts as a file. The PNG is passed over by its type, and the unreadable PDF shows up
  // only in failed.
  EXPECT_EQ(first.files, 1u);
  EXPECT_EQ(first.rendered, 70u);
  EXPECT_EQ(first.reused, 0u);
  EXPECT_EQ(first.failed, 1u);  // the PDF whose pages cannot be counted
  // 32, 32 and 6 pages, each batch in one transaction.
  EXPECT_EQ(handle_->notebook.commit_count() - commits, 3u);
  EXPECT_EQ(stored_images("f1"), 70u);
  EXPECT_NE(err.find("[page-images] page count failed for bad.pdf: PDF count pages failed: "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[page-images] rendered=70 reused=0 failed=1 elapsed_ms="), std::string::npos)
      << err;

  // The stored image records how it was made.
  std::map<std::string, std::string> refs;
  // Page ids count from one and pad the number to four digits, so 0070 is the last page.
  for (const auto& r : handle_->notebook.select_artifact_refs("f1:page-0070"))
    refs[r.ref_key] = r.ref_value;
  EXPECT_EQ(refs["page"], "70");
  // The size is recorded, not derivable from the dpi: 612 x 792 pt at 150 dpi would be 1275 x 1650
  // px, while the stored image is smaller with the same proportions.
  EXPECT_EQ(refs["width_px"], "603");
  EXPECT_EQ(refs["height_px"], "780");
  EXPECT_EQ(refs["render_dpi"], "150");
  EXPECT_EQ(refs["jpeg_quality"], "85");
  EXPECT_EQ(refs["doc_pages"], "70");

  ::testing::internal::CaptureStderr();
  // Naming the PNG explicitly does not make it count as a file either.
  PageImageRenderStats again = render(*handle_, std::vector<std::string>{"f1", "img"});
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(again.files, 1u);
  EXPECT_EQ(again.rendered, 0u);
  EXPECT_EQ(again.reused, 70u);
  EXPECT_EQ(again.failed, 0u);
  // A call that renders nothing and fails nothing prints no summary line.
  EXPECT_EQ(err.find("rendered="), std::string::npos) << err;
}

TEST_F(PdfStepsTest, PagesTheEngineSkipsCountFailed) {
  // These indexes count from zero, so the skipped pages are 5 and 20. The other 30 pages are still
  // stored although they share the run with them.
  stage("f1", pdf_of(32, {4, 19}));
  ::testing::internal::CaptureStderr();
  const PageImageRenderStats stats = render(*handle_);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(stats.rendered, 30u);
  EXPECT_EQ(stats.failed, 2u);
  EXPECT_EQ(stored_images("f1"), 30u);
  EXPECT_FALSE(page_artifact_exists(*handle_, "f1", 5));
}

// Two renders of one file at once: each page is stored once, and a page the other render stored
// first is counted reused, never a failure.
TEST_F(PdfStepsTest, TwoRendersOfOneFileShareItsPages) {
  stage("f1", pdf_of(40));
  PageImageRenderStats stats[2];
  std::exception_ptr failures[2];
  ::testing::internal::CaptureStderr();
  {
    // The inner block makes the threads join at its end, before their results are read below.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 2; ++t) {
      // t is captured by value because the loop changes it while the threads run.
      threads.emplace_back([&, t] {
        try {
          ProcessingHandle own = open();
          stats[t] = render(own);
        } catch (...) {
          // An exception leaving a thread's function would end the whole process, so it is kept
          // and checked on the main thread.
          failures[t] = std::current_exception();
        }
      });
    }
  }
  ::testing::internal::GetCapturedStderr();
  for (int t = 0; t < 2; ++t) {
    ASSERT_FALSE(failures[t]) << t;
    // Each render accounts for all 40 pages, however the two divide the work. Only the sum of the
    // rendered counts is fixed, at 40, since the split depends on timing.
    EXPECT_EQ(stats[t].rendered + stats[t].reused, 40u) << t;
    EXPECT_EQ(stats[t].failed, 0u) << t;
  }
  EXPECT_EQ(stats[0].rendered + stats[1].rendered, 40u);
  EXPECT_EQ(stored_images("f1"), 40u);
}

TEST_F(PdfStepsTest, LoadsStoredImagesByPage) {
  auto add = [&](std::string id, std::string page, std::string doc_pages, uint8_t byte) {
    notebook_file::ArtifactRow row{.id = std::move(id),
                                   .notebook_id = "nb-1",
                                   .provenance = "source",
                                   .artifact_type = "page-image",
                                   .mime_type = "image/jpeg",
                                   .parent_id = "f1",
                                   .created_at = "t0"};
    std::vector<notebook_file::NewArtifactRef> refs = {{"page", std::move(page), "int"}};
    if (!doc_pages.empty()) refs.push_back({"doc_pages", std::move(doc_pages), "int"});
    const std::vector<uint8_t> content = {byte};
    store_new_artifact(*handle_, row, content, refs);
  };
  // The single content byte equals the page number, which makes it visible which image was loaded.
  // Only page 2 carries doc_pages.
  for (uint32_t page = 1; page <= 10; ++page)
    add(page_artifact_id("f1", page), std::to_string(page), page == 2 ? "10" : "", uint8_t(page));
  add("f1:again-4", "4", "", 44);   // a later image of page 4
  add("f1:minus", "-3", "", 99);    // no valid page number
  add("f1:word", "three", "", 99);  // no valid page number
  add("f1:plus", "+12", "", 12);    // a leading "+" is allowed

  // The range includes both ends. For page 4 the later image wins, hence the byte 44.
  const FilePageImages some = load_file_page_images(*handle_, "f1", std::pair(3u, 5u));
  const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> expected = {
      {3, {3}}, {4, {44}}, {5, {5}}};
  EXPECT_EQ(some.pages, expected);
  // The page count comes from page 2, which lies outside the requested range, so refs are read for
  // all images of the file.
  EXPECT_EQ(some.doc_pages, 10u);
  // Ten pages, the second image of page 4 and "+12" make 12. Images outside the range and
  // duplicates count; the two without a valid page number do not.
  EXPECT_EQ(some.found, 12u);
  const FilePageImages all = load_file_page_images(*handle_, "f1", std::nullopt);
  // Pages 1 to 10 and 12: the duplicate is merged and the gap at 11 is not filled.
  EXPECT_EQ(all.pages.size(), 11u);
  EXPECT_EQ(all.pages.back().first, 12u);
  EXPECT_EQ(load_file_page_images(*handle_, "f2", std::nullopt).found, 0u);
}

TEST_F(PdfStepsTest, PreparesOnlyTheNamedPendingFiles) {
  stage("f1", pdf_of(2));
  stage("f2", pdf_of(3));
  auto profiled = [&](const char* id) { return read_file_profile(*handle_, id).has_value(); };
  // An id that was never staged is ignored without an error.
  prepare_pending_files_for_processing(*handle_, std::vector<std::string>{"f2", "not-staged"},
                                       ctx_);
  EXPECT_FALSE(profiled("f1"));
  ASSERT_TRUE(profiled("f2"));
  EXPECT_EQ(read_file_profile(*handle_, "f2")->page_profiles.size(), 3u);
  // The pages draw only a rectangle, so the type is "vector". Properties the PDF does not have get
  // no ref.
  const std::vector<notebook_file::NewArtifactRef> expected = {
      {"dominant_content_type", "vector", "string"}};
  std::vector<notebook_file::NewArtifactRef> refs;
  for (const auto& r : handle_->notebook.select_artifact_refs("f2:profile"))
    refs.push_back({r.ref_key, r.ref_value, r.ref_type});
  EXPECT_EQ(refs, expected);

  // A file with a profile is passed over, even when the profile says something else.
  processing::FileProfile stored;
  stored.producer = "kept";
  store_file_profile(*handle_, "f2", stored, platform::default_env());
  // Without ids all files still lacking a profile are prepared: f1 gets one now, and f2 keeps the
  // producer written by hand.
  prepare_pending_files_for_processing(*handle_, std::nullopt, ctx_);
  EXPECT_TRUE(profiled("f1"));
  EXPECT_EQ(read_file_profile(*handle_, "f2")->producer, "kept");
  EXPECT_EQ(handle_->notebook.select_artifact("f2:profile")->artifact_type, "file-profile");
}

// The profile artifact row by row, as it was stored when it was built by hand (the rows below
// were read from that code): made, rewritten with other refs, then rewritten with none (its
// refs stay).
TEST_F(PdfStepsTest, AFileProfileStoresEveryRowAsBefore) {
  using namespace std::chrono_literals;
  platform::ManualEnv env(std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + 9h);
  processing::FileProfile profile;
  profile.producer = "Scanner";
  profile.dominant_content_type = "text";
  store_file_profile(*handle_, "f1", profile, env);
  env.advance(1500ms);
  // Dropping the producer shows that new refs replace the old set: refs 1 and 2 disappear and 3 to
  // 5 take their place.
  profile.producer.reset();
  profile.creator = "Writer";
  profile.created_date = "D:2025";
  store_file_profile(*handle_, "f1", profile, env);
  // This write has no refs to store. It replaces the content but leaves refs 3 to 5, so they then
  // describe the profile before it.
  store_file_profile(*handle_, "f1", processing::FileProfile{}, env);
  const std::string file = path_.string();
  // One row after three writes, still with the time of the first, though the clock had moved on by
  // 1.5 seconds.
  EXPECT_EQ(norva::testing::table_rows(file, "artifacts"),
            std::vector<std::string>{
                "1 | 'f1:profile' | 'nb-1' | 'derived' | 'file-profile' | 'application/json' | "
                "NULL | 'f1' | '[\"f1\"]' | '2026-03-01T09:00:00.000Z'"});
  EXPECT_EQ(norva::testing::table_rows(file, "artifact_refs"),
            (std::vector<std::string>{
                "3 | 3 | 'f1:profile' | 'dominant_content_type' | 'text' | 'string'",
                "4 | 4 | 'f1:profile' | 'pdf_creator' | 'Writer' | 'string'",
                "5 | 5 | 'f1:profile' | 'pdf_created_date' | 'D:2025' | 'string'"}));
  EXPECT_EQ(norva::testing::table_rows(file, "artifact_store"),
            std::vector<std::string>{"1 | 'f1:profile' | " + norva::testing::blob_literal(
                                                                 processing::serialize_file_profile(
                                                                     processing::FileProfile{}))});
}

}  // namespace
}  // namespace norva::notebooks
