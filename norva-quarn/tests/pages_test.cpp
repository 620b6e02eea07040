// Counting pages and cutting page ranges.
#include <gtest/gtest.h>
#include "norva-quarn/src/qpdf.hpp"

#include "norva-quarn/src/error.hpp"
#include "norva-quarn/src/pages.hpp"
#include "norva-quarn/tests/pdf_fixtures.hpp"

namespace norva::quarn {
namespace {

using testing::Bytes;

class PagesTest : public ::testing::Test {
 protected:
  testing::Contexts contexts;
  Context ctx = contexts.without_pdfium();
  Bytes three = testing::text_pdf(3);
};

std::string page_line(int n) {
  return "Page " + std::to_string(n) + " of the loan file|Member statement line two";
}

TEST_F(PagesTest, CountsThePageMap) {
  EXPECT_EQ(count_pages(three, ctx), 3u);
  EXPECT_EQ(count_pages(testing::PdfBuilder().write(), ctx), 0u);
  EXPECT_EQ(count_pages(testing::inherited_pdf(), ctx), 2u);
}

TEST_F(PagesTest, SplitRangesWithTheirClampingRules) {
  struct Case {
    uint32_t first, last;
    std::vector<int> pages;
  };
  for (const Case& c :
       {Case{0, 0, {1}}, Case{1, 99, {2, 3}}, Case{2, 0, {3}}, Case{0, 2, {1, 2, 3}}}) {
    const Bytes out = split_range(three, c.first, c.last, ctx);
    std::vector<std::string> expected;
    for (int n : c.pages) expected.push_back(page_line(n));
    EXPECT_EQ(testing::page_strings(out), expected) << c.first << ".." << c.last;
    EXPECT_EQ(std::string(out.begin(), out.begin() + 8), "%PDF-1.3");
  }
}

TEST_F(PagesTest, SplitRefusals) {
  const std::pair<Bytes, std::string> cases[] = {
      {three, "PDF parse error: requested startPage=3 exceeds source page count 3"},
      {testing::PdfBuilder().write(), "PDF parse error: document has zero pages"},
  };
  for (const auto& [pdf, message] : cases) {
    try {
      split_range(pdf, 3, 5, ctx);
      ADD_FAILURE() << "split";
    } catch (const QuarnError& e) {
      EXPECT_EQ(e.kind(), QuarnErrorKind::Parse);
      EXPECT_EQ(e.what(), message);
    }
  }
}

TEST_F(PagesTest, LeftOutPagesAreNotWritten) {
  const Bytes ten = testing::text_pdf(10);
  const Bytes one = split_range(ten, 4, 4, ctx);
  QPDF in, out;
  testing::pages_of(in, ten);
  testing::pages_of(out, one);
  EXPECT_EQ(testing::page_strings(one), std::vector<std::string>{page_line(5)});
  // Catalog, page tree, one page with its content, the shared font.
  EXPECT_EQ(out.getObjectCount(), 5u);
  EXPECT_LT(out.getObjectCount(), in.getObjectCount());
}

TEST_F(PagesTest, KeptPagesKeepWhatTheyInherited) {
  const Bytes out = split_range(testing::inherited_pdf(), 1, 1, ctx);
  QPDF q;
  std::vector<QPDFObjectHandle> pages = testing::pages_of(q, out);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].getKey("/MediaBox").unparse(), "[ 0 0 595 842 ]");
  EXPECT_TRUE(pages[0].getKey("/Resources").getKey("/Font").isDictionary());
}

TEST_F(PagesTest, AsciiHeaderCommentGetsTheBinaryMarker) {
  const Bytes ascii = testing::with_header_comment(three, "abcd");
  const Bytes out = split_range(ascii, 0, 0, ctx);
  const std::string head(out.begin(), out.begin() + 15);
  EXPECT_EQ(head, std::string("%PDF-1.3\n%\xBB\xAD\xC0\xDE\n"));
  // A binary comment stays binary.
  const Bytes kept = split_range(three, 0, 0, ctx);
  EXPECT_EQ(std::string(kept.begin() + 9, kept.begin() + 15),
            std::string(three.begin() + 9, three.begin() + 15));
}

}  // namespace
}  // namespace norva::quarn
