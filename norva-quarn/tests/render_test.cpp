// Rendering pages to PNG and thumbnails to JPEG, with PDFium and with the fallbacks.
#include <gtest/gtest.h>
#include <vips/vips8>

#include <atomic>
#include <map>
#include <thread>
#include "norva-quarn/src/qpdf.hpp"

#include "norva-quarn/src/error.hpp"
#include "norva-quarn/src/render.hpp"
#include "norva-quarn/tests/pdf_fixtures.hpp"

namespace norva::quarn {
namespace {

using testing::Bytes;
using testing::PdfBuilder;

// The image reads from the caller's bytes without copying them, so the vector must outlive it. The
// loader is chosen from the content, which is why the thumbnail test can pass JPEG bytes too.
vips::VImage decode_png(const std::vector<uint8_t>& bytes) {
  ensure_vips();
  return vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "");
}

class RenderTest : public ::testing::Test {
 protected:
  // Declared before the two contexts made from it, since members are initialised in the order of
  // their declaration.
  testing::Contexts contexts;
  Context with = contexts.with_pdfium();
  Context without = contexts.without_pdfium();

  // Runs f, which must return a value, with stderr captured. The text stays in err for the checks
  // that follow, until the next call replaces it.
  template <class F>
  auto quietly(F&& f) {
    ::testing::internal::CaptureStderr();
    auto result = f();
    err = ::testing::internal::GetCapturedStderr();
    return result;
  }
  std::string err;
};

TEST_F(RenderTest, PageToPngAtTheResolution) {
  PdfBuilder b;
  b.add_vector_page();
  const Bytes pdf = b.write();
  // The page is 612 pt wide, so 200 dpi gives 612 * 200 / 72 = 1700 pixels, and so does no
  // resolution. A request for 50 dpi would give 425 pixels, but it is raised to 72.
  const std::pair<std::optional<uint32_t>, int> cases[] = {
      {std::nullopt, 1700}, {50, 612}, {72, 612}, {200, 1700}};
  for (const auto& [dpi, width] : cases) {
    const std::optional<std::vector<uint8_t>> png = render_page(pdf, 0, dpi, with);
    // An assertion, not an expectation, because the lines below dereference the result.
    ASSERT_TRUE(png.has_value());
    // The PNG signature has the letters in its second to fourth byte, after a first byte that is
    // no letter.
    EXPECT_EQ(std::string(png->begin() + 1, png->begin() + 4), "PNG");
    vips::VImage image = decode_png(*png);
    EXPECT_EQ(image.width(), width);
    EXPECT_EQ(image.height(), width * 792 / 612);
    EXPECT_EQ(image.bands(), 3);
  }
  // The red square drawn at (100, 100, 200 × 150) pt, seen at 72 dpi in the right colour order.
  const std::vector<uint8_t> png = *render_page(pdf, 0, 72, with);
  vips::VImage image = decode_png(png);  // reads the bytes in place
  // PDF counts y from the bottom and the image from the top. Row 792 - 175 is 175 pt above the
  // bottom edge, inside the square's 100 to 250, and x = 150 lies inside its 100 to 300.
  const std::vector<double> px = image.getpoint(150, 792 - 175);
  EXPECT_EQ(px, (std::vector<double>{255, 0, 0}));
  EXPECT_EQ(image.getpoint(5, 5), (std::vector<double>{255, 255, 255}));  // white background
}

TEST_F(RenderTest, WithoutPdfiumThePageGivesItsLargestPicture) {
  PdfBuilder b;
  const Bytes small = testing::gradient_jpeg(40, 40);
  const Bytes large = testing::gradient_jpeg(400, 300);
  b.add_image_page({b.jpeg_image(small, 40, 40), b.jpeg_image(large, 400, 300)});
  b.add_vector_page();
  const Bytes pdf = b.write();
  // The fallback hands back the embedded JPEG byte for byte, not a PNG, and picks the larger
  // picture although it comes second.
  EXPECT_EQ(quietly([&] { return render_page(pdf, 0, std::nullopt, without); }), large);
  // A page that only draws has no picture to give: the result is empty and nothing is thrown.
  EXPECT_EQ(quietly([&] { return render_page(pdf, 1, std::nullopt, without); }), std::nullopt);
  // A page PDFium does not have: the same fallback, which names the missing page.
  try {
    // render_page counts pages from 0, while the message counts from 1, so index 7 is reported as
    // page 8.
    render_page(pdf, 7, std::nullopt, with);
    FAIL();
  } catch (const QuarnError& e) {
    EXPECT_STREQ(e.what(), "PDF parse error: page 8 not found");
  }
}

// Renders reuse the memory of earlier ones: a page comes out the same whatever was rendered
// before it, and renders running at once each get their own page.
TEST_F(RenderTest, PagesComeOutTheSameAfterOthersAndAtOnce) {
  PdfBuilder b;
  b.add_vector_page();
  // A page of another size, so that successive renders need pictures of different dimensions.
  b.add_text_page("Member statement\nBalance 98,765.43", 300, 400);
  const Bytes pdf = b.write();
  // Sizes go up and down along this list: page 0 is 612 pixels wide at 72 dpi and 1275 at 150,
  // with a render of the smaller page between them.
  const std::pair<uint32_t, uint32_t> renders[] = {{0, 72}, {1, 150}, {0, 150}, {1, 50}, {1, 72}};
  std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> first;
  for (const auto& [page, dpi] : renders) first[{page, dpi}] = *render_page(pdf, page, dpi, with);
  // In this second pass even the first entry comes after other renders, so left-over pixels would
  // show as a difference.
  for (const auto& [page, dpi] : renders)
    EXPECT_EQ(*render_page(pdf, page, dpi, with), (first[{page, dpi}])) << page << " " << dpi;

  std::vector<std::thread> callers;
  std::atomic<int> same{0};
  for (int t = 0; t < 6; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        // The threads start at different places in the list, so they ask for different pages at
        // the same time; only threads 0 and 5 start at the same one.
        const auto& key = renders[(t + i) % 5];
        // The threads share the map, so they look up with at(), which does not insert as
        // operator[] may.
        if (render_page(pdf, key.first, key.second, with) == first.at(key)) ++same;
      }
    });
  }
  // The threads use locals of this test by reference, so they must end before the count is read
  // and the locals go.
  for (std::thread& t : callers) t.join();
  // Six threads with five renders each.
  EXPECT_EQ(same.load(), 30);
}

TEST_F(RenderTest, RenderRefusesAPictureBeyondTheLimit) {
  const Bytes pdf = testing::text_pdf(1);
  try {
    // At 72 points to the inch, 612 pt gives 850000 pixels and 792 pt gives 1100000. Their product
    // is about 935 thousand million, more than 32 bits hold.
    render_page(pdf, 0, 100000, with);
    FAIL();
  } catch (const QuarnError& e) {
    EXPECT_EQ(e.kind(), QuarnErrorKind::Process);
    EXPECT_STREQ(e.what(),
                 "PDF process error: a page image of 850000 x 1100000 pixels exceeds the limit of "
                 "67108864 pixels");
  }
}

TEST_F(RenderTest, ThumbnailSizesWithAndWithoutResolution) {
  const Bytes pdf = testing::text_pdf(1);
  ThumbnailOptions at150;
  at150.dpi = 150;
  ThumbnailOptions direct;
  // Both option sets go through both engines. Three of the four combinations agree on the size;
  // the fallback without a resolution is the exception.
  for (const auto& [options, name] : {std::pair{at150, "dpi 150"}, std::pair{direct, "no dpi"}}) {
    for (bool fallback : {false, true}) {
      const std::vector<PageThumbnail> thumbs =
          fallback ? render_thumbnails_fallback(pdf, {0}, options, with)
                   : render_thumbnails(pdf, {0}, options, with);
      ASSERT_EQ(thumbs.size(), 1u) << name;
      const PageThumbnail& t = thumbs[0];
      // FF D8 is the marker that opens a JPEG.
      EXPECT_EQ(t.jpeg[0], 0xFF);
      EXPECT_EQ(t.jpeg[1], 0xD8);
      vips::VImage image = decode_png(t.jpeg);
      // The size reported beside the bytes must be that of the encoded picture.
      EXPECT_EQ(image.width(), static_cast<int>(t.width));
      EXPECT_EQ(image.height(), static_cast<int>(t.height));
      EXPECT_EQ(image.bands(), 3);
      if (!fallback || options.dpi) {
        // The page keeps its proportions with the longer side at 780: 612 * 780 / 792 is 602.7,
        // rounded to 603.
        EXPECT_EQ(t.width, 603u) << name << " fallback " << fallback;
        EXPECT_EQ(t.height, 780u) << name << " fallback " << fallback;
      } else {
        // The fallback renders at 150 dpi, capped at three times the edge, and does not shrink.
        EXPECT_EQ(t.width, 1275u);
        // 792 * 150 / 72 = 1650, which stays below three times 780, so the cap does not apply
        // here.
        EXPECT_EQ(t.height, 1650u);
      }
    }
  }
}

TEST_F(RenderTest, ThumbnailOrderAndSkippedPages) {
  const Bytes ten = testing::text_pdf(10);
  ThumbnailOptions options;
  options.max_edge = 100;
  auto indexes = [](const std::vector<PageThumbnail>& thumbs) {
    std::vector<uint32_t> out;
    for (const auto& t : thumbs) out.push_back(t.page_index);
    return out;
  };
  // With PDFium the result follows the order of the request, and index 42 of a ten-page document
  // is left out without an error.
  EXPECT_EQ(indexes(render_thumbnails(ten, {4, 1, 8, 42}, options, with)),
            (std::vector<uint32_t>{4, 1, 8}));
  // The fallback leaves out the same page but returns the others in document order.
  EXPECT_EQ(indexes(render_thumbnails_fallback(ten, {4, 1, 8, 42}, options, with)),
            (std::vector<uint32_t>{1, 4, 8}));
  // Without PDFium, render_thumbnails switches to the fallback (with a notice the first time).
  EXPECT_EQ(indexes(quietly([&] {
              return render_thumbnails(ten, {4, 1}, options, without);
            })),
            (std::vector<uint32_t>{1, 4}));
  EXPECT_NE(
      err.find(
          "[quarn] pdfium unavailable (PDF process error: PDF engine unavailable); rendering page "
          "images with poppler\n"),
      std::string::npos)
      << err;
  // A check of PDFium itself never lands on the fallback: the binding's failure passes on.
  ThumbnailOptions strict = options;
  strict.fallback_without_pdfium = false;
  try {
    render_thumbnails(ten, {4, 1}, strict, without);
    // This records the failure and carries on, so the checks after the try block still run.
    ADD_FAILURE() << "rendered without PDFium";
  } catch (const QuarnError& e) {
    EXPECT_STREQ(e.what(), "PDF process error: PDF engine unavailable");
  }
  EXPECT_EQ(render_thumbnails(ten, {4, 1}, strict, with).size(), 2u);
  // An empty request loads nothing, so even bytes that are no PDF give an empty list.
  EXPECT_TRUE(render_thumbnails(testing::as_bytes("no pdf"), {}, options, with).empty());
  EXPECT_TRUE(render_thumbnails_fallback(testing::as_bytes("no pdf"), {}, options, with).empty());
}

TEST_F(RenderTest, FallbackSkipsAPageOfZeroWidth) {
  PdfBuilder b;
  b.add_text_page("first");
  // The bad page stands between two good ones, so the test shows that the pages after it are still
  // rendered.
  b.add_text_page("empty", 0, 792);
  b.add_text_page("third");
  const Bytes pdf = b.write();
  platform::MapEnvironment debug = contexts.with_vars;
  debug.set("NORVA_QUARN_DEBUG_PDFIUM", "1");
  ThumbnailOptions options;
  const auto thumbs = quietly([&] {
    return render_thumbnails_fallback(pdf, {0, 1, 2}, options,
                                      {&debug, platform::default_env(), ""});
  });
  ASSERT_EQ(thumbs.size(), 2u);
  EXPECT_EQ(thumbs[0].page_index, 0u);
  // The skipped page leaves a gap: the third page keeps index 2 and does not move up.
  EXPECT_EQ(thumbs[1].page_index, 2u);
  // The debug lines count pages from 1, so index 1 is logged as page 2.
  EXPECT_NE(err.find("[quarn/pdfium] thumbnail page=2 skipped: unusable size 0 x 792 pt\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[quarn/pdfium] thumbnail engine=poppler page=1 render_dpi=None out="),
            std::string::npos)
      << err;
}

TEST_F(RenderTest, FallbackRefusesWhatItCannotLoad) {
  try {
    // The one requested page matters: with an empty request the bytes would not be read at all.
    render_thumbnails_fallback(testing::as_bytes("no pdf at all"), {0}, ThumbnailOptions{}, with);
    FAIL();
  } catch (const QuarnError& e) {
    EXPECT_EQ(e.kind(), QuarnErrorKind::Process);
    // Only the start is compared, because the rest is the reason given for the failed load.
    EXPECT_TRUE(std::string(e.what()).starts_with(
        "PDF process error: the poppler rasteriser could not load the file: "))
        << e.what();
  }
}

}  // namespace
}  // namespace norva::quarn
