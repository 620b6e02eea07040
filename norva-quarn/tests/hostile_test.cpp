// Hostile files: every operation stays within bounded memory and time, and refuses with a clear
// error where it cannot go on.
#include <gtest/gtest.h>
#include <zlib.h>
#include "norva-quarn/src/qpdf.hpp"

#include "norva-quarn/src/error.hpp"
#include "norva-quarn/src/metadata.hpp"
#include "norva-quarn/src/pages.hpp"
#include "norva-quarn/src/profile.hpp"
#include "norva-quarn/src/render.hpp"
#include "norva-quarn/tests/pdf_fixtures.hpp"

namespace norva::quarn {
namespace {

using testing::Bytes;
using testing::PdfBuilder;

// `size` zero bytes compressed with deflate, streamed so the input never sits in memory.
std::string deflated_zeros(size_t size) {
  z_stream zs{};
  deflateInit(&zs, 9);
  std::string out;
  std::vector<char> zeros(1 << 20, 0);
  char buffer[1 << 16];
  // The same megabyte of zeros is fed in each round, so 256 MiB takes 256 rounds. `left` reaches 0
  // in the last one, which is when deflate is told to finish; a size of 0 does so in the first.
  for (size_t left = size;;) {
    const size_t n = std::min(left, zeros.size());
    zs.next_in = reinterpret_cast<Bytef*>(zeros.data());
    zs.avail_in = static_cast<uInt>(n);
    left -= n;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc;
    // A full output buffer may mean that deflate holds more, so it is called again until it leaves
    // room.
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buffer);
      zs.avail_out = sizeof buffer;
      rc = deflate(&zs, flush);
      out.append(buffer, sizeof buffer - zs.avail_out);
    } while (zs.avail_out == 0);
    if (rc == Z_STREAM_END) break;
  }
  deflateEnd(&zs);
  return out;
}

class HostileTest : public ::testing::Test {
 protected:
  testing::Contexts contexts;
  // Declared after `contexts`: members are initialised in declaration order, and this initialiser
  // uses it.
  Context ctx = contexts.with_pdfium();

  // Gives the message of a QuarnError, or "no error" when `f` returns, so one comparison checks
  // both that it threw and what it said. Other exception types pass through and fail the test.
  static std::string error_of(const std::function<void()>& f) {
    try {
      f();
    } catch (const QuarnError& e) {
      return e.what();
    }
    return "no error";
  }
};

TEST_F(HostileTest, PageCountInTheMillionsIsRefused) {
  PdfBuilder b;
  QPDFObjectHandle page = b.add_text_page("one page, many references");
  QPDFObjectHandle root = b.pdf().getRoot().getKey("/Pages");
  // One page object referenced a million times: few objects in the file, but five times the limit
  // of 200000 nodes for whoever walks /Kids.
  std::vector<QPDFObjectHandle> kids(1'000'000, page);
  root.replaceKey("/Kids", QPDFObjectHandle::newArray(kids));
  root.replaceKey("/Count", QPDFObjectHandle::newInteger(1'000'000));
  const Bytes pdf = b.write();
  EXPECT_EQ(error_of([&] { count_pages(pdf, ctx); }),
            "PDF parse error: the page tree has more than 200000 nodes");
}

TEST_F(HostileTest, LoopsInThePageTreeEndTheWalk) {
  PdfBuilder b;
  b.add_text_page("first");
  QPDFObjectHandle root = b.pdf().getRoot().getKey("/Pages");
  QPDFObjectHandle kids = root.getKey("/Kids");
  kids.appendItem(root);  // the tree contains itself
  const Bytes pdf = b.write();
  // The root met again inside its own /Kids adds nothing to the count and raises no error.
  EXPECT_EQ(count_pages(pdf, ctx), 1u);
}

TEST_F(HostileTest, DeepNestingDoesNotExhaustTheStack) {
  PdfBuilder b;
  QPDFObjectHandle page = b.add_text_page("nested");
  const Bytes plain = b.write();
  std::string text = testing::as_string(plain);
  // An object of a hundred thousand nested arrays, appended as an update the reader must parse.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The last startxref is the one in force. Adding 10 skips its nine letters and the line end, up
  // to the offset that /Prev must repeat.
  const size_t startxref = std::stoul(text.substr(text.rfind("startxref") + 10));
  // Where the new object will begin, taken before the text grows; the cross-reference entry has to
  // hold exactly this number.
  const size_t offset = text.size();
  text += "99 0 obj\n" + deep + "\nendobj\n";
  const size_t xref = text.size();
  char entry[32];
  // Entries have a fixed width of 20 bytes, so offset 1234 is written as "0000001234 00000 n " and
  // a line end.
  std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
  text += std::string("xref\n99 1\n") + entry + "trailer\n<< /Size 100 /Root 1 0 R /Prev " +
          std::to_string(startxref) + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  ::testing::internal::CaptureStderr();
  const std::string message =
      error_of([&] { profile(testing::as_bytes(text), contexts.without_pdfium()); });
  ::testing::internal::GetCapturedStderr();
  // Skipping the object and refusing the file are both accepted; what matters is that the call
  // comes back at all.
  EXPECT_TRUE(message == "no error" || message.starts_with("PDF parse error: ")) << message;
}

TEST_F(HostileTest, ContentThatInflatesFarBeyondTheCapIsReadOnlyInPart) {
  PdfBuilder b;
  QPDFObjectHandle page = b.add_vector_page();
  QPDFObjectHandle content =
      QPDFObjectHandle::newStream(&b.pdf(), deflated_zeros(size_t{256} << 20));
  content.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
  page.replaceKey("/Contents", content);
  const Bytes pdf = b.write();
  // Shows that the file itself is small, so its decoded size alone, 268435456 bytes, puts the
  // limits to work.
  ASSERT_LT(pdf.size(), 2'000'000u);
  const PdfSurvey s = profile(pdf, contexts.without_pdfium());
  ASSERT_EQ(s.pages.size(), 1u);
  EXPECT_EQ(s.pages[0].content_type, "vector");
}

TEST_F(HostileTest, ImageThatInflatesBeyondItsSizeGivesNoFrame) {
  PdfBuilder b;
  // Declares 1000 x 1000 pixels of three 8-bit samples, 3000000 bytes; the data put in below
  // inflates to 67108864.
  QPDFObjectHandle image = b.raw_image("", 1000, 1000, "/DeviceRGB", 8, false);
  image.replaceStreamData(deflated_zeros(size_t{64} << 20),
                          QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
  b.add_image_page({image});
  EXPECT_TRUE(extract_frames(b.write(), 0, ctx).empty());
}

// About 1 MB that inflates to 1 GiB, drawn by page 1 as its content or as the appearance of an
// annotation; page 2 is text.
Bytes bomb_pdf(bool as_appearance) {
  // Compressed once and shared, since both forms of the file need the same gigabyte of zeros.
  static const std::string bomb = deflated_zeros(size_t{1} << 30);
  PdfBuilder b;
  QPDFObjectHandle page = b.add_vector_page();
  b.add_text_page("The second page of the loan file, read by PDFium");
  QPDFObjectHandle stream = QPDFObjectHandle::newStream(&b.pdf(), bomb);
  stream.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
  // The stream becomes a form that the annotation draws through /AP /N. The page keeps its small
  // vector content, so a check of /Contents alone would not notice it.
  if (as_appearance) {
    stream.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    stream.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 100 100]"));
    QPDFObjectHandle annot = b.pdf().makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Annot /Subtype /Square /Rect [100 100 200 200] /F 4 /AP << >> >>"));
    annot.getKey("/AP").replaceKey("/N", stream);
    page.replaceKey("/Annots", QPDFObjectHandle::newArray({annot}));
  } else {
    page.replaceKey("/Contents", stream);
  }
  return b.write();
}

TEST_F(HostileTest, PagesDrawingContentBeyondTheLimitAreRefusedBeforeLoading) {
  // 33554432 bytes are 32 MiB, a thirty-second of what the stream inflates to. The message counts
  // pages from 1, while render_page takes index 0.
  const std::string refused =
      "PDF process error: the content of page 1 decodes to more than 33554432 bytes";
  for (bool as_appearance : {false, true}) {
    SCOPED_TRACE(as_appearance ? "appearance" : "content");
    const Bytes pdf = bomb_pdf(as_appearance);
    ASSERT_LT(pdf.size(), 2'000'000u);
    EXPECT_EQ(error_of([&] { render_page(pdf, 0, 72, ctx); }), refused);
    // Thumbnails skip the page, with either rasteriser; the text page still renders.
    const ThumbnailOptions options{72, 100};
    for (const auto& thumbs : {render_thumbnails(pdf, {0, 1}, options, ctx),
                               render_thumbnails_fallback(pdf, {0, 1}, options, ctx)}) {
      // The list is shorter than the request, so a result must be matched by its page_index and
      // not by its position.
      ASSERT_EQ(thumbs.size(), 1u);
      EXPECT_EQ(thumbs[0].page_index, 1u);
    }
    // The survey reads that page's text itself, within its limit, and PDFium's for the rest.
    const PdfSurvey s = profile(pdf, ctx);
    ASSERT_EQ(s.pages.size(), 2u);
    EXPECT_EQ(s.pages[0].content_type, "vector");
    // Neither the zeros nor the vector drawing yields text, and unlike render_page the survey does
    // not throw for this page.
    EXPECT_EQ(s.pages[0].text, "");
    EXPECT_EQ(s.pages[1].text, "The second page of the loan file, read by PDFium");
  }
}

}  // namespace
}  // namespace norva::quarn
