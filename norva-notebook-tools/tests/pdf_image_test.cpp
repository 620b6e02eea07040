// Photos prepared for a PDF: sizes, transparency over white, orientation, and the refusals of
// undecodable and oversized pictures, on pictures made here with the project's codecs.
#include <gtest/gtest.h>
#include <vips/vips8>

#include "norva-notebook-tools/src/pdf_image.hpp"

namespace norva::notebook_tools {
namespace {

// Takes over the caller's reference to the blob. The bytes belong to the blob, so they are copied
// out before the reference is dropped.
std::vector<uint8_t> take(VipsBlob* blob) {
  size_t size = 0;
  const auto* data = static_cast<const uint8_t*>(vips_blob_get(blob, &size));
  std::vector<uint8_t> out(data, data + size);
  vips_area_unref(VIPS_AREA(blob));
  return out;
}

quarn::Pixels decoded(const std::vector<uint8_t>& jpeg) {
  return quarn::decode_jpeg(jpeg, 1u << 30);
}

// The longer side is brought down to 1600 and the other follows in proportion: 3000 x 1000 is
// scaled by 1600/3000, which makes the height 533.3 and then 533. A photo already 1600 wide keeps
// its size.
TEST(PdfImage, LargePhotosAreFittedToSixteenHundred) {
  quarn::ensure_vips();
  struct Case {
    int width, height;
    uint32_t out_width, out_height;
  };
  const Case cases[] = {{4000, 3000, 1600, 1200}, {1600, 900, 1600, 900}, {3000, 1000, 1600, 533}};
  for (const Case& c : cases) {
    // xyz() gives the pixel coordinates as two bands. The x band, clipped at 255 by the cast,
    // becomes the first channel and the constants 90 and 200 the other two.
    const vips::VImage photo = vips::VImage::xyz(c.width, c.height)
                                   .extract_band(0)
                                   .cast(VIPS_FORMAT_UCHAR)
                                   .bandjoin_const({90, 200});
    const quarn::Pixels out = decoded(prepare_pdf_image(
        take(photo.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
                 .jpegsave_buffer(vips::VImage::option()->set("Q", 90)))));
    EXPECT_EQ(out.width, c.out_width) << c.width;
    EXPECT_EQ(out.height, c.out_height) << c.width;
  }
}

TEST(PdfImage, TransparencyBecomesWhiteAndOrientationTurnsThePicture) {
  quarn::ensure_vips();
  // Left half opaque red, right half fully transparent.
  quarn::Pixels rgba{40, 20, 4, std::vector<uint8_t>(40 * 20 * 4, 0)};
  for (uint32_t y = 0; y < 20; ++y)
    for (uint32_t x = 0; x < 20; ++x) {
      // Pixels with x from 20 on stay all zero, that is transparent black, so white on the right
      // can only come from blending over a white ground.
      uint8_t* p = &rgba.data[(y * 40 + x) * 4];
      p[0] = 255;
      p[3] = 255;
    }
  const quarn::Pixels out = decoded(prepare_pdf_image(quarn::encode_png(rgba)));
  // The offsets below step by 3 bytes per pixel and would point at the wrong samples with another
  // band count.
  ASSERT_EQ(out.bands, 3u);
  // Column 35 of row 10 lies well inside the right half, as column 5 does in the left. JPEG is
  // lossy and smears the border at column 20, hence bounds instead of exact values.
  const uint8_t* right = &out.data[(10 * 40 + 35) * 3];
  EXPECT_GE(right[0], 250);
  EXPECT_GE(right[1], 250);
  EXPECT_GE(right[2], 250);
  const uint8_t* left = &out.data[(10 * 40 + 5) * 3];
  EXPECT_GE(left[0], 240);
  EXPECT_LE(left[1], 15);

  // Orientation 6 (turn 90° clockwise) makes a 40 × 20 picture 20 × 40.
  vips::VImage picture =
      vips::VImage::black(40, 20, vips::VImage::option()->set("bands", 3)).copy();
  // The tag is metadata and the stored pixels remain 40 x 20, so swapped sides in the result show
  // that the turn was really applied.
  picture.set(VIPS_META_ORIENTATION, 6);
  const quarn::Pixels turned = decoded(prepare_pdf_image(take(picture.jpegsave_buffer())));
  EXPECT_EQ(turned.width, 20u);
  EXPECT_EQ(turned.height, 40u);
}

TEST(PdfImage, UndecodableAndOversizedPicturesAreRefused) {
  quarn::ensure_vips();
  const std::vector<uint8_t> text = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  EXPECT_THROW(prepare_pdf_image(text), PdfImageError);
  // A HEIC file (an ISO box "ftypheic") is not among the formats read.
  const std::vector<uint8_t> heic = {0,   0,   0,   24,  'f', 't', 'y', 'p',
                                     'h', 'e', 'i', 'c', 0,   0,   0,   0};
  EXPECT_THROW(prepare_pdf_image(heic), PdfImageError);
  // 5000 × 5000 RGBA declares 100,000,000 bytes, over the 80 MiB cap: refused from its header.
  const std::vector<uint8_t> huge = take(
      vips::VImage::black(5000, 5000, vips::VImage::option()->set("bands", 4)).pngsave_buffer());
  // Caught by hand because the message, with the picture's dimensions, is checked as well as the
  // type.
  try {
    prepare_pdf_image(huge);
    FAIL() << "accepted";
  } catch (const PdfImageError& e) {
    EXPECT_STREQ(e.what(), "the image is too large to use (5000 x 5000 pixels)");
  }
}

TEST(PdfImage, BoxReductionAveragesEachTargetsOwnPixels) {
  // Each target pixel covers a 2 x 2 block: (0 + 10 + 40 + 50) / 4 = 25, and (20 + 30 + 60 + 71) /
  // 4 = 45.25, which is stored as 45.
  quarn::Pixels px{4, 2, 1, {0, 10, 20, 30, 40, 50, 60, 71}};
  const quarn::Pixels out = box_reduce(px, 2, 1);
  EXPECT_EQ(out.data, (std::vector<uint8_t>{25, 45}));
}

}  // namespace
}  // namespace norva::notebook_tools
