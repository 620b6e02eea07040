// Preparing images for models: when the original goes as it is, resizing, orientation,
// transparency, the provider's accepted types, and the refusals.
#include <gtest/gtest.h>
#include <vips/vips8>

#include <zlib.h>

#include <random>

#include "norva-processing/src/attachment_image.hpp"
#include "norva-quarn/src/image.hpp"

namespace norva::processing {
namespace {

using Bytes = std::vector<uint8_t>;
const std::vector<std::string> kAll = {"image/jpeg", "image/png", "image/gif", "image/webp"};
const std::vector<std::string> kJpegPng = {"image/jpeg", "image/png"};

// An image of `bands` bands: random values when `noisy`, else a gradient; alpha below 255 in
// the top-left corner when `transparent`.
vips::VImage picture(int width, int height, int bands, bool noisy, bool transparent = false,
                     int levels = 256) {
  // libvips has to be initialised before the first image is made. The encoders below take an image
  // built here, so they don't initialise it themselves.
  quarn::ensure_vips();
  // The fixed seed repeats the same noise on each run, which keeps the file sizes stable that the
  // tests compare with 300,000 bytes.
  std::mt19937 gen(42);
  std::vector<uint8_t> px(size_t(width) * height * bands);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int b = 0; b < bands; ++b) {
        // The factor spreads the levels over the byte range: 4 levels give steps of 255 / 3 = 85,
        // so 0, 85, 170 and 255, while 256 levels give steps of 1. The max keeps a single level
        // from dividing by zero.
        uint8_t v = noisy ? static_cast<uint8_t>((gen() % levels) * (255 / std::max(1, levels - 1)))
                          : static_cast<uint8_t>((x * 255 / width + y * 255 / height + b * 40) / 2);
        // The fourth band is alpha and replaces the value computed above, so noise never reaches
        // it.
        if (b == 3) v = transparent && x < 10 && y < 10 ? 0 : 255;
        px[(size_t(y) * width + x) * bands + b] = v;
      }
  // The copying variant is needed because px is freed when this function returns, while the image
  // lives on.
  VipsImage* copy = vips_image_new_from_memory_copy(px.data(), px.size(), width, height, bands,
                                                    VIPS_FORMAT_UCHAR);
  return vips::VImage(copy);  // takes the reference
}

// Takes over the caller's reference to the blob: the bytes are copied out first, since the unref
// may free them.
Bytes blob_bytes(VipsBlob* blob) {
  size_t n = 0;
  const auto* d = static_cast<const uint8_t*>(vips_blob_get(blob, &n));
  Bytes out(d, d + n);
  vips_area_unref(VIPS_AREA(blob));
  return out;
}

Bytes jpeg(const vips::VImage& image, std::optional<int> orientation = std::nullopt, int q = 92) {
  // The tag is set on a copy so that the caller's image keeps its metadata. The pixels aren't
  // turned; a reader has to apply the tag.
  vips::VImage copy = image.copy();
  if (orientation) copy.set(VIPS_META_ORIENTATION, *orientation);
  return blob_bytes(copy.jpegsave_buffer(vips::VImage::option()->set("Q", q)));
}
Bytes png(const vips::VImage& image, int compression = 9) {
  return blob_bytes(image.pngsave_buffer(vips::VImage::option()->set("compression", compression)));
}
Bytes webp(const vips::VImage& image) { return blob_bytes(image.webpsave_buffer()); }

// libvips reads the buffer in place and decodes on demand, so the bytes must outlive the returned
// image.
vips::VImage decode(const Bytes& b) {
  return vips::VImage::new_from_buffer(b.data(), b.size(), "");
}

TEST(AttachmentImage, SmallAcceptedImagesGoAsTheyAre) {
  const Bytes plain = jpeg(picture(300, 200, 3, true));
  ASSERT_LT(plain.size(), 300000u);
  EXPECT_EQ(prepare_attachment_image(plain, "image/jpeg", kAll), std::nullopt);
  EXPECT_EQ(prepare_attachment_image(plain, "image/jpeg", {}), std::nullopt);  // nothing accepted
  EXPECT_EQ(prepare_attachment_image(plain, " IMAGE/JPG ", kJpegPng), std::nullopt);
  // The declared type steers the outcome: image/tiff isn't accepted, yet the file passes
  // untouched, as image/bmp does for the huge image below, while an unaccepted image/webp starts a
  // conversion.
  EXPECT_EQ(prepare_attachment_image(plain, "image/tiff", kJpegPng), std::nullopt);
}

TEST(AttachmentImage, OrientationIsAppliedEvenWhenSmall) {
  // Orientation 6 asks for a quarter turn, so 300 x 200 must come out as 200 x 300. The type is
  // accepted and the file small, which leaves the tag as the only reason to re-encode.
  const Bytes rotated = jpeg(picture(300, 200, 3, true), 6);
  ASSERT_LT(rotated.size(), 300000u);
  const std::optional<PreparedImage> out = prepare_attachment_image(rotated, "image/jpeg", kAll);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->mime_type, "image/jpeg");
  EXPECT_EQ(out->width, 200u);
  EXPECT_EQ(out->height, 300u);
  // Decoding again shows that the pixels themselves were turned, not just the reported size.
  EXPECT_EQ(decode(out->bytes).width(), 200);
}

TEST(AttachmentImage, LargeImagesShrinkThroughAThumbnail) {
  const Bytes photo = jpeg(picture(5000, 2500, 3, false));
  const std::optional<PreparedImage> out = prepare_attachment_image(photo, "image/jpeg", kAll);
  ASSERT_TRUE(out.has_value());
  // The longer edge is brought to 1600 and the other follows: 2500 * 1600 / 5000 = 800.
  EXPECT_EQ(out->width, 1600u);
  EXPECT_EQ(out->height, 800u);
  EXPECT_EQ(decode(out->bytes).height(), 800);
}

TEST(AttachmentImage, LargeAcceptedPngKeepsTheSmallestEncoding) {
  // Four gray levels of noise: PNG at full compression beats our fast PNG and any JPEG.
  const Bytes sparse = png(picture(1600, 1000, 1, true, false, 4));
  // Four equally likely values carry two bits a pixel, about 400,000 bytes for 1,600,000 pixels,
  // so even the best compression stays above the limit for small files.
  ASSERT_GT(sparse.size(), 300000u);
  EXPECT_EQ(prepare_attachment_image(sparse, "image/png", kAll), std::nullopt);
  // Full noise: the JPEG is smaller than the PNG.
  const Bytes noisy = png(picture(1200, 800, 3, true));
  const std::optional<PreparedImage> out = prepare_attachment_image(noisy, "image/png", kAll);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->mime_type, "image/jpeg");
  EXPECT_EQ(out->width, 1200u);
  EXPECT_LT(out->bytes.size(), noisy.size());
}

TEST(AttachmentImage, UnacceptedTypesAndTransparency) {
  const vips::VImage opaque = picture(120, 80, 3, false);
  const vips::VImage clear = picture(120, 80, 4, false, true);
  std::optional<PreparedImage> out = prepare_attachment_image(webp(opaque), "image/webp", kJpegPng);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->mime_type, "image/jpeg");
  // JPEG has no alpha channel, so transparency switches the result from JPEG to PNG when PNG is
  // accepted.
  out = prepare_attachment_image(webp(clear), "image/webp", kJpegPng);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->mime_type, "image/png");
  EXPECT_EQ(decode(out->bytes).bands(), 4);
  // Without PNG among the accepted types a transparent PNG is laid onto white as a JPEG.
  out = prepare_attachment_image(png(clear), "image/png", {"image/jpeg"});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->mime_type, "image/jpeg");
  // The point lies inside the 10 x 10 transparent corner, where the hidden colour is 5, 25, 45.
  // Values above 240 can therefore only come from the white background, with some room for JPEG
  // loss.
  const std::vector<double> corner = decode(out->bytes).getpoint(2, 2);
  for (double v : corner) EXPECT_GT(v, 240);
}

TEST(AttachmentImage, CorruptFiles) {
  const Bytes junk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  Bytes cut = jpeg(picture(300, 200, 3, true));
  cut.resize(cut.size() / 2);
  try {
    // WebP isn't accepted here, so the content has to be read, and it matches no known signature.
    prepare_attachment_image(junk, "image/webp", kJpegPng);
    FAIL();
  } catch (const AttachmentImageError& e) {
    EXPECT_EQ(e.kind(), AttachmentImageErrorKind::Read);
    EXPECT_STREQ(e.what(), "image read failed: the content is no PNG, GIF, JPEG or WebP image");
  }
  try {
    // Half a JPEG still starts with a valid header, so it is recognised and fails only later,
    // while its pixels are decoded. Declaring GIF, which isn't accepted, forces that decoding.
    prepare_attachment_image(cut, "image/gif", kJpegPng);
    FAIL();
  } catch (const AttachmentImageError& e) {
    EXPECT_EQ(e.kind(), AttachmentImageErrorKind::Decode);
    EXPECT_TRUE(std::string(e.what()).starts_with("image decode failed: ")) << e.what();
  }
  Bytes big_cut = jpeg(picture(1200, 900, 3, true));
  big_cut.resize(big_cut.size() / 2);
  // Checked after the cut, so that the rule for small files can't explain the result: an accepted
  // type is passed on even though its content is damaged.
  ASSERT_GT(big_cut.size(), 300000u);
  EXPECT_EQ(prepare_attachment_image(big_cut, "image/jpeg", kJpegPng),
            std::nullopt);  // accepted: goes as it is
}

TEST(AttachmentImage, HugeImagesAreRefusedBeforeDecoding) {
  // A PNG header announcing 16000 × 16000 RGB pixels (768 MB), and hardly any data.
  Bytes huge = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
  const uint8_t ihdr[] = {'I', 'H', 'D', 'R', 0, 0, 0x3E, 0x80, 0, 0, 0x3E, 0x80, 8, 2, 0, 0, 0};
  huge.insert(huge.end(), std::begin(ihdr), std::end(ihdr));
  // A PNG checksum covers the chunk's type and data but not its length, and is stored with the
  // high byte first.
  const uLong crc = crc32(0, ihdr, sizeof ihdr);
  for (int shift : {24, 16, 8, 0}) huge.push_back(static_cast<uint8_t>(crc >> shift));
  const uint8_t idat[] = {'I', 'D', 'A', 'T', 0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
  // The length counts the data alone: the 12 bytes of idat less the 4 of the chunk type.
  for (uint8_t b : {uint8_t{0}, uint8_t{0}, uint8_t{0}, uint8_t{8}}) huge.push_back(b);
  huge.insert(huge.end(), std::begin(idat), std::end(idat));
  const uLong idat_crc = crc32(0, idat, sizeof idat);
  for (int shift : {24, 16, 8, 0}) huge.push_back(static_cast<uint8_t>(idat_crc >> shift));
  const uint8_t iend[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  huge.insert(huge.end(), std::begin(iend), std::end(iend));
  // With this declared type the size in the header leads to no refusal; the same bytes declared as
  // WebP are refused below.
  EXPECT_EQ(prepare_attachment_image(huge, "image/bmp", kJpegPng), std::nullopt);
  try {
    prepare_attachment_image(huge, "image/webp", kJpegPng);
    FAIL();
  } catch (const AttachmentImageError& e) {
    EXPECT_EQ(e.kind(), AttachmentImageErrorKind::TooLarge);
    EXPECT_STREQ(e.what(), "image is too large to process (16000 x 16000 px)");
  }
}

TEST(AttachmentImage, FlattenOntoWhite) {
  const std::vector<uint8_t> rgba = {255, 0, 0, 255, 255, 0, 0, 0, 100, 200, 50, 128};
  // Alpha 0 gives pure white whatever the colour. For alpha 128 the first channel is (100 * 128 +
  // 255 * 127) / 255 = 177, and the others give 227 and 152. The result drops alpha, so 12 bytes
  // become 9.
  EXPECT_EQ(flatten_onto_white(3, 1, rgba),
            (std::vector<uint8_t>{255, 0, 0, 255, 255, 255, 177, 227, 152}));
}

}  // namespace
}  // namespace norva::processing
