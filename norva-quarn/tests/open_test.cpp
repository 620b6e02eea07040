// Opening and repairing: a file as it is, junk after %%EOF trimmed, a file cut short refused,
// and PDFium rebuilding what the reader cannot read.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "norva-platform/src/log_line.hpp"
#include "norva-quarn/src/document.hpp"
#include "norva-quarn/src/error.hpp"
#include "norva-quarn/src/pages.hpp"
#include "norva-quarn/src/profile.hpp"
#include "norva-quarn/src/render.hpp"
#include "norva-quarn/tests/pdf_fixtures.hpp"

namespace norva::quarn {
namespace {

using testing::as_bytes;
using testing::as_string;
using testing::Bytes;

constexpr std::string_view kTruncationNote =
    " (no complete %%EOF trailer was found, so the file is either truncated or not a PDF; a "
    "recovered copy would be silently incomplete)";

class OpenTest : public ::testing::Test {
 protected:
  testing::Contexts contexts;
  Bytes valid = testing::text_pdf(3);

  // Opens with stderr captured; returns the document or rethrows, leaving the text in `err`.
  Document open(const Bytes& bytes, const Context& ctx) {
    ::testing::internal::CaptureStderr();
    try {
      Document doc = open_document_repairing(bytes, ctx);
      err = ::testing::internal::GetCapturedStderr();
      return doc;
    } catch (...) {
      err = ::testing::internal::GetCapturedStderr();
      throw;
    }
  }
  std::string open_error(const Bytes& bytes, const Context& ctx) {
    try {
      open(bytes, ctx);
    } catch (const QuarnError& e) {
      EXPECT_EQ(e.kind(), QuarnErrorKind::Parse);
      return e.what();
    }
    ADD_FAILURE() << "opened";
    return {};
  }
  std::string err;
};

TEST_F(OpenTest, ValidFileNeedsNoRepair) {
  Document doc = open(valid, contexts.with_pdfium());
  EXPECT_EQ(doc.repair(), RepairKind::None);
  EXPECT_EQ(doc.page_count(), 3u);
  EXPECT_EQ(err, "");
}

TEST_F(OpenTest, JunkAfterTheEndMarkerIsTrimmed) {
  const std::string text = as_string(valid);
  const size_t after_marker = text.size() - (text.rfind("%%EOF") + 5);  // the writer's line break
  Bytes junk = valid;
  junk.insert(junk.end(), 4096, 0);
  Document doc = open(junk, contexts.without_pdfium());
  EXPECT_EQ(doc.repair(), RepairKind::TrailingBytesTrimmed);
  EXPECT_EQ(doc.page_count(), 3u);
  EXPECT_EQ(err, "[quarn] dropped " + std::to_string(after_marker + 4096) +
                     " trailing byte(s) after a %%EOF to parse a damaged PDF\n");
}

TEST_F(OpenTest, FileCutInsideAnObjectIsRefusedWithoutAskingPdfium) {
  const std::string text = as_string(valid);
  const Bytes cut = as_bytes(text.substr(0, text.find(" obj", text.size() / 2) + 10));
  platform::MapEnvironment debug = contexts.with_vars;
  debug.set("NORVA_QUARN_DEBUG_PDFIUM", "1");
  const std::string message = open_error(cut, {&debug, platform::default_env(), ""});
  EXPECT_EQ(message, fmt::format("PDF parse error: can't find startxref{}", kTruncationNote));
  EXPECT_EQ(err, "");  // PDFium was not bound
}

// An incremental update whose cross-reference offset is wrong and whose final %%EOF is missing.
Bytes broken_update(const Bytes& valid) {
  std::string text = as_string(valid);
  text +=
      "7 0 obj\n<< /Note (update) >>\nendobj\nxref\n7 1\n0000000000 00000 n \ntrailer\n<< /Size 8 "
      "/Root 1 0 R /Prev 9 >>\nstartxref\n99999\n";
  return as_bytes(text);
}

TEST_F(OpenTest, UpdateWithoutFinalMarkerIsRebuiltByPdfium) {
  Document doc = open(broken_update(valid), contexts.with_pdfium());
  EXPECT_EQ(doc.repair(), RepairKind::RebuiltByPdfium);
  EXPECT_EQ(doc.page_count(), 3u);
  EXPECT_TRUE(err.starts_with("[quarn] rebuilt a damaged PDF with pdfium (")) << err;
  // Splitting a rebuilt file takes the pages from PDFium's copy.
  ::testing::internal::CaptureStderr();
  const Bytes one = split_range(broken_update(valid), 1, 1, contexts.with_pdfium());
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing::page_strings(one),
            std::vector<std::string>{"Page 2 of the loan file|Member statement line two"});
}

TEST_F(OpenTest, FileEndingWithTheMarkerIsNotTrimmedButRebuilt) {
  std::string text = as_string(valid);
  text.erase(text.find_last_not_of("\r\n") + 1);  // ends exactly with %%EOF
  const size_t offset = text.rfind("startxref") + 10;
  text.replace(offset, text.find('\n', offset) - offset, "12");  // a wrong xref offset
  const Bytes damaged = as_bytes(text);

  Document doc = open(damaged, contexts.with_pdfium());
  EXPECT_EQ(doc.repair(), RepairKind::RebuiltByPdfium);
  EXPECT_EQ(err, "[quarn] rebuilt a damaged PDF with pdfium (xref not found (offset 12))\n");

  // Without PDFium only the reader's first error remains.
  EXPECT_EQ(open_error(damaged, contexts.without_pdfium()),
            "PDF parse error: xref not found (offset 12)");
}

TEST_F(OpenTest, BytesThatAreNoPdfFailWithTheFirstError) {
  platform::MapEnvironment debug = contexts.with_vars;
  debug.set("NORVA_QUARN_DEBUG_PDFIUM", "true");
  EXPECT_EQ(open_error(as_bytes("hello, this is no document at all"),
                       {&debug, platform::default_env(), ""}),
            "PDF parse error: can't find startxref");
  EXPECT_NE(
      err.find("[quarn/pdfium] rebuild failed: PDF parse error: pdfium could not open the file: "
               "file not in PDF format or corrupted\n"),
      std::string::npos)
      << err;
}

TEST_F(OpenTest, EncryptedWithAnEmptyUserPasswordOpens) {
  testing::PdfBuilder b;
  b.add_text_page("Confidential member statement");
  Document doc = open(b.write_encrypted(), contexts.without_pdfium());
  EXPECT_EQ(doc.repair(), RepairKind::None);
  EXPECT_EQ(doc.page_count(), 1u);
}

// A two-page file whose page 2 object is stored under generation 1 while the cross-reference
// table and the page tree name generation 0: the strict reader cannot read it there.
Bytes unreadable_second_page(const Bytes& valid, int& object, size_t& at) {
  QPDF q;
  object = testing::pages_of(q, valid).at(1).getObjectID();
  std::string text = as_string(valid);
  const std::string header = fmt::format("\n{} 0 obj\n", object);
  at = text.find(header) + 1;
  text.replace(at, header.size() - 1, fmt::format("{} 1 obj\n", object));
  return as_bytes(text);
}

TEST_F(OpenTest, PageTreeWithAnUnreadablePageIsRebuiltNotShortened) {
  const Bytes two = testing::text_pdf(2);
  int object = 0;
  size_t at = 0;
  const Bytes damaged = unreadable_second_page(two, object, at);
  const std::string first_error =
      fmt::format("object {} 0 of the page tree cannot be read: expected {} 0 obj (offset {})",
                  object, object, at);

  Document doc = open(damaged, contexts.with_pdfium());
  EXPECT_EQ(doc.repair(), RepairKind::RebuiltByPdfium);
  EXPECT_EQ(doc.page_count(), 2u);
  EXPECT_EQ(err, "[quarn] rebuilt a damaged PDF with pdfium (" + first_error + ")\n");

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(count_pages(damaged, contexts.with_pdfium()), 2u);
  const Bytes second = split_range(damaged, 1, 1, contexts.with_pdfium());
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing::page_strings(second),
            std::vector<std::string>{"Page 2 of the loan file|Member statement line two"});

  // Without PDFium the damage is an error, not a shorter file.
  EXPECT_EQ(open_error(damaged, contexts.without_pdfium()), "PDF parse error: " + first_error);
}

// A one-page file whose cross-reference table gives the page the offset of its content stream
// and the content stream an offset inside the page: PDFium counts the page but cannot read it,
// so its rebuilt copy has none.
Bytes misplaced_page_entry() {
  const std::string content = "BT /F1 24 Tf 72 720 Td (Misplaced) Tj ET";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string text = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(text.size());
    text += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const size_t page_at = offsets[2];
  offsets[2] = offsets[3];
  offsets[3] = page_at + 20;
  const size_t xref = text.size();
  text += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (size_t offset : offsets) text += fmt::format("{:010} 00000 n \n", offset);
  text += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n",
                      objects.size() + 1, xref);
  return as_bytes(text);
}

TEST_F(OpenTest, PageThatPdfiumsCopyLosesIsRebuiltByQpdfAndToldOnce) {
  const Bytes damaged = misplaced_page_entry();
  const platform::LogLineCapture lines;
  Document doc = open_document_repairing(damaged, contexts.with_pdfium());
  EXPECT_EQ(doc.repair(), RepairKind::RebuiltByQpdf);
  EXPECT_EQ(doc.page_count(), 1u);
  // Every step of a processing pass opens the file again; the repair is told once.
  EXPECT_EQ(count_pages(damaged, contexts.with_pdfium()), 1u);
  EXPECT_EQ(profile(damaged, contexts.with_pdfium()).repair, RepairKind::RebuiltByQpdf);
  EXPECT_EQ(testing::page_strings(split_range(damaged, 0, 0, contexts.with_pdfium())),
            std::vector<std::string>{"Misplaced"});
  ThumbnailOptions options;
  options.dpi = 50;
  const std::vector<PageThumbnail> thumbs =
      render_thumbnails(damaged, {0}, options, contexts.with_pdfium());
  ASSERT_EQ(thumbs.size(), 1u);
  EXPECT_FALSE(thumbs[0].jpeg.empty());
  // The capture keeps lines of every level (the binding's debug lines too): the notices.
  std::string notices;
  for (std::string_view rest = lines.text(); !rest.empty();) {
    const std::string_view line = rest.substr(0, rest.find('\n') + 1);
    rest.remove_prefix(line.size());
    if (line.starts_with("[quarn]")) notices += line;
  }
  EXPECT_EQ(notices,
            "[quarn] rebuilt a damaged PDF with qpdf (object 3 0 of the page tree cannot be read: "
            "expected 3 0 obj (offset " +
                std::to_string(as_string(damaged).find("4 0 obj")) + "))\n");
}

}  // namespace
}  // namespace norva::quarn
