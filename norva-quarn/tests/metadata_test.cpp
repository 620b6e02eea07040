// Document information, page boxes and the frames of a page.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <vips/vips8>
#include "norva-json/src/record.hpp"
#include "norva-quarn/src/qpdf.hpp"

#include "norva-quarn/src/error.hpp"
#include "norva-quarn/src/metadata.hpp"
#include "norva-quarn/src/pages.hpp"
#include "norva-quarn/tests/pdf_fixtures.hpp"

namespace norva::quarn {
namespace {

using testing::Bytes;
using testing::PdfBuilder;
using namespace std::string_literals;

class MetadataTest : public ::testing::Test {
 protected:
  testing::Contexts contexts;
  // Made without PDFium; the test of the unreadable information dictionary asks `contexts` for one
  // that has it.
  Context ctx = contexts.without_pdfium();
};

// `indirect` decides whether the trailer refers to the dictionary as an object of its own or holds
// it directly. The tests below expect values from the first form and nulls from the second.
void set_info(PdfBuilder& b, bool indirect) {
  QPDFObjectHandle info = QPDFObjectHandle::parse(
      "<< /Producer (Norva Scan 2.1) /Creator /LoanDesk /CreationDate (D:20240131120000Z) >>");
  b.pdf().getTrailer().replaceKey("/Info", indirect ? b.pdf().makeIndirectObject(info) : info);
}

TEST_F(MetadataTest, InfoOfAnEncryptedFileWithForms) {
  PdfBuilder b;
  b.add_text_page("Encrypted statement");
  set_info(b, true);
  // The list of fields is empty, yet has_forms is expected to be true: the presence of /AcroForm
  // decides, not the number of fields.
  b.pdf().getRoot().replaceKey("/AcroForm", QPDFObjectHandle::parse("<< /Fields [] >>"));
  const PdfInfo info = read_metadata(b.write_encrypted(), ctx);
  EXPECT_EQ(info.page_count, 1u);
  EXPECT_EQ(info.producer, "Norva Scan 2.1");
  EXPECT_EQ(info.creator, "LoanDesk");  // a name is read like a string
  EXPECT_EQ(info.created_date, "D:20240131120000Z");
  EXPECT_TRUE(info.is_encrypted);
  EXPECT_TRUE(info.has_forms);
  EXPECT_EQ(
      json::to_json(info),
      R"({"pageCount":1,"producer":"Norva Scan 2.1","creator":"LoanDesk","createdDate":"D:20240131120000Z","isEncrypted":true,"hasForms":true})");
}

TEST_F(MetadataTest, InfoTextStringsAreDecoded) {
  struct Case {
    // Values with zero bytes in them need the `s` suffix on their literal; a plain literal would
    // end at the first zero.
    std::string stored;  // the string's bytes in the file
    std::string producer;
  };
  // FE FF marks big-endian UTF-16: D83D DE00 joins to U+1F600, while D83D before 0041 becomes
  // U+FFFD and leaves the A intact. EF BB BF marks UTF-8 and is dropped from the result. With
  // neither mark the bytes are read as PDFDocEncoding, where 84 is an em dash, 80 a bullet and 93
  // the fi ligature.
  for (const Case& c : {
           Case{"\xFE\xFF\x00L\x00\xF6\x00n\x20\x14\xD8\x3D\xDE\x00"s, "L\u00f6n\u2014\U0001F600"},
           Case{"Caf\xE9 \x84 \x80 \x93", "Caf\u00e9 \u2014 \u2022 \ufb01"},
           Case{"\xEF\xBB\xBF"
                "Caf\xC3\xA9",
                "Caf\u00e9"},
           Case{"\xFE\xFF\xD8\x3D\x00"
                "A"s,
                "\ufffdA"},  // an unpaired surrogate
           Case{"Norva Scan 2.1", "Norva Scan 2.1"},
       }) {
    PdfBuilder b;
    b.add_text_page("x");
    QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
    info.replaceKey("/Producer", QPDFObjectHandle::newString(c.stored));
    info.replaceKey("/Creator", QPDFObjectHandle::newString(c.stored));
    // The date gets the same bytes as the other two entries: it is decoded as text and returned
    // even when it is no date.
    info.replaceKey("/CreationDate", QPDFObjectHandle::newString(c.stored));
    b.pdf().getTrailer().replaceKey("/Info", b.pdf().makeIndirectObject(info));
    const PdfInfo read = read_metadata(b.write(), ctx);
    EXPECT_EQ(read.producer, c.producer);
    EXPECT_EQ(read.creator, c.producer);
    EXPECT_EQ(read.created_date, c.producer);
  }
}

TEST_F(MetadataTest, InfoHeldDirectlyInTheTrailerGivesNothing) {
  PdfBuilder b;
  b.add_text_page("x");
  // The same entries as in the encrypted file, now inside the trailer; all three come back null
  // while the page count is still read.
  set_info(b, false);
  const PdfInfo info = read_metadata(b.write(), ctx);
  EXPECT_EQ(
      json::to_json(info),
      R"({"pageCount":1,"producer":null,"creator":null,"createdDate":null,"isEncrypted":false,"hasForms":false})");
}

// Reading the information and counting the pages read the page tree, the trailer, the catalog
// and the information dictionary only; an object the reader cannot read is null, wherever it is
// read from, and needs no repair unless the page tree holds it.
TEST_F(MetadataTest, AnUnreadableInformationDictionaryGivesNothingAndNeedsNoRepair) {
  PdfBuilder b;
  b.add_text_page("x");
  b.add_text_page("y");
  set_info(b, true);
  std::string text = testing::as_string(b.write());
  QPDF q;
  // `q` reads straight from the memory of `text`, so it must not be used again once the text is
  // changed below.
  q.processMemoryFile("info", text.data(), text.size());
  const int object = q.getTrailer().getKey("/Info").getObjectID();
  // Stored under another generation than the cross-reference table names.
  const std::string header = fmt::format("\n{} 0 obj\n", object);
  // The new header is as long as the old one, so the offsets of the other objects still hold and
  // only this one disagrees with the table.
  text.replace(text.find(header), header.size(), fmt::format("\n{} 1 obj\n", object));
  const Bytes damaged = testing::as_bytes(text);
  ::testing::internal::CaptureStderr();
  const PdfInfo info = read_metadata(damaged, contexts.with_pdfium());
  const uint32_t pages = count_pages(damaged, contexts.with_pdfium());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // no repair
  EXPECT_EQ(pages, 2u);
  EXPECT_EQ(
      json::to_json(info),
      R"({"pageCount":2,"producer":null,"creator":null,"createdDate":null,"isEncrypted":false,"hasForms":false})");
}

TEST_F(MetadataTest, PageBoxes) {
  PdfBuilder b;
  b.add_text_page("A4", 595, 842);
  b.add_page(b.pdf().makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Page /CropBox [10 20 110 220] >>")));
  b.add_page(b.pdf().makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page >>")));
  b.add_page(b.pdf().makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Page /MediaBox [100 100 0 0] >>")));
  const Bytes pdf = b.write();
  const Document doc = parse_document(pdf);
  struct Case {
    uint32_t index;
    double x, y, w, h;
  };
  // Page 1 has only a CropBox, [10 20 110 220], which gives 110 - 10 = 100 by 220 - 20 = 200. Page
  // 2 has no box of its own and comes out as 612 x 792. Page 3 has its corners reversed and they
  // are not swapped: the origin stays at 100, 100 and both sizes are 0 - 100 = -100.
  for (const Case& c : {Case{0, 0, 0, 595, 842}, Case{1, 10, 20, 100, 200}, Case{2, 0, 0, 612, 792},
                        Case{3, 100, 100, -100, -100}}) {
    const BoundingBox box = page_box(doc, c.index);
    EXPECT_EQ(box.x, c.x);
    EXPECT_EQ(box.y, c.y);
    EXPECT_EQ(box.width, c.w);
    EXPECT_EQ(box.height, c.h);
    EXPECT_EQ(box.page_index, c.index);
  }
  // The sizes are doubles and keep their ".0" in JSON; pageIndex is an integer.
  EXPECT_EQ(
      json::to_json(page_box(doc, 0)),
      R"({"kind":"bounding_box","x":0.0,"y":0.0,"width":595.0,"height":842.0,"units":"pt","pageIndex":0})");
}

TEST_F(MetadataTest, InheritedMediaBoxAndResourcesAreResolved) {
  const Bytes pdf = testing::inherited_pdf();
  QPDF q;
  // The page handles belong to `q`, which therefore has to outlive them.
  auto pages = testing::pages_of(q, pdf);
  ASSERT_FALSE(pages[0].hasKey("/MediaBox"));  // the fixture really inherits
  ASSERT_FALSE(pages[0].hasKey("/Resources"));
  const Document doc = parse_document(pdf);
  EXPECT_EQ(page_box(doc, 1).width, 595);
  EXPECT_EQ(page_box(doc, 1).height, 842);
  const std::vector<PdfFrame> frames = extract_frames(pdf, 0, ctx);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].mime_type, "image/png");
  // Page 0 has no MediaBox of its own, as asserted above, so this width comes from a node higher
  // in the tree, as do the resources through which the image was found.
  EXPECT_EQ(frames[0].bbox.width, 595);
}

// libvips picks the loader from the bytes, so a buffer that is no picture throws here. The image
// reads from `bytes` without copying them, so they must outlive it.
vips::VImage decode(const std::vector<uint8_t>& bytes) {
  return vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "");
}

TEST_F(MetadataTest, FramesByImageKind) {
  PdfBuilder b;
  const Bytes jpeg = testing::gradient_jpeg(64, 32);
  const std::string rgb = testing::noisy_rgb(100, 50);
  // With the JPX image added below the page has eight images, and four give a frame, in page
  // order: the JPEG, the full RGB, the CalGray and the JPX. The short one has 14999 of its 15000
  // bytes. The 1-bit one has all its data, 3 bytes a row for 20 pixels, so it is its kind that
  // rules it out.
  std::vector<QPDFObjectHandle> images = {
      b.jpeg_image(jpeg, 64, 32),                         // passed through
      b.raw_image(rgb, 100, 50, "/DeviceRGB"),            // PNG 100 x 50
      b.raw_image(rgb.substr(1), 100, 50, "/DeviceRGB"),  // one byte short
      b.raw_image(std::string(40 * 10, '\x80'), 40, 10,
                  "[/CalGray << /WhitePoint [1 1 1] >>]"),                // gray
      b.raw_image(std::string(4 * 20 * 10, 'x'), 20, 10, "/DeviceCMYK"),  // no frame
      b.raw_image(std::string(20 * 10, 'x'), 20, 10, "[/Indexed /DeviceRGB 1 <000000FFFFFF>]"),
      b.raw_image(std::string(3 * 10, 'x'), 20, 10, "/DeviceGray", 1),  // 1-bit
  };
  QPDFObjectHandle jpx = b.jpeg_image(jpeg, 64, 32);
  // Only the filter name changes and the data is still a JPEG, so the image/jp2 expected below
  // follows from the filter, not from the bytes.
  jpx.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/JPXDecode"));
  images.push_back(jpx);
  b.add_image_page(images);
  const std::vector<PdfFrame> frames = extract_frames(b.write(), 0, ctx);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].mime_type, "image/jpeg");
  // Byte for byte the stored stream: a JPEG is not decoded and encoded again.
  EXPECT_EQ(frames[0].buffer, jpeg);
  EXPECT_EQ(frames[1].mime_type, "image/png");
  EXPECT_EQ(frames[1].pixel_width, 100u);
  vips::VImage png = decode(frames[1].buffer);
  EXPECT_EQ(png.width(), 100);
  EXPECT_EQ(png.height(), 50);
  EXPECT_EQ(png.bands(), 3);
  EXPECT_EQ(decode(frames[2].buffer).bands(), 1);  // the CalGray image
  EXPECT_EQ(frames[3].mime_type, "image/jp2");
  // The box is in points and does not follow the pixels: it is 612 wide for images 64, 100 and 40
  // pixels wide alike.
  for (const PdfFrame& f : frames) EXPECT_EQ(f.bbox.width, 612);
}

TEST_F(MetadataTest, FrameRefusals) {
  const Bytes ten = testing::text_pdf(10);
  try {
    // Indexes start at 0, so 99 asks for the hundredth page, the number the message gives.
    extract_frames(ten, 99, ctx);
    ADD_FAILURE();
  } catch (const QuarnError& e) {
    EXPECT_STREQ(e.what(), "PDF parse error: page 100 not found");
  }
  EXPECT_TRUE(extract_frames(ten, 0, ctx).empty());  // a page without images

  // An image whose declared size would take gigabytes is refused before anything is decoded.
  PdfBuilder b;
  // Four bytes of data that claim 100000 x 100000 x 3 = 30000000000 bytes of samples, so the
  // refusal has to come from the declared size.
  b.add_image_page({b.raw_image("tiny", 100000, 100000, "/DeviceRGB")});
  try {
    extract_frames(b.write(), 0, ctx);
    ADD_FAILURE();
  } catch (const QuarnError& e) {
    EXPECT_EQ(e.kind(), QuarnErrorKind::Process);
    EXPECT_STREQ(
        e.what(),
        "PDF process error: an image of 100000 x 100000 pixels is too large to extract (more "
        "than 268435456 bytes of samples)");
  }
}

TEST(RecordsJson, FrameWithoutTilesAndBoxWithoutIndex) {
  PdfFrame frame;
  frame.buffer = {1, 2, 255};
  frame.mime_type = "image/png";
  frame.pixel_width = 1;
  frame.pixel_height = 1;
  frame.bbox.width = 612;
  frame.bbox.height = 792;
  // The buffer is written as plain numbers from 0 to 255, and the unset pageIndex of the box is
  // left out.
  EXPECT_EQ(
      json::to_json(frame),
      R"({"buffer":[1,2,255],"mimeType":"image/png","pixelWidth":1,"pixelHeight":1,"bbox":{"kind":"bounding_box","x":0.0,"y":0.0,"width":612.0,"height":792.0,"units":"pt"}})");
  // Here the two unset resolutions are written as null, unlike the box's pageIndex above.
  PageImageAdjustment plan{3, "skip", "Vector page - text preserved as-is", std::nullopt,
                           std::nullopt};
  EXPECT_EQ(
      json::to_json(plan),
      R"({"pageIndex":3,"action":"skip","reason":"Vector page - text preserved as-is","originalDpi":null,"targetDpi":null})");
}

}  // namespace
}  // namespace norva::quarn
