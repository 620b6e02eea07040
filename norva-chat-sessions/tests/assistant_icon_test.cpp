// Icon pictures from fixtures made here with libvips, through validate_assistant_icon.
#include <gtest/gtest.h>
#include <vips/vips8>

#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "norva-chat-sessions/src/assistants/icon.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-quarn/src/image.hpp"

namespace norva::chat_sessions {
namespace {

using Rgb = std::array<uint8_t, 3>;
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kWhite{255, 255, 255};

// The HeaderRules cases expect this one text for a bad header, bad base64 and an unreadable
// picture alike, so it must match the validator's wording exactly.
const std::string kNotAnImage = "the icon must be a PNG, JPEG, WebP or GIF image";

// A width × height RGB picture whose four quadrants have the given colours.
vips::VImage quadrants(int width, int height, Rgb top_left, Rgb bottom_left, Rgb top_right,
                       Rgb bottom_right) {
  // libvips has to be started before its other calls, so a fixture built without this helper must
  // do this itself.
  quarn::ensure_vips();
  // The cast comes first so that the whole product is computed as size_t. The largest fixture,
  // 4000 × 2000, takes 24,000,000 bytes.
  std::vector<uint8_t> px(size_t(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The halves use integer division: for width 1000, columns 0 to 499 are left. Passing the
      // same colour twice gives two-tone or plain pictures.
      const Rgb& c = x < width / 2 ? (y < height / 2 ? top_left : bottom_left)
                                   : (y < height / 2 ? top_right : bottom_right);
      std::copy(c.begin(), c.end(), &px[(size_t(y) * width + x) * 3]);
    }
  }
  // The pixels are copied, because px is gone once this function returns. The VImage takes over
  // the reference that the C call hands back.
  return vips::VImage(
      vips_image_new_from_memory_copy(px.data(), px.size(), width, height, 3, VIPS_FORMAT_UCHAR));
}

// The suffix picks the libvips saver and may carry its options in brackets, as in ".jpg[Q=95]".
std::vector<uint8_t> save(const vips::VImage& image, const char* suffix) {
  void* buffer = nullptr;
  size_t size = 0;
  image.write_to_buffer(suffix, &buffer, &size);
  std::vector<uint8_t> out(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + size);
  // write_to_buffer allocates the memory and leaves it to the caller, so it is copied into the
  // vector and then released with GLib's own function.
  g_free(buffer);
  return out;
}

// The header comes without its comma and is not checked against the bytes, so a test can label a
// GIF as PNG.
std::string data_url(const std::vector<uint8_t>& bytes, const std::string& header) {
  return header + "," + crypto::base64_encode(bytes);
}

// The accepted icon, decoded back to RGBA.
struct Icon {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> png;
  std::vector<uint8_t> rgba;
  // Rows are stored one after another at four bytes a pixel: (127, 127) in a 128-wide icon starts
  // at (127 × 128 + 127) × 4 = 65,532. There is no bounds check, so x and y must lie inside the
  // picture.
  std::array<uint8_t, 4> at(int x, int y) const {
    const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

// A refusal is recorded as a failure but does not stop the test, and the Icon returned then has
// width 0 and no pixels. Callers therefore assert the width before they read a pixel.
Icon accept(const std::string& url) {
  auto result = validate_assistant_icon(url);
  if (auto* refusal = std::get_if<std::string>(&result)) {
    ADD_FAILURE() << "refused: " << *refusal;
    return {};
  }
  Icon icon;
  icon.png = std::get<std::vector<uint8_t>>(result);
  // libvips reads these bytes in place, so icon.png must stay unchanged until the pixels have been
  // written out below.
  vips::VImage image = vips::VImage::new_from_buffer(icon.png.data(), icon.png.size(), "");
  icon.width = image.width();
  icon.height = image.height();
  EXPECT_EQ(image.bands(), 4);
  size_t size = 0;
  void* memory = image.write_to_memory(&size);
  icon.rgba.assign(static_cast<uint8_t*>(memory), static_cast<uint8_t*>(memory) + size);
  g_free(memory);
  return icon;
}

// Success is turned into a word, so that either outcome can be compared as one string.
std::string refusal_of(const std::string& url) {
  auto result = validate_assistant_icon(url);
  if (auto* refusal = std::get_if<std::string>(&result)) return *refusal;
  return "accepted";
}

// The tolerance covers the three colour channels. Alpha must be exactly 255 even for lossy
// formats.
void expect_colour(const Icon& icon, int x, int y, Rgb want, int tolerance, const char* what) {
  const auto got = icon.at(x, y);
  for (size_t c = 0; c < 3; ++c)
    EXPECT_NEAR(got[c], want[c], tolerance) << what << " at " << x << "," << y << " channel " << c;
  EXPECT_EQ(got[3], 255) << what;
}

TEST(AssistantIcon, EachFormatBecomesTheCentredSquareAt128) {
  // The centred square of a 1000 × 500 picture is x 250 to 750: red and green on its left half,
  // blue and white on its right.
  const vips::VImage picture = quadrants(1000, 500, kRed, kGreen, kBlue, kWhite);
  struct Case {
    const char* suffix;
    int tolerance;  // lossy formats drift a little
  };
  for (const Case& c :
       {Case{".png", 0}, Case{".jpg[Q=95]", 8}, Case{".gif", 0}, Case{".webp[lossless]", 0}}) {
    // The header says PNG for all four formats, so the test passes only if the format is taken
    // from the bytes.
    const Icon icon = accept(data_url(save(picture, c.suffix), "data:image/png;base64"));
    ASSERT_EQ(icon.width, 128) << c.suffix;
    ASSERT_EQ(icon.height, 128) << c.suffix;
    // In the 500-pixel square the colours meet at 250, which lands at 64 of 128. The corners are
    // far from that edge, so scaling cannot mix colours there, while a wrong crop or a mirrored
    // picture would show.
    expect_colour(icon, 0, 0, kRed, c.tolerance, c.suffix);
    expect_colour(icon, 0, 127, kGreen, c.tolerance, c.suffix);
    expect_colour(icon, 127, 0, kBlue, c.tolerance, c.suffix);
    expect_colour(icon, 127, 127, kWhite, c.tolerance, c.suffix);
  }
}

TEST(AssistantIcon, LargeJpegReducedInTheCodecKeepsItsCorners) {
  // JPEG decoders can shrink by up to 8 while decoding, which would make this 500 × 250. A crop
  // still worked out in 4000 × 2000 coordinates would then miss the right corners.
  const vips::VImage picture = quadrants(4000, 2000, kRed, kGreen, kBlue, kWhite);
  const Icon icon = accept(data_url(save(picture, ".jpg[Q=95]"), "data:image/jpeg;base64"));
  ASSERT_EQ(icon.width, 128);
  expect_colour(icon, 0, 0, kRed, 8, "top left");
  expect_colour(icon, 0, 127, kGreen, 8, "bottom left");
  expect_colour(icon, 127, 0, kBlue, 8, "top right");
  expect_colour(icon, 127, 127, kWhite, 8, "bottom right");
}

TEST(AssistantIcon, OrientationTagIsApplied) {
  // Left half red, right half blue; orientation 6 turns it a quarter clockwise, so red ends on
  // top and blue at the bottom.
  vips::VImage picture = quadrants(200, 100, kRed, kRed, kBlue, kBlue).copy();
  // The tag is set on the copy made above, so that its metadata can be changed. The JPEG saver
  // stores it with the picture.
  picture.set(VIPS_META_ORIENTATION, 6);
  const Icon icon = accept(data_url(save(picture, ".jpg[Q=95]"), "data:image/jpeg;base64"));
  ASSERT_EQ(icon.width, 128);
  expect_colour(icon, 0, 0, kRed, 8, "top");
  // Without the turn this pixel would lie in the left half and be red.
  expect_colour(icon, 0, 127, kBlue, 8, "bottom");
  expect_colour(icon, 127, 127, kBlue, 8, "bottom");
}

TEST(AssistantIcon, OnlyTheFirstFrameOfAnAnimationIsRead) {
  // Two 64 × 64 frames: red, then blue.
  vips::VImage frames = quadrants(64, 128, kRed, kBlue, kRed, kBlue).copy();
  // libvips keeps an animation as one tall strip, and this height cuts the 64 × 128 picture into
  // two frames: rows 0 to 63 red, rows 64 to 127 blue.
  frames.set("page-height", 64);
  for (const char* suffix : {".gif", ".webp[lossless]"}) {
    const Icon icon = accept(data_url(save(frames, suffix), "data:image/gif;base64"));
    ASSERT_EQ(icon.width, 128) << suffix;
    expect_colour(icon, 0, 0, kRed, 0, suffix);
    // Had the whole strip been read, its centred square would be rows 32 to 95, and this corner
    // would be blue.
    expect_colour(icon, 127, 127, kRed, 0, suffix);
  }
}

TEST(AssistantIcon, TransparentPixelsBecomeTransparentBlack) {
  quarn::ensure_vips();
  std::vector<uint8_t> px(8 * 8 * 4);
  for (size_t i = 0; i < px.size(); i += 4) px[i] = 255;  // red at alpha 0
  // Unlike the call in quadrants, this one does not copy, so px has to outlive the save below.
  const vips::VImage picture =
      vips::VImage::new_from_memory(px.data(), px.size(), 8, 8, 4, VIPS_FORMAT_UCHAR);
  const Icon icon = accept(data_url(save(picture, ".png"), "data:image/png;base64"));
  ASSERT_EQ(icon.width, 128);
  for (size_t i = 0; i < icon.rgba.size(); ++i) ASSERT_EQ(icon.rgba[i], 0) << "byte " << i;
}

TEST(AssistantIcon, HeaderRules) {
  const std::vector<uint8_t> jpeg = save(quadrants(64, 64, kRed, kRed, kRed, kRed), ".jpg");
  const std::string payload = crypto::base64_encode(jpeg);
  // A JPEG whose header names PNG is stored as PNG; so is one with a capitalised header.
  for (const std::string& header :
       {std::string("data:image/png;base64"), std::string("DATA:IMAGE/JPEG;BASE64")}) {
    const Icon icon = accept(header + "," + payload);
    // Guards the read of the first eight bytes, the length of the PNG signature.
    ASSERT_GE(icon.png.size(), 8u) << header;
    EXPECT_EQ(std::string(icon.png.begin(), icon.png.begin() + 8), "\x89PNG\r\n\x1a\n") << header;
  }
  struct Refused {
    std::string url;
    std::string message;
  };
  // If the payload had no "=", find would give npos and substr the whole text, which the next
  // assertion catches.
  const std::string unpadded = payload.substr(0, payload.find('='));
  ASSERT_NE(unpadded, payload) << "the fixture needs padding to take away";
  // In order: no comma, no ";base64", no subtype, padding removed, bytes that are none of the four
  // formats, and a JPEG cut in half. The cut is rounded down to a multiple of four (1004 gives
  // 502, then 500), so the base64 stays valid and the picture itself is what gets refused.
  for (const Refused& r : std::vector<Refused>{
           {"data:image/png;base64" + payload, kNotAnImage},
           {"data:image/png," + payload, kNotAnImage},
           {"data:image;base64," + payload, kNotAnImage},
           {"data:image/png;base64," + unpadded, kNotAnImage},
           {"data:image/png;base64," + crypto::base64_encode(std::vector<uint8_t>{'B', 'M', 0, 0}),
            kNotAnImage},
           {"data:image/png;base64," + payload.substr(0, payload.size() / 2 / 4 * 4), kNotAnImage},
       }) {
    EXPECT_EQ(refusal_of(r.url), r.message) << r.url.substr(0, 40);
  }
}

TEST(AssistantIcon, TextLengthCapCountsWhiteSpace) {
  const std::vector<uint8_t> png = save(quadrants(16, 16, kRed, kRed, kRed, kRed), ".png");
  std::string payload = crypto::base64_encode(png);
  // Fills up to the limit with spaces. The base64 of this small picture must be shorter than the
  // limit, or resize would cut it.
  payload.resize(kIconTextLimit, ' ');
  EXPECT_EQ(refusal_of("data:image/png;base64," + payload), "accepted");
  // One more space is refused although the picture is the same, so the cap applies to the text
  // after the comma, before white space is dropped.
  EXPECT_EQ(refusal_of("data:image/png;base64," + payload + " "), "the icon image is over 2 MB");
}

// The CRC-32 that PNG uses, one bit at a time, with the reflected polynomial and both inversions.
uint32_t crc32_of(const std::string& bytes) {
  uint32_t crc = 0xffffffffu;
  for (unsigned char b : bytes) {
    crc ^= b;
    // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// 10,000 is 0x2710 and gives the bytes 00 00 27 10. The braced list keeps the zero bytes.
std::string big_endian(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// The length counts the data alone, while the checksum covers type and data, as PNG requires.
// Empty data, as in IEND, is fine.
std::string chunk(const std::string& type, const std::string& data) {
  return big_endian(uint32_t(data.size())) + type + data + big_endian(crc32_of(type + data));
}

TEST(AssistantIcon, DeclaredSizeIsRefusedBeforeDecoding) {
  // A PNG whose header declares 10,000 × 10,000 RGBA pixels and whose data is a stub.
  const std::string ihdr = big_endian(10000) + big_endian(10000) + std::string("\x08\x06\0\0\0", 5);
  // Strings holding zero bytes are built with an explicit length, since a plain literal would end
  // at the first zero.
  const std::string png = std::string("\x89PNG\r\n\x1a\n") + chunk("IHDR", ihdr) +
                          chunk("IDAT", std::string("\x78\x9c\x03\0\0\0\0\x01", 8)) +
                          chunk("IEND", "");
  const std::vector<uint8_t> bytes(png.begin(), png.end());
  // Decoded, the picture would need 400,000,000 bytes. The stub cannot supply them, so this
  // message has to come from the declared size.
  EXPECT_EQ(refusal_of(data_url(bytes, "data:image/png;base64")), "the icon image is too large");
}

TEST(AssistantIcon, PixelArithmetic) {
  RgbaImage image{2, 1, {200, 100, 50, 128, 255, 255, 255, 0}};
  // Each colour becomes colour × alpha / 255: 200 × 128 / 255 is 100.4, stored as 100. At alpha 0
  // the white pixel loses its colour.
  premultiply(image);
  EXPECT_EQ(image.data, (std::vector<uint8_t>{100, 50, 25, 128, 0, 0, 0, 0}));
  // The way back rounds to the nearest: 50 × 255 / 128 is 99.6 and gives 100. The round trip is
  // not exact, as 200 returns as 199. Alpha 0 stays black.
  unpremultiply(image);
  EXPECT_EQ(image.data, (std::vector<uint8_t>{199, 100, 50, 128, 0, 0, 0, 0}));

  // 5 columns onto 2: columns 0-2 go to the first target, 3-4 to the second.
  RgbaImage row{5, 1, {}};
  for (uint8_t v : {10, 20, 30, 100, 101}) row.data.insert(row.data.end(), {v, v, v, 255});
  // The means are 60 / 3 = 20 and 201 / 2 = 100.5, which rounds up to 101.
  const RgbaImage averaged = area_average(row, 2, 1);
  EXPECT_EQ(averaged.data, (std::vector<uint8_t>{20, 20, 20, 255, 101, 101, 101, 255}));
}

}  // namespace
}  // namespace norva::chat_sessions
