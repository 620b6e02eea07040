// Counting pages and cutting page ranges.
#include <fmt/format.h>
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

// A copy of `pdf` whose encryption dictionary has `from` replaced by `to` (same length).
Bytes with_encryption_entry(const Bytes& pdf, const std::string& from, const std::string& to) {
  std::string text = testing::as_string(pdf);
  const size_t filter = text.find("/Filter /Standard");
  const size_t begin = text.rfind(" obj", filter);
  const size_t at = text.find(from, begin);
  if (filter == std::string::npos || at == std::string::npos || at > text.find("endobj", filter) ||
      from.size() != to.size())
    throw std::runtime_error("no " + from + " in the encryption dictionary");
  text.replace(at, from.size(), to);
  return testing::as_bytes(text);
}

// Three text pages with RC4 (revision 3) or AES-128 (revision 4) encryption and an empty user
// password.
Bytes encrypted_three(bool aes) {
  testing::PdfBuilder b;
  for (int i = 1; i <= 3; ++i)
    b.add_text_page("Page " + std::to_string(i) + " of the loan file\nMember statement line two");
  QPDFWriter w(b.pdf());
  w.setOutputMemory();
  w.setStaticID(true);
  if (aes)
    w.setR4EncryptionParametersInsecure("", "owner", true, true, true, true, true, true,
                                        qpdf_r3p_full, true, true);
  else
    w.setR3EncryptionParametersInsecure("", "owner", true, true, true, true, true, true,
                                        qpdf_r3p_full);
  w.write();
  auto buffer = w.getBufferSharedPointer();
  return Bytes(buffer->getBuffer(), buffer->getBuffer() + buffer->getSize());
}

TEST_F(PagesTest, SplitOfAMalformedKeyLengthIsWrittenDecrypted) {
  struct Case {
    bool aes;
    std::string length;  // the encryption dictionary's /Length
    bool stays_encrypted;
  };
  for (const Case& c :
       {Case{false, "128", true}, Case{false, "5  ", false}, Case{false, "129", false},
        Case{true, "128", true}, Case{true, "40 ", false}}) {
    const Bytes pdf =
        with_encryption_entry(encrypted_three(c.aes), "/Length 128", "/Length " + c.length);
    const Bytes out = split_range(pdf, 1, 1, ctx);
    EXPECT_EQ(testing::page_strings(out), std::vector<std::string>{page_line(2)}) << c.length;
    QPDF q;
    testing::pages_of(q, out);
    EXPECT_EQ(q.isEncrypted(), c.stays_encrypted) << c.length;
    EXPECT_FALSE(q.anyWarnings()) << c.length;
  }
}

// A one-page file whose header is "%PDF-1.4", a line break and `comment` (written as given).
Bytes with_header(const std::string& comment) {
  const std::string content = "BT /F1 12 Tf 72 720 Td (Marked page) Tj ET";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string text = "%PDF-1.4\n" + comment;
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(text.size());
    text += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = text.size();
  text += "xref\n0 6\n0000000000 65535 f \n";
  for (size_t o : offsets) text += fmt::format("{:010} 00000 n \n", o);
  text += fmt::format("trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", xref);
  return testing::as_bytes(text);
}

TEST_F(PagesTest, SplitKeepsAProperOrEmptyMarkerAndReplacesAnAsciiOne) {
  const std::pair<std::string, std::string> cases[] = {
      // the input's second line, the output's second line
      {"%\xE2\xE3\xCF\xD3\n", "%\xE2\xE3\xCF\xD3"},
      {"%\xB5\xB5\xB5\xB5\xB5\xB5\xB5\xB5\xB5\xB5\n", "%\xB5\xB5\xB5\xB5\xB5\xB5\xB5\xB5\xB5\xB5"},
      {"%\x80\r\n", "%\x80"},
      {"%\n", "%"},
      {"", ""},  // no comment line at all
      {"%ascii text\n", "%\xBB\xAD\xC0\xDE"},
      {"%\xE2\xE3 \xCF\n", "%\xBB\xAD\xC0\xDE"},
  };
  for (const auto& [comment, expected] : cases) {
    const Bytes out = split_range(with_header(comment), 0, 0, ctx);
    const std::string text = testing::as_string(out);
    ASSERT_TRUE(text.starts_with("%PDF-1.4\n")) << comment;
    EXPECT_EQ(text.substr(9, text.find('\n', 9) - 9), expected) << comment;
    // The output reads strictly: every offset still points at its object.
    const Document doc = parse_document(out);
    EXPECT_EQ(doc.page_count(), 1u);
    EXPECT_EQ(testing::page_strings(out), std::vector<std::string>{"Marked page"});
  }
}

}  // namespace
}  // namespace norva::quarn
