/*
 * Turns an image data URL into a square PNG icon, or into a text saying why it was refused. The
 * cheap checks on the text, the signature and the declared size come before any pixel is decoded.
 * The decoded picture is then premultiplied, averaged down if large, cropped to its centre square,
 * resampled to the icon side and unpremultiplied. Both resampling steps mix neighbouring pixels,
 * so they must stay between the two alpha steps. The helpers share one layout: rows without
 * padding, four bytes a pixel, alpha last.
 */
#include "norva-chat-sessions/src/assistants/icon.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>

#include "norva-crypto/src/encoding.hpp"
#include "norva-crypto/src/error.hpp"
#include "norva-json/src/text.hpp"
#include "norva-quarn/src/image.hpp"
#include "norva-quarn/src/vips.hpp"

namespace norva::chat_sessions {

namespace {

// Also the answer for a malformed URL, bad Base64 and a picture that fails to decode.
constexpr std::string_view kNotAnImage = "the icon must be a PNG, JPEG, WebP or GIF image";
constexpr std::string_view kOver2Mb = "the icon image is over 2 MB";
constexpr std::string_view kTooLarge = "the icon image is too large";

using Format = quarn::ImageFormat;

std::optional<Format> sniff(std::span<const uint8_t> bytes) {
  return quarn::sniff_image_format(bytes);
}

namespace vips = quarn::vips;

// The picture's header (no pixel decoded yet): only the first frame, any decoder error fatal.
vips::Image open_header(std::span<const uint8_t> bytes, Format format, int jpeg_shrink = 1) {
  const vips::Api& api = vips::api();
  switch (format) {
    case Format::Png:
      return vips::Image::load(api.pngload_buffer, bytes, "fail_on", VIPS_FAIL_ON_ERROR);
    case Format::Jpeg:
      return vips::Image::load(api.jpegload_buffer, bytes, "fail_on", VIPS_FAIL_ON_ERROR, "shrink",
                               jpeg_shrink);
    case Format::Gif:
      return vips::Image::load(api.gifload_buffer, bytes, "fail_on", VIPS_FAIL_ON_ERROR, "page", 0,
                               "n", 1);
    case Format::WebP:
      return vips::Image::load(api.webpload_buffer, bytes, "fail_on", VIPS_FAIL_ON_ERROR, "page", 0,
                               "n", 1);
  }
  return {};
}

// The largest of 8, 4 and 2 that keeps the longer side at least the reduction side; else 1.
int jpeg_shrink(int width, int height) {
  // The division rounds down. A longer side 7 times the reduction side fails at 8 and passes at 4,
  // which leaves 1.75 times the reduction side for the averaging.
  const int longer = std::max(width, height);
  for (int shrink : {8, 4, 2}) {
    if (longer / shrink >= static_cast<int>(kIconReductionSide)) return shrink;
  }
  return 1;
}

// A missing, unreadable or out-of-range tag counts as 1, which means already upright.
int orientation_of(const vips::Image& image) {
  try {
    if (image.get_typeof(VIPS_META_ORIENTATION) == 0) return 1;
    const int o = image.get_int(VIPS_META_ORIENTATION);
    return o >= 1 && o <= 8 ? o : 1;
  } catch (const vips::Failure&) {
    // libvips keeps error text in a shared buffer, so it is emptied here to keep it out of a later
    // failure's message.
    vips::api().error_clear();
    return 1;
  }
}

// Decodes to 8-bit sRGB with alpha, turned upright.
RgbaImage decode_rgba(vips::Image image, int orientation) {
  const vips::Api& api = vips::api();
  if (image.interpretation() != VIPS_INTERPRETATION_sRGB || image.format() != VIPS_FORMAT_UCHAR)
    image = image.apply(api.colourspace, VIPS_INTERPRETATION_sRGB);
  // With "shift" a 16-bit value keeps its high byte, so 0x8000 becomes 0x80. A plain cast would
  // clip it to 255.
  if (image.format() != VIPS_FORMAT_UCHAR)
    image = image.apply(api.cast, VIPS_FORMAT_UCHAR, "shift", true);
  // A picture without alpha gets an opaque fourth band.
  if (image.bands() == 3) image = image.apply(api.bandjoin_const1, 255.0);
  if (image.bands() > 4) image = image.apply(api.extract_band, 0, "n", 4);
  // The rotation reads the tag from the image itself; the argument only decides whether to run it.
  // Orientations 5 to 8 swap width and height, so the size is taken afterwards.
  if (orientation != 1) image = image.apply(api.autorot);
  RgbaImage out;
  out.width = static_cast<uint32_t>(image.width());
  out.height = static_cast<uint32_t>(image.height());
  out.data = image.write_to_memory();
  // The later steps index four bytes a pixel without bounds checks, so any other layout has to
  // stop here.
  if (image.bands() != 4 || out.data.size() != size_t{out.width} * out.height * 4)
    throw vips::Failure("unexpected pixel layout");
  return out;
}

// A sinc windowed by a wider sinc. At x = 1.5 it gives 3 · (−1) · 1 / 22.2, about −0.135; such
// negative weights can push a result outside 0 to 255.
double lanczos_kernel(double x) {
  constexpr double kRadius = 3;
  // The formula below would be 0 / 0 here; its limit is 1.
  if (x == 0) return 1;
  if (x <= -kRadius || x >= kRadius) return 0;
  const double px = std::numbers::pi * x;
  return kRadius * std::sin(px) * std::sin(px / kRadius) / (px * px);
}

// The taps of one output sample along an axis.
struct Taps {
  // Index of the first source sample; the weights apply to consecutive samples from there.
  uint32_t first = 0;
  std::vector<double> weights;
};

// For 256 samples to 128, the ratio is 2 and the support 6. Output 10 is centred on 21 and takes
// the 12 samples 15 to 26. The source must have at least one sample.
std::vector<Taps> taps_for(uint32_t source, uint32_t target) {
  const double ratio = static_cast<double>(source) / target;
  // When enlarging, the kernel keeps its natural width of 3 source samples a side.
  const double scale = std::max(ratio, 1.0);
  const double support = 3 * scale;
  std::vector<Taps> out(target);
  for (uint32_t i = 0; i < target; ++i) {
    const double centre = (i + 0.5) * ratio;
    const auto left = static_cast<int64_t>(std::floor(centre - support));
    const auto right = static_cast<int64_t>(std::ceil(centre + support));
    // Windows reaching past an edge are cut off there, and the range below keeps at least one
    // sample.
    const uint32_t from = static_cast<uint32_t>(std::clamp<int64_t>(left, 0, source - 1));
    const uint32_t to = static_cast<uint32_t>(std::clamp<int64_t>(right, from + 1, source));
    Taps& t = out[i];
    t.first = from;
    double sum = 0;
    for (uint32_t s = from; s < to; ++s) {
      const double w = lanczos_kernel((s + 0.5 - centre) / scale);
      t.weights.push_back(w);
      sum += w;
    }
    // Makes the weights sum to 1, so flat areas keep their value even where the window was cut.
    if (sum != 0) {
      for (double& w : t.weights) w /= sum;
    }
  }
  return out;
}

}  // namespace

// Weights colour by its alpha so that hidden colours of transparent pixels do not bleed into
// visible edges. For example, 200 at alpha 128 becomes (25600 + 127) / 255 = 100.
void premultiply(RgbaImage& image) {
  for (size_t i = 0; i + 3 < image.data.size(); i += 4) {
    const uint32_t a = image.data[i + 3];
    for (size_t c = 0; c < 3; ++c)
      image.data[i + c] = static_cast<uint8_t>((image.data[i + c] * a + 127) / 255);
  }
}

// Reverses premultiply up to rounding: 100 at alpha 128 gives 199. Resampling can leave a colour
// above its alpha, as 130 at 128, which would give 259 and is capped at 255.
void unpremultiply(RgbaImage& image) {
  for (size_t i = 0; i + 3 < image.data.size(); i += 4) {
    const uint32_t a = image.data[i + 3];
    for (size_t c = 0; c < 3; ++c) {
      image.data[i + c] = a == 0 ? 0
                                 : static_cast<uint8_t>(std::min<uint32_t>(
                                       255, (image.data[i + c] * 255 + a / 2) / a));
    }
  }
}

// Meant for shrinking: each source pixel counts towards exactly one target pixel. Five columns to
// two map as 0, 0, 0, 1, 1, so the targets average three and two columns.
RgbaImage area_average(const RgbaImage& image, uint32_t width, uint32_t height) {
  // Source rows map onto target rows in order, so one target row of sums is enough.
  std::vector<uint32_t> column(image.width);
  std::vector<uint32_t> columns_in(width, 0);
  for (uint32_t x = 0; x < image.width; ++x) {
    column[x] = static_cast<uint32_t>(uint64_t{x} * width / image.width);
    ++columns_in[column[x]];
  }
  RgbaImage out{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  std::vector<uint64_t> sums(size_t{width} * 4, 0);
  uint32_t rows_in = 0;
  uint32_t current = 0;
  auto flush = [&] {
    for (uint32_t tx = 0; tx < width; ++tx) {
      // The floor of 1 avoids dividing by zero for a target column that no source column maps to.
      const uint64_t n = std::max<uint64_t>(uint64_t{rows_in} * columns_in[tx], 1);
      for (size_t c = 0; c < 4; ++c)
        out.data[(size_t{current} * width + tx) * 4 + c] =
            static_cast<uint8_t>((sums[tx * 4 + c] + n / 2) / n);
    }
    std::fill(sums.begin(), sums.end(), 0);
    rows_in = 0;
  };
  for (uint32_t y = 0; y < image.height; ++y) {
    const auto ty = static_cast<uint32_t>(uint64_t{y} * height / image.height);
    if (ty != current) {
      flush();
      current = ty;
    }
    ++rows_in;
    const uint8_t* row = &image.data[size_t{y} * image.width * 4];
    for (uint32_t x = 0; x < image.width; ++x) {
      uint64_t* sum = &sums[size_t{column[x]} * 4];
      for (size_t c = 0; c < 4; ++c) sum[c] += row[x * 4 + c];
    }
  }
  // The loop flushes only when the target row changes, so the last row is still pending.
  if (image.height > 0) flush();
  return out;
}

// The caller must keep the rectangle inside the image; nothing is checked here.
RgbaImage crop(const RgbaImage& image, uint32_t left, uint32_t top, uint32_t width,
               uint32_t height) {
  RgbaImage out{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* from = &image.data[(size_t{top + y} * image.width + left) * 4];
    std::copy_n(from, size_t{width} * 4, &out.data[size_t{y} * width * 4]);
  }
  return out;
}

// Filters across and then down, which needs far fewer taps a pixel than a two-dimensional window.
// Values between the passes are neither rounded nor clamped, so overshoot from the first pass can
// still cancel in the second.
RgbaImage lanczos3(const RgbaImage& image, uint32_t width, uint32_t height) {
  const std::vector<Taps> across = taps_for(image.width, width);
  const std::vector<Taps> down = taps_for(image.height, height);
  // Horizontal pass into floating point rows, then the vertical pass.
  std::vector<float> wide(size_t{width} * image.height * 4);
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* row = &image.data[size_t{y} * image.width * 4];
    for (uint32_t x = 0; x < width; ++x) {
      const Taps& t = across[x];
      double acc[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < t.weights.size(); ++k) {
        const uint8_t* px = &row[(t.first + k) * 4];
        for (size_t c = 0; c < 4; ++c) acc[c] += t.weights[k] * px[c];
      }
      for (size_t c = 0; c < 4; ++c)
        wide[(size_t{y} * width + x) * 4 + c] = static_cast<float>(acc[c]);
    }
  }
  RgbaImage out{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  for (uint32_t y = 0; y < height; ++y) {
    const Taps& t = down[y];
    for (uint32_t x = 0; x < width; ++x) {
      double acc[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < t.weights.size(); ++k) {
        const float* px = &wide[((t.first + k) * size_t{width} + x) * 4];
        for (size_t c = 0; c < 4; ++c) acc[c] += t.weights[k] * px[c];
      }
      // Clamped before narrowing, since a value such as −3 would otherwise wrap to 253.
      for (size_t c = 0; c < 4; ++c)
        out.data[(size_t{y} * width + x) * 4 + c] =
            static_cast<uint8_t>(std::clamp(std::lround(acc[c]), 0L, 255L));
    }
  }
  return out;
}

std::variant<std::vector<uint8_t>, std::string> validate_assistant_icon(std::string_view data_url) {
  const size_t comma = data_url.find(',');
  if (comma == std::string_view::npos) return std::string(kNotAnImage);
  std::string header(data_url.substr(0, comma));
  // Only the header is lowercased; Base64 is case-sensitive.
  for (char& c : header)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (header.size() < 11 || !header.starts_with("data:image/") || !header.ends_with(";base64"))
    return std::string(kNotAnImage);
  const std::string_view payload = data_url.substr(comma + 1);
  // Checked on the text, before memory is spent on decoding it.
  if (payload.size() > kIconTextLimit) return std::string(kOver2Mb);

  std::vector<uint8_t> bytes;
  try {
    bytes = crypto::base64_decode(json::trim_unicode(payload));
  } catch (const crypto::Base64Error&) {
    return std::string(kNotAnImage);
  }
  // The signature decides the format, so a JPEG labelled image/png is read as a JPEG.
  const std::optional<Format> format = sniff(bytes);
  if (!format) return std::string(kNotAnImage);

  RgbaImage image;
  try {
    quarn::ensure_vips();
    vips::Image header_image;
    try {
      header_image = open_header(bytes, *format);
    } catch (const vips::Failure&) {
      vips::api().error_clear();
      return std::string(kNotAnImage);
    }
    // The decoded size in bytes at full resolution, multiplied in 64 bits: 4000 × 3000 with three
    // 8-bit bands is 36,000,000.
    const uint64_t declared = uint64_t(header_image.width()) * uint64_t(header_image.height()) *
                              uint64_t(header_image.bands()) *
                              vips::api().format_sizeof(header_image.format());
    if (declared > kIconPixelLimit) return std::string(kTooLarge);
    if (*format == Format::Jpeg) {
      // A large JPEG is decoded at a half, quarter or eighth of its size in the codec's own
      // reduction, as long as its longer side stays at least the reduction side; the area
      // averaging below takes it the rest of the way.
      const int shrink = jpeg_shrink(header_image.width(), header_image.height());
      // The reduction is a load option, so the same bytes are opened again.
      if (shrink > 1) header_image = open_header(bytes, *format, shrink);
    }
    image = decode_rgba(header_image, orientation_of(header_image));
  } catch (const vips::Failure&) {
    vips::api().error_clear();
    return std::string(kNotAnImage);
  } catch (const quarn::ImageError&) {
    return std::string(kNotAnImage);
  }

  premultiply(image);
  if (std::max(image.width, image.height) > kIconReductionSide) {
    const double scale =
        static_cast<double>(kIconReductionSide) / std::max(image.width, image.height);
    // A very thin picture could round to a side of 0, so one pixel is kept.
    auto side = [&](uint32_t s) {
      return std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(s * scale)));
    };
    image = area_average(image, side(image.width), side(image.height));
  }
  const uint32_t m = std::min(image.width, image.height);
  // The resampling below needs at least one source sample on each axis.
  if (m == 0) return std::string(kNotAnImage);
  // A 400 × 300 picture loses 50 columns on each side; an odd excess loses its extra pixel at the
  // right or bottom.
  image = crop(image, (image.width - m) / 2, (image.height - m) / 2, m, m);
  image = lanczos3(image, kIconSide, kIconSide);
  unpremultiply(image);
  try {
    return quarn::encode_png(quarn::Pixels{image.width, image.height, 4, std::move(image.data)});
  } catch (const quarn::ImageError& e) {
    return "icon encode failed: " + std::string(e.what());
  }
}

}  // namespace norva::chat_sessions
