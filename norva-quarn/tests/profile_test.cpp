// Profiling: page classes, text statistics, images and their resolution, the content scan.
#include <gtest/gtest.h>
#include "norva-quarn/src/qpdf.hpp"

#include "norva-quarn/src/error.hpp"
#include "norva-quarn/src/profile.hpp"
#include "norva-quarn/tests/pdf_fixtures.hpp"

namespace norva::quarn {
namespace {

using testing::Bytes;
using testing::PdfBuilder;

// Tests that build a document mostly go through both(), so one set of expectations covers the runs
// with and without PDFium.
class ProfileTest : public ::testing::Test {
 protected:
  testing::Contexts contexts;

  // Profiles with and without PDFium; both must agree on everything but the text layout.
  PdfSurvey both(const Bytes& pdf) {
    ::testing::internal::CaptureStderr();
    // Whatever this run prints to stderr is captured and dropped, so it stays out of the test log.
    PdfSurvey without = profile(pdf, contexts.without_pdfium());
    ::testing::internal::GetCapturedStderr();
    PdfSurvey with = profile(pdf, contexts.with_pdfium());
    EXPECT_EQ(without.pages.size(), with.pages.size());
    for (size_t i = 0; i < with.pages.size(); ++i) {
      EXPECT_EQ(without.pages[i].content_type, with.pages[i].content_type) << "page " << i;
      EXPECT_EQ(without.pages[i].char_count, with.pages[i].char_count) << "page " << i;
    }
    EXPECT_EQ(without.dominant_content_type, with.dominant_content_type);
    // The caller gets the survey made with PDFium, so checks on page text in the tests see
    // PDFium's layout.
    return with;
  }
};

// A run without spaces: n characters and a single word.
std::string chars(int n) { return std::string(static_cast<size_t>(n), 'x'); }

TEST_F(ProfileTest, ScannedTextAndVectorPages) {
  PdfBuilder b;
  // 612 pt is 8.5 inches and 792 pt is 11, so 2550 by 3300 pixels is 300 dpi in both directions.
  QPDFObjectHandle scan = b.jpeg_image(testing::gradient_jpeg(2550, 3300, true, 40), 2550, 3300);
  b.add_image_page({scan});                                                   // a scanned page
  b.add_text_page("Loan application of a member with enough text to count");  // text
  b.add_vector_page();                                                        // drawing only
  // This page and the next differ by one character and sit on both sides of the limit: beside a
  // picture, 29 characters still count as a scan, 30 make the page hybrid.
  b.add_image_page({b.jpeg_image(testing::gradient_jpeg(64, 64), 64, 64)}, 612, 792, chars(29));
  b.add_image_page({b.jpeg_image(testing::gradient_jpeg(64, 64), 64, 64)}, 612, 792, chars(30));
  const PdfSurvey s = both(b.write());
  ASSERT_EQ(s.pages.size(), 5u);
  EXPECT_EQ(s.pages[0].content_type, "scanned");
  EXPECT_EQ(s.pages[0].image_dpi, 300u);  // 2550 px across 612 pt
  EXPECT_EQ(s.pages[0].color_mode, "rgb");
  EXPECT_EQ(s.pages[0].image_count, 1u);
  EXPECT_TRUE(s.pages[0].has_images);
  // A page of plain text has no class of its own; it shares "vector" with the page that only
  // draws, and the character count tells them apart.
  EXPECT_EQ(s.pages[1].content_type, "vector");
  EXPECT_EQ(s.pages[1].word_count, 10u);
  EXPECT_EQ(s.pages[2].content_type, "vector");
  EXPECT_EQ(s.pages[2].char_count, 0u);
  EXPECT_EQ(s.pages[3].content_type, "scanned");
  EXPECT_EQ(s.pages[3].char_count, 29u);
  // The 29 characters are counted above, yet a scanned page keeps no text.
  EXPECT_EQ(s.pages[3].text, "");
  EXPECT_EQ(s.pages[4].content_type, "hybrid");
  EXPECT_NE(s.pages[4].text.find(chars(30)), std::string::npos);
  // Two scanned, two vector and one hybrid page leave no class with a majority.
  EXPECT_EQ(s.dominant_content_type, "mixed");
  EXPECT_EQ(s.repair, RepairKind::None);
}

TEST_F(ProfileTest, ColourModesAndDominantType) {
  PdfBuilder b;
  // A 4 by 4 picture needs 16 bytes in gray, 48 in RGB and 64 in CMYK, one byte per component.
  auto gray = [&] { return b.raw_image(std::string(16, 'g'), 4, 4, "/DeviceGray"); };
  auto rgb = [&] { return b.raw_image(std::string(48, 'c'), 4, 4, "/DeviceRGB"); };
  // The first two pages hold the same pictures in opposite order: one colour picture makes the
  // page "rgb" wherever it stands.
  b.add_image_page({rgb(), gray()});
  b.add_image_page({gray(), rgb()});
  b.add_image_page({b.raw_image(std::string(64, 'k'), 4, 4, "/DeviceCMYK")});
  b.add_image_page({gray()});
  b.add_image_page(
      {b.raw_image(std::string(16, 'i'), 4, 4, "[/Indexed /DeviceRGB 1 <000000FFFFFF>]")});
  const PdfSurvey s = both(b.write());
  // CMYK is reported as "rgb" too, and an indexed picture gives no mode although its palette is
  // RGB.
  const std::optional<std::string> expected[] = {"rgb", "rgb", "rgb", "grayscale", std::nullopt};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(s.pages[i].color_mode, expected[i]) << "page " << i;
  EXPECT_EQ(s.dominant_content_type, "scanned");
  // Without pages there is no dominant type at all, rather than a default one.
  EXPECT_FALSE(both(PdfBuilder().write()).dominant_content_type.has_value());
}

TEST_F(ProfileTest, TextStatistics) {
  // White space is not counted, which leaves a, b and c; the blank line splits paragraphs with
  // CRLF line ends as well.
  const TextStats a = text_stats("a b\r\n\r\nc");
  EXPECT_EQ(a.chars, 3u);
  EXPECT_EQ(a.words, 3u);
  EXPECT_EQ(a.paragraphs, 2u);
  const TextStats one = text_stats("word");
  EXPECT_EQ(one.paragraphs, 1u);
  const TextStats spaces =
      text_stats("\xc2\xa0\xe3\x80\x80 caf\xc3\xa9 \n\n \n\n");  // NBSP, ideographic space
  // "café" is five bytes but four characters, and the trailing blank lines open no further
  // paragraph.
  EXPECT_EQ(spaces.chars, 4u);
  EXPECT_EQ(spaces.words, 1u);
  EXPECT_EQ(spaces.paragraphs, 1u);
  EXPECT_EQ(text_stats("").paragraphs, 0u);
}

TEST_F(ProfileTest, ContentScanReadsTextOperators) {
  PdfBuilder b;
  QPDFObjectHandle page = b.add_vector_page();
  // The gap of -250 inside the TJ array shows as a space between "Hel" and "lo". The hex string
  // starts with the UTF-16 byte order mark, so 00E9 is read as one character and comes out as the
  // UTF-8 bytes C3 A9.
  page.replaceKey("/Contents",
                  QPDFObjectHandle::newStream(
                      &b.pdf(), "BT (A) Tj 0 -14 Td [(Hel) -250 (lo)] TJ T* <FEFF00E9> Tj ET"));
  const Bytes pdf = b.write();
  const Document doc = parse_document(pdf);
  EXPECT_EQ(scan_page_text(doc, 1), "A\nHel lo \n\xc3\xa9\n");
}

TEST_F(ProfileTest, PdfiumSurveyLinesAndRepair) {
  Bytes pdf = testing::text_pdf(2);
  pdf.insert(pdf.end(), 100000, 0);  // beyond where the reader looks for startxref
  platform::MapEnvironment debug = contexts.with_vars;
  debug.set("NORVA_QUARN_DEBUG_PDFIUM", "1");
  ::testing::internal::CaptureStderr();
  const PdfSurvey s = profile(pdf, {&debug, platform::default_env(), ""});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.repair, RepairKind::TrailingBytesTrimmed);
  // Both lines are searched as one string, so they must follow each other in page order with
  // nothing between them.
  EXPECT_NE(
      err.find("[quarn/pdfium] survey page=1 chars=40\n[quarn/pdfium] survey page=2 chars=40\n"),
      std::string::npos)
      << err;
  EXPECT_EQ(s.pages[0].char_count, 40u);
}

TEST_F(ProfileTest, MissingPageIsAParseError) {
  const Bytes pdf = testing::text_pdf(1);
  const Document doc = parse_document(pdf);
  try {
    // Pages count from 1 here, so 2 is the first number past the end of this document.
    classify_page(doc, 2, nullptr);
    FAIL();
  } catch (const QuarnError& e) {
    EXPECT_STREQ(e.what(), "PDF parse error: page 2 not found");
  }
}

}  // namespace
}  // namespace norva::quarn
