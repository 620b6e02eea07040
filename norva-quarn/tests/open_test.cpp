// Opening and repairing: a file as it is, junk after %%EOF trimmed, a file cut short refused,
// and PDFium rebuilding what the reader cannot read.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "norva-quarn/src/document.hpp"
#include "norva-quarn/src/error.hpp"
#include "norva-quarn/src/pages.hpp"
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
  // The split of a rebuilt file is cut from PDFium's copy.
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

}  // namespace
}  // namespace norva::quarn
