// Form fields in page images and page text: a filled text field draws its value whether or not
// the file carries its appearance, and the values of a page's fields join its text.
#include <gtest/gtest.h>
#include <vips/vips8>
#include "norva-quarn/src/qpdf.hpp"

#include "norva-quarn/src/profile.hpp"
#include "norva-quarn/src/render.hpp"
#include "norva-quarn/tests/pdf_fixtures.hpp"

namespace norva::quarn {
namespace {

using testing::Bytes;
using testing::PdfBuilder;

QPDFObjectHandle parse(const std::string& text) { return QPDFObjectHandle::parse(text); }

// One text page with four fields, annotations in this order: "name", a text field holding
// "Bar" at [100 600 400 650] (with or without its appearance stream); the first widget of
// "city", a text field holding "Springfield"; "kind", a combo box set to "Auto"; the second
// widget of "city"; "agree", a check box that is on.
Bytes form_pdf(bool with_appearance) {
  PdfBuilder b;
  QPDF& pdf = b.pdf();
  QPDFObjectHandle page = b.add_text_page("Membership loan application of the credit union");
  QPDFObjectHandle helv = pdf.makeIndirectObject(
      parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
  auto object = [&](const std::string& dict) {
    QPDFObjectHandle o = pdf.makeIndirectObject(parse(dict));
    if (o.getKey("/Subtype").isNameAndEquals("/Widget")) o.replaceKey("/P", page);
    return o;
  };
  QPDFObjectHandle name = object(
      "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Bar) /DA (/Helv 24 Tf 0 g) "
      "/Rect [100 600 400 650] /F 4 >>");
  if (with_appearance) {
    QPDFObjectHandle ap =
        QPDFObjectHandle::newStream(&pdf, "/Tx BMC q BT /Helv 24 Tf 0 g 2 12 Td (Bar) Tj ET Q EMC");
    QPDFObjectHandle dict = ap.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    dict.replaceKey("/BBox", parse("[0 0 300 50]"));
    dict.replaceKey("/Resources", parse("<< /Font << >> >>"));
    dict.getKey("/Resources").getKey("/Font").replaceKey("/Helv", helv);
    name.replaceKey("/AP", parse("<< >>"));
    name.getKey("/AP").replaceKey("/N", ap);
  }
  QPDFObjectHandle city = object("<< /FT /Tx /T (city) /V (Springfield) /DA (/Helv 12 Tf 0 g) >>");
  QPDFObjectHandle city1 =
      object("<< /Type /Annot /Subtype /Widget /Rect [100 500 300 520] /F 4 >>");
  QPDFObjectHandle city2 =
      object("<< /Type /Annot /Subtype /Widget /Rect [100 300 300 320] /F 4 >>");
  city1.replaceKey("/Parent", city);
  city2.replaceKey("/Parent", city);
  city.replaceKey("/Kids", QPDFObjectHandle::newArray({city1, city2}));
  QPDFObjectHandle kind = object(
      "<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 131072 /T (kind) /V (Auto) "
      "/Opt [(Auto) (Home)] /DA (/Helv 12 Tf 0 g) /Rect [100 400 300 420] /F 4 >>");
  QPDFObjectHandle agree = object(
      "<< /Type /Annot /Subtype /Widget /FT /Btn /T (agree) /V /Yes /AS /Yes "
      "/Rect [100 200 120 220] /F 4 >>");
  page.replaceKey("/Annots", QPDFObjectHandle::newArray({name, city1, kind, city2, agree}));
  QPDFObjectHandle form = parse("<< /DA (/Helv 0 Tf 0 g) /DR << /Font << >> >> >>");
  form.replaceKey("/Fields", QPDFObjectHandle::newArray({name, city, kind, agree}));
  form.getKey("/DR").getKey("/Font").replaceKey("/Helv", helv);
  pdf.getRoot().replaceKey("/AcroForm", pdf.makeIndirectObject(form));
  return b.write();
}

// Dark pixels of a 72 dpi picture (PNG or JPEG) of a 792-point-high page inside a box given in
// points.
int ink_in(const std::vector<uint8_t>& picture, int x0, int y0, int x1, int y1) {
  ensure_vips();
  vips::VImage image = vips::VImage::new_from_buffer(picture.data(), picture.size(), "");
  vips::VImage box =
      image.extract_area(x0, 792 - y1, x1 - x0, y1 - y0).colourspace(VIPS_INTERPRETATION_B_W);
  return static_cast<int>((box < 128).avg() / 255.0 * (x1 - x0) * (y1 - y0) + 0.5);
}

TEST(FormFields, FilledFieldIsDrawnWithOrWithoutItsAppearance) {
  testing::Contexts contexts;
  for (bool with_appearance : {true, false}) {
    const Bytes pdf = form_pdf(with_appearance);
    const std::optional<std::vector<uint8_t>> png = render_page(pdf, 0, 72, contexts.with_pdfium());
    ASSERT_TRUE(png.has_value());
    // "Bar" in 24-point Helvetica covers a few hundred pixels of the field's box.
    EXPECT_GT(ink_in(*png, 100, 600, 400, 650), 100) << "appearance " << with_appearance;
    const std::vector<PageThumbnail> thumbs =
        render_thumbnails(pdf, {0}, ThumbnailOptions{72, 792}, contexts.with_pdfium());
    ASSERT_EQ(thumbs.size(), 1u);
    EXPECT_GT(ink_in(thumbs[0].jpeg, 100, 600, 400, 650), 100) << "appearance " << with_appearance;
  }
}

TEST(FormFields, PageTextEndsWithTheFieldValues) {
  testing::Contexts contexts;
  for (bool with_appearance : {true, false}) {
    const PdfSurvey s = profile(form_pdf(with_appearance), contexts.with_pdfium());
    ASSERT_EQ(s.pages.size(), 1u);
    // Text fields and combo boxes in annotation order, a field of two widgets once; the check
    // box adds nothing.
    EXPECT_EQ(s.pages[0].text,
              "Membership loan application of the credit union\r\nBar\r\nSpringfield\r\nAuto")
        << "appearance " << with_appearance;
  }
}

}  // namespace
}  // namespace norva::quarn
