// The optimizer: plans, which images it converts, and when it keeps the input.
#include <gtest/gtest.h>

#include <cmath>

#include "norva-json/src/record.hpp"
#include "norva-quarn/src/qpdf.hpp"

#include "norva-quarn/src/error.hpp"
#include "norva-quarn/src/optimizer.hpp"
#include "norva-quarn/src/profile.hpp"
#include "norva-quarn/tests/pdf_fixtures.hpp"

namespace norva::quarn {
namespace {

using testing::Bytes;
using testing::PdfBuilder;

// Drives optimize() end to end: a test builds a PDF in memory, surveys its pages with profile(),
// passes both the bytes and the surveys to optimize(), and checks the report's output, counts and
// sizes. The surveys decide what is converted, so some tests edit a survey's type by hand to steer
// a page. Plans calls plan_pages() alone, on surveys made without a file. images_of() reopens a
// written file to show which images really became gray JPEGs.
class OptimizerTest : public ::testing::Test {
 protected:
  testing::Contexts contexts;
  Context ctx = contexts.with_pdfium();

  // The colour space and filter of every image of the written file, by page.
  static std::vector<std::string> images_of(const Bytes& pdf) {
    QPDF q;
    std::vector<std::string> out;
    for (QPDFObjectHandle page : testing::pages_of(q, pdf)) {
      std::string s;
      // The images come in the order of their resource names, so the expected strings rely on that
      // order within a page.
      for (auto& [name, image] : page.getKey("/Resources").getKey("/XObject").ditems()) {
        QPDFObjectHandle d = image.getDict();
        s += d.getKey("/ColorSpace").unparse() + " " + d.getKey("/Filter").unparse() + ";";
      }
      // One string is pushed for each page, empty if no image was found, so an entry's index is
      // the page index.
      out.push_back(s);
    }
    return out;
  }
};

PageSurvey survey(uint32_t index, const std::string& type, std::optional<std::string> colour,
                  std::optional<uint32_t> dpi) {
  PageSurvey s;
  s.page_index = index;
  s.content_type = type;
  s.color_mode = std::move(colour);
  s.image_dpi = dpi;
  return s;
}

TEST_F(OptimizerTest, Plans) {
  // The vector page has the same colour and resolution as the scanned one after it, so only the
  // type explains their different plans.
  const std::vector<PageImageAdjustment> plans = plan_pages({
      survey(0, "vector", "rgb", 300),
      survey(1, "scanned", "rgb", 300),
      survey(2, "scanned", "grayscale", 200),
      survey(3, "hybrid", std::nullopt, std::nullopt),
  });
  ASSERT_EQ(plans.size(), 4u);
  EXPECT_EQ(
      json::to_json(plans[0]),
      R"({"pageIndex":0,"action":"skip","reason":"Vector page - text preserved as-is","originalDpi":300,"targetDpi":null})");
  // Conversion to gray keeps the resolution, so the target equals the original 300; a skipped page
  // has a null target.
  EXPECT_EQ(
      json::to_json(plans[1]),
      R"({"pageIndex":1,"action":"grayscale","reason":"Scanned color -> grayscale","originalDpi":300,"targetDpi":300})");
  EXPECT_EQ(plans[2].reason, "No RGB image optimization needed at 200 DPI");
  // A missing resolution is printed as "?" in the reason.
  EXPECT_EQ(plans[3].reason, "No RGB image optimization needed at ? DPI");
}

TEST_F(OptimizerTest, VectorFileComesBackUnchanged) {
  const Bytes pdf = testing::text_pdf(3);
  const OptimizeReport r = optimize(pdf, profile(pdf, ctx).pages, ctx);
  // The comparison is on bytes: a file with nothing to convert is handed back, not rewritten.
  EXPECT_EQ(r.output, pdf);
  EXPECT_EQ(r.pages_skipped, 3u);
  EXPECT_EQ(r.pages_optimized, 0u);
  EXPECT_EQ(r.reduction_percent, 0u);
  EXPECT_EQ(r.original_size_bytes, pdf.size());
  EXPECT_EQ(r.optimized_size_bytes, pdf.size());
}

TEST_F(OptimizerTest, ScannedColourPageBecomesGray) {
  PdfBuilder b;
  // 2550 by 3300 pixels at the 300 DPI expected below cover 8.5 by 11 inches.
  b.add_image_page({b.jpeg_image(testing::gradient_jpeg(2550, 3300, true, 95), 2550, 3300)});
  const Bytes pdf = b.write();
  const std::vector<PageSurvey> pages = profile(pdf, ctx).pages;
  const OptimizeReport r = optimize(pdf, pages, ctx);
  EXPECT_EQ(r.plans[0].action, "grayscale");
  EXPECT_EQ(r.plans[0].original_dpi, 300u);
  EXPECT_EQ(r.plans[0].target_dpi, 300u);
  EXPECT_LT(r.output.size(), pdf.size());
  EXPECT_EQ(r.optimized_size_bytes, r.output.size());
  EXPECT_EQ(r.pages_optimized, 1u);
  EXPECT_EQ(r.pages_skipped, 0u);
  // The share saved is rounded to the nearest whole percent: 1000 bytes cut to 746 saves 25.4
  // percent, reported as 25.
  EXPECT_EQ(r.reduction_percent, static_cast<uint32_t>(std::round(
                                     (1.0 - double(r.output.size()) / double(pdf.size())) * 100)));
  EXPECT_EQ(images_of(r.output), std::vector<std::string>{"/DeviceGray /DCTDecode;"});
}

TEST_F(OptimizerTest, WhichImagesAreConverted) {
  PdfBuilder b;
  auto noisy = [&](uint32_t side) {
    return b.raw_image(testing::noisy_rgb(side, side), side, side, "/DeviceRGB");
  };
  // At 600 pixels a side this image is larger than the 512 one that is converted, so only its
  // /SMask can keep it in RGB.
  QPDFObjectHandle masked = noisy(600);
  masked.getDict().replaceKey("/SMask",
                              b.raw_image(std::string(600 * 600, '\xff'), 600, 600, "/DeviceGray"));
  b.add_image_page(
      {noisy(400), noisy(512), masked});  // planned: only the 512 × 512 image qualifies
  b.add_image_page({noisy(700)});         // planned "skip": left alone
  const Bytes pdf = b.write();
  std::vector<PageSurvey> pages = profile(pdf, ctx).pages;
  // The 700-pixel image is large enough and has no mask; calling its page "vector" is what keeps
  // it from being converted.
  pages[1].content_type = "vector";
  const OptimizeReport r = optimize(pdf, pages, ctx);
  EXPECT_EQ(images_of(r.output),
            (std::vector<std::string>{
                "/DeviceRGB /FlateDecode;/DeviceGray /DCTDecode;/DeviceRGB /FlateDecode;",
                "/DeviceRGB /FlateDecode;"}));
  EXPECT_EQ(r.pages_optimized, 1u);
  EXPECT_EQ(r.pages_skipped, 1u);
}

TEST_F(OptimizerTest, KeepsTheInputWhenNothingShrinks) {
  // A flat colour compresses better with Flate than any JPEG.
  PdfBuilder b;
  // The samples are 1,080,000 equal bytes, which Flate reduces to very little.
  b.add_image_page({b.raw_image(std::string(600 * 600 * 3, '\x40'), 600, 600, "/DeviceRGB")});
  const Bytes pdf = b.write();
  const OptimizeReport r = optimize(pdf, profile(pdf, ctx).pages, ctx);
  EXPECT_EQ(r.output, pdf);
  // The page had an RGB image to try, but since the input is kept it counts as skipped.
  EXPECT_EQ(r.pages_optimized, 0u);
  EXPECT_EQ(r.pages_skipped, 1u);
}

TEST_F(OptimizerTest, SavingBelowHalfAPercentCountsNoPage) {
  // A blocky pattern: its gray JPEG saves a few kilobytes over Flate.
  std::string blocks(512 * 512 * 3, '\0');
  for (size_t i = 0; i < blocks.size(); ++i) {
    const size_t x = (i / 3) % 512, y = (i / 3) / 512;
    // Squares of 8 by 8 pixels share one value, which suits JPEG's own 8 by 8 blocks. At x = 8, y
    // = 0 the term is (1 ^ 0) * 7 = 7, and the channels add 0, 40 and 80, giving 7, 47 and 87.
    // Larger sums wrap in the cast.
    blocks[i] = static_cast<char>(((x / 8) ^ (y / 8)) * 7 + (i % 3) * 40);
  }
  PdfBuilder b;
  QPDFObjectHandle page = b.add_image_page({b.raw_image(blocks, 512, 512, "/DeviceRGB")});
  // Incompressible bytes that the page keeps: the image saving becomes a small share.
  page.getKey("/Resources")
      .replaceKey("/Padding", QPDFObjectHandle::newStream(&b.pdf(), testing::noisy_rgb(600, 600)));
  const Bytes pdf = b.write();
  const OptimizeReport r = optimize(pdf, profile(pdf, ctx).pages, ctx);
  // These two assertions check the fixture: the file must shrink, but by less than 0.5 percent,
  // which rounds to 0.
  ASSERT_LT(r.output.size(), pdf.size());
  ASSERT_LT(double(pdf.size() - r.output.size()) / double(pdf.size()), 0.005);
  EXPECT_EQ(r.reduction_percent, 0u);
  EXPECT_EQ(r.pages_optimized, 0u);
  EXPECT_EQ(r.pages_skipped, 1u);
  // The smaller file is still returned; only the page counts treat the saving as nothing.
  EXPECT_EQ(r.optimized_size_bytes, r.output.size());
}

// A file with pages to convert is read as it is: one that reads only after repair, or not at
// all, fails with its parse error; with nothing to convert it comes back untouched, unread.
TEST_F(OptimizerTest, InputThatDoesNotReadAsItIs) {
  PdfBuilder b;
  b.add_image_page({b.raw_image(testing::noisy_rgb(600, 600), 600, 600, "/DeviceRGB")});
  Bytes damaged = b.write();
  damaged.insert(damaged.end(), 5000, 0);
  ::testing::internal::CaptureStderr();
  const std::vector<PageSurvey> pages = profile(damaged, ctx).pages;  // profiling repairs it
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(pages.size(), 1u);
  const Bytes junk = {'n', 'o', ' ', 'p', 'd', 'f'};
  // Both inputs use the damaged file's survey, which plans a conversion and so forces optimize()
  // to read the bytes.
  for (const Bytes& pdf : {damaged, junk}) {
    try {
      optimize(pdf, pages, ctx);
      ADD_FAILURE() << "optimized";
    } catch (const QuarnError& e) {
      EXPECT_EQ(e.kind(), QuarnErrorKind::Parse);
    }
  }
  // With the type changed to "vector" no page needs converting, so even six bytes that are no PDF
  // pass through without a parse error.
  PageSurvey vector = pages[0];
  vector.content_type = "vector";
  const OptimizeReport r = optimize(junk, {vector}, ctx);
  EXPECT_EQ(r.output, junk);
  EXPECT_EQ(r.plans[0].action, "skip");
  EXPECT_EQ(r.pages_skipped, 1u);
}

}  // namespace
}  // namespace norva::quarn
