// Page images of a PDF attachment: the blocks made of a stored set, and a render that happens
// once per file, with the real PDFium.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "norva-chat-service/src/messages/page_images.hpp"
#include "norva-chat-service/tests/messages_fixture.hpp"
#include "norva-platform/src/log_line.hpp"
#include "norva-processing/tests/pdf_objects.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::chat_service {
namespace {

using testing::bytes_of;

// The blocks as one line each: text, or "jpeg:{base64}".
std::vector<std::string> block_lines(const std::vector<inference::InferenceContentBlock>& blocks) {
  std::vector<std::string> out;
  for (const auto& block : blocks) {
    if (const auto* text = std::get_if<inference::TextBlock>(&block)) {
      out.push_back(text->text);
    } else {
      // std::get throws on a block that is neither text nor a document, so an unexpected kind
      // fails the test instead of being skipped.
      const auto& document = std::get<inference::DocumentBlock>(block);
      EXPECT_EQ(document.title, std::nullopt);
      out.push_back(document.source.media_type + ":" + document.source.data);
    }
  }
  return out;
}

// Gives each page the same two bytes, ff d8, which open a JPEG and are "/9g=" in base64. The tests
// of the blocks need no real picture, as the bytes are only encoded. Without a count, page_count
// stays empty.
PageImageSet set_of(std::vector<uint32_t> pages, std::optional<uint32_t> count) {
  PageImageSet set;
  for (uint32_t page : pages) set.pages.push_back(PageImage{page, {0xff, 0xd8}});
  set.page_count = count;
  return set;
}

TEST(PdfAsPageImages, HeadersLabelsAndBlocks) {
  // The header is formatted twice. Doubled braces come out of this first pass as plain ones, which
  // leaves three places for the second: the pages shown, the total and the list of missing pages.
  const std::string some = fmt::format("PDF \"a.pdf\" (fileId: f), {{}} of {{}}{}{{}}{}",
                                       std::string(" pages are shown as images below; page(s) "),
                                       std::string(" could not be rendered and are not shown, so "
                                                   "say so if they matter to the question:"));
  struct Case {
    const char* name;
    PageImageSet set;
    std::string header;
  };
  // With pages 1, 2 and 4 of 5, three are shown and "3, 5" are missing. Without a count the
  // highest page stands in for the total, so pages 2 and 3 read as 2 of 3 with page 1 missing. A
  // count below the number of pages held does not win: three pages with a count of 2 read as all
  // 3.
  const std::vector<Case> cases = {
      {"3 of 3", set_of({1, 2, 3}, 3),
       "PDF \"a.pdf\" (fileId: f), all 3 page(s) rendered as images:"},
      {"1, 2, 4 of 5", set_of({1, 2, 4}, 5), fmt::format(fmt::runtime(some), 3, 5, "3, 5")},
      {"2 and 3 without a count", set_of({2, 3}, std::nullopt),
       fmt::format(fmt::runtime(some), 2, 3, "1")},
      {"a count of 2 with 3 pages", set_of({1, 2, 3}, 2),
       "PDF \"a.pdf\" (fileId: f), all 3 page(s) rendered as images:"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> lines = block_lines(pdf_as_page_images("a.pdf", "f", c.set));
    // One header, then a label and an image for each page, so three pages make seven blocks. The
    // assertion also guards the indexing below.
    ASSERT_EQ(lines.size(), 2 * c.set.pages.size() + 1) << c.name;
    EXPECT_EQ(lines[0], c.header) << c.name;
    for (size_t i = 0; i < c.set.pages.size(); ++i) {
      EXPECT_EQ(lines[1 + 2 * i], fmt::format("Page {}", c.set.pages[i].page)) << c.name;
      EXPECT_EQ(lines[2 + 2 * i], "image/jpeg:/9g=") << c.name;
    }
  }
  // A set without pages gives no blocks, not even a header, although the count of 4 is known.
  EXPECT_TRUE(pdf_as_page_images("a.pdf", "f", set_of({}, 4)).empty());
}

// A PDF of `pages` pages, each drawing one rectangle.
std::vector<uint8_t> pdf_of(uint32_t pages) {
  // PDF objects are numbered from 1, so the entry at index i is object i + 1. The second entry is
  // the page tree, held open here because its list of kids is known only after the loop.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (uint32_t i = 0; i < pages; ++i) {
    // The left edge moves by one unit per page, so no two pages have the same content.
    const std::string content = fmt::format("0 0 1 rg {} 100 200 150 re f", 20 + i);
    // The length counts one byte more than the content, for the line break before "endstream".
    objects.push_back(
        fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size() + 1, content));
    // The size is read before the page is appended, so it is the number of the content stream just
    // added. For the first page that is 3; the page itself becomes object 4 and goes into the kids
    // as "4 0 R".
    objects.push_back(
        fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents {} 0 R >>",
                    objects.size()));
    kids += fmt::format("{} 0 R ", objects.size());
  }
  objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages);
  return test_pdfs::write_pdf_objects(objects);
}

class AttachPageImagesTest : public testing::AttachmentSessionTest {
 protected:
  platform::MapEnvironment vars{{"NORVA_PDFIUM_LIB_PATH", NORVA_PDFIUM_TEST_LIB}};
  // The context keeps a pointer to `vars`, so `vars` must stay declared before it to be built
  // first and destroyed last.
  quarn::Context ctx{&vars, platform::default_env(), "/nonexistent"};

  // Runs `body` on the session lent as a processing handle; answers what went to standard error.
  std::string with_handle(const std::function<void(notebooks::ProcessingHandle&)>& body) {
    // The database moves into the handle for the duration of `body` and back afterwards, so `body`
    // must not touch `db`. If `body` throws, the move back is skipped; a test that expects an
    // error therefore has to catch it inside `body`.
    notebooks::ProcessingHandle handle{session_id, std::move(*db)};
    platform::LogLineCapture lines;
    body(handle);
    db.emplace(std::move(handle.notebook));
    return lines.take();
  }
};

TEST_F(AttachPageImagesTest, RendersOnceAndRereads) {
  stage("f1", "Twelve.pdf", "application/pdf", pdf_of(12));
  PageImageSet first;
  const std::string err = with_handle([&](auto& h) { first = attach_page_images(h, "f1", ctx); });
  EXPECT_NE(err.find("[page-images] rendered=12 reused=0 failed=0"), std::string::npos) << err;
  ASSERT_EQ(first.pages.size(), 12u);
  EXPECT_EQ(first.page_count, 12u);
  // Twelve pages also check the order: sorted as text, 10, 11 and 12 would come before 2 and the
  // last page would be 9.
  EXPECT_EQ(first.pages[11].page, 12u);
  EXPECT_EQ(first.pages[0].jpeg[0], 0xff);
  // A complete set is read as it is.
  PageImageSet again;
  // An empty log shows that the second call did no rendering, since a render reports its counts
  // there.
  EXPECT_EQ(with_handle([&](auto& h) { again = attach_page_images(h, "f1", ctx); }), "");
  EXPECT_EQ(again.pages.size(), 12u);
  // Starts as true so that the false below can come only from the call.
  bool gave_up = true;
  with_handle([&](auto& h) { gave_up = page_render_gave_up(h, "f1"); });
  EXPECT_FALSE(gave_up);
}

TEST_F(AttachPageImagesTest, AFailedRenderIsMarkedAndNotTriedAgain) {
  stage("bad", "bad.pdf", "application/pdf", bytes_of("%PDF-1.4 not a pdf at all"));
  PageImageSet set;
  const std::string err = with_handle([&](auto& h) { set = attach_page_images(h, "bad", ctx); });
  EXPECT_NE(err.find("[page-images] page count failed for bad.pdf"), std::string::npos) << err;
  EXPECT_TRUE(set.pages.empty());
  const std::vector<notebook_file::ArtifactRefRow> refs = db->select_artifact_refs("bad");
  // stage writes two references, the name and the size, so the third is the marker left by the
  // failed render.
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_EQ(refs[2].ref_key, "renderGaveUp");
  EXPECT_EQ(refs[2].ref_value, "true");
  EXPECT_EQ(refs[2].ref_type, "string");
  // The next turn renders nothing and adds no second marker.
  EXPECT_EQ(with_handle([&](auto& h) { set = attach_page_images(h, "bad", ctx); }), "");
  EXPECT_EQ(db->select_artifact_refs("bad").size(), 3u);
}

TEST_F(AttachPageImagesTest, AStoreFailureOfTheFirstReadIsAReadFailure) {
  stage("f1", "a.pdf", "application/pdf", pdf_of(1));
  {
    // A second connection removes the table under the open session, so the first read of the
    // artifacts fails. The inner block closes this connection before the handle is used.
    auto connection = sqlite::Connection::open(session_path().string());
    connection.execute_batch("DROP TABLE artifacts");
  }
  std::string text;
  // The error text is taken inside the body, so nothing is thrown through with_handle and it can
  // put the database back.
  with_handle(
      [&](auto& h) { text = testing::kit_error_text([&] { attach_page_images(h, "f1", ctx); }); });
  EXPECT_TRUE(text.starts_with("workflow run failed: page images read failed: ")) << text;
}

}  // namespace
}  // namespace norva::chat_service
